// The user's store of secrets: one opaque blob per (service, account) pair,
// kept where only this user can read it.
//
// "Not found" is an answer, not a failure: a caller that is told kFailed must
// not act as if the item were absent (for instance by writing a fresh one
// over it). Implementations log every failure at ERROR with the service and
// account names, never the secret.
//
// Thread contract: every operation may be called from any thread, and blocks
// the caller while the store answers.

#ifndef PLATFORM_SECRET_STORE_H_
#define PLATFORM_SECRET_STORE_H_

#include <string>

namespace platform {

enum class SecretResult { kOk, kNotFound, kFailed };

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // kOk fills `secret`; otherwise it is left alone.
  virtual SecretResult Find(const std::string& service,
                            const std::string& account,
                            std::string* secret) = 0;
  // Creates or replaces the item. kOk or kFailed.
  virtual SecretResult Save(const std::string& service,
                            const std::string& account,
                            const std::string& secret) = 0;
  virtual SecretResult Delete(const std::string& service,
                              const std::string& account) = 0;
};

}  // namespace platform

#endif  // PLATFORM_SECRET_STORE_H_
