// The secret store of the Linux back end: the Secret Service when one
// answers, else a private file (FileSecretStore) with one WARN line saying
// so. The choice is made on first use and kept for the process, so items do
// not split between the two.
//
// Thread contract: any thread may call; the choice is made once under mu_.

#ifndef PLATFORM_LINUX_LINUX_SECRET_STORE_H_
#define PLATFORM_LINUX_LINUX_SECRET_STORE_H_

#include <memory>
#include <string>

#include "platform/secret_store.h"
#include "syncer/core/base/mutex.h"

namespace platform {

class LinuxSecretStore : public SecretStore {
 public:
  // `schema_name` names the keyring items; `fallback_folder` holds the file.
  LinuxSecretStore(std::string schema_name, std::string fallback_folder);
  ~LinuxSecretStore() override;

  SecretResult Find(const std::string& service, const std::string& account,
                    std::string* secret) override;
  SecretResult Save(const std::string& service, const std::string& account,
                    const std::string& secret) override;
  SecretResult Delete(const std::string& service,
                      const std::string& account) override;

  // Whether the file stands in for a keyring; makes the choice if needed.
  bool UsesFallback();

 private:
  SecretStore* Chosen();

  const std::string schema_name_;
  const std::string fallback_folder_;
  syncer::Mutex mu_;
  std::unique_ptr<SecretStore> chosen_;  // guarded by mu_; set once
  bool fallback_ = false;                // guarded by mu_
};

}  // namespace platform

#endif  // PLATFORM_LINUX_LINUX_SECRET_STORE_H_
