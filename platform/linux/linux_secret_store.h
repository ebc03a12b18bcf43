// The secret store of the Linux back end: the Secret Service when one
// answers, else a private file (FileSecretStore) with one WARN line saying
// so. The choice is made on first use and kept for the process.
//
// Items do not stay split between the two: a run without a Secret Service
// keeps them in the file, and the next run that has one moves them into
// the keyring and removes them from the file (the file goes when empty).
// An item that the keyring holds too is decided by time: the keyring's is
// kept when it changed after the file was last written, else the file's
// replaces it. An item that cannot be moved stays in the file, where Find
// still finds it, until a Save or Delete of it reaches the keyring.
//
// Thread contract: any thread may call; mu_ guards the choice, the move and
// whether items were left in the file.

#ifndef PLATFORM_LINUX_LINUX_SECRET_STORE_H_
#define PLATFORM_LINUX_LINUX_SECRET_STORE_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/secret_store.h"
#include "syncer/core/base/mutex.h"

namespace platform {

class FileSecretStore;
class SecretServiceStore;

class LinuxSecretStore : public SecretStore {
 public:
  // Whether a Secret Service answers; `reason` says why not.
  using Availability = std::function<bool(std::string* reason)>;

  // `schema_name` names the keyring items; `fallback_folder` holds the file.
  // `service_available` decides the choice (tests stand in for the bus).
  LinuxSecretStore(std::string schema_name, std::string fallback_folder,
                   Availability service_available = {});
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
  // Makes the choice on first use (and moves the file's items); the store
  // chosen, and whether the file still holds items beside the keyring.
  SecretStore* Chosen(bool* file_left);
  // Moves the file's items into the keyring; under mu_.
  void MoveFileItemsIntoKeyring();

  const std::string schema_name_;
  const std::string fallback_folder_;
  const Availability service_available_;
  const std::unique_ptr<FileSecretStore> file_;
  syncer::Mutex mu_;
  std::unique_ptr<SecretServiceStore> keyring_;  // guarded by mu_; set once
  bool chosen_ = false;                          // guarded by mu_
  bool file_left_ = false;                       // guarded by mu_
};

}  // namespace platform

#endif  // PLATFORM_LINUX_LINUX_SECRET_STORE_H_
