// Secrets in the desktop's Secret Service (a keyring) through libsecret:
// one item per (service, account), found by those two attributes and by the
// schema name (libsecret's "xdg:schema" attribute, which it stores with every
// item), holding the secret as binary data in the default collection. Items
// of another program that happen to carry the same two attributes are
// neither read nor deleted.
//
// Thread contract: every call blocks on D-Bus and may come from any thread.

#ifndef PLATFORM_LINUX_SECRET_SERVICE_STORE_H_
#define PLATFORM_LINUX_SECRET_SERVICE_STORE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/secret_store.h"

namespace platform {

class SecretServiceStore : public SecretStore {
 public:
  // Whether a Secret Service answers on the session bus; `reason` says why
  // not.
  static bool IsAvailable(std::string* reason);

  // Items are labelled and typed with `schema_name` (the bundle identifier).
  explicit SecretServiceStore(std::string schema_name);
  ~SecretServiceStore() override;

  SecretResult Find(const std::string& service, const std::string& account,
                    std::string* secret) override;
  SecretResult Save(const std::string& service, const std::string& account,
                    const std::string& secret) override;
  SecretResult Delete(const std::string& service,
                      const std::string& account) override;

  // Find, and when the item was last changed, in seconds since the epoch.
  SecretResult FindWithTime(const std::string& service,
                            const std::string& account, std::string* secret,
                            int64_t* modified_seconds);

 private:
  struct Schema;  // libsecret's schema, whose type cannot be declared ahead

  const std::string schema_name_;
  const std::unique_ptr<Schema> schema_;
};

}  // namespace platform

#endif  // PLATFORM_LINUX_SECRET_SERVICE_STORE_H_
