// A secret store in memory for tests, with switches for the ways a real one
// fails: unavailable (every call fails), refusing writes, and handing back
// damaged data.
//
// Thread contract: mu_ guards everything; any thread may call.

#ifndef PLATFORM_FAKE_FAKE_SECRET_STORE_H_
#define PLATFORM_FAKE_FAKE_SECRET_STORE_H_

#include <map>
#include <string>
#include <utility>

#include "platform/secret_store.h"
#include "syncer/core/base/mutex.h"

namespace platform {

class FakeSecretStore : public SecretStore {
 public:
  SecretResult Find(const std::string& service, const std::string& account,
                    std::string* secret) override;
  SecretResult Save(const std::string& service, const std::string& account,
                    const std::string& secret) override;
  SecretResult Delete(const std::string& service,
                      const std::string& account) override;

  void set_unavailable(bool unavailable);
  void set_fail_writes(bool fail_writes);
  // Found items come back cut to half their length.
  void set_corrupt(bool corrupt);

  int save_count() const;
  size_t size() const;

 private:
  mutable syncer::Mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  bool unavailable_ = false;  // guarded by mu_, as are the members below
  bool fail_writes_ = false;
  bool corrupt_ = false;
  int save_count_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_FAKE_FAKE_SECRET_STORE_H_
