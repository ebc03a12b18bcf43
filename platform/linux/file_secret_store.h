// Secrets in a private file, for machines where no Secret Service answers:
// one JSON object {service: {account: base64 secret}} in a file of mode 0600
// inside a folder of mode 0700. Weaker than a keyring (the file is not
// encrypted; anything running as this user can read it).
//
// A file that cannot be read or parsed makes every call fail, so nothing is
// written over items that may still be recovered. The file goes when its
// last item is deleted.
//
// Thread contract: mu_ serialises every call; any thread may call.

#ifndef PLATFORM_LINUX_FILE_SECRET_STORE_H_
#define PLATFORM_LINUX_FILE_SECRET_STORE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/secret_store.h"
#include "syncer/core/base/mutex.h"

namespace platform {

class FileSecretStore : public SecretStore {
 public:
  // The file is `folder`/secrets.json; nothing is made until the first save.
  explicit FileSecretStore(std::string folder);

  SecretResult Find(const std::string& service, const std::string& account,
                    std::string* secret) override;
  SecretResult Save(const std::string& service, const std::string& account,
                    const std::string& secret) override;
  SecretResult Delete(const std::string& service,
                      const std::string& account) override;

  struct Item {
    std::string service;
    std::string account;
    std::string secret;
  };
  // Every item of the file (none when there is no file), and when the file
  // was last written, in seconds since the epoch (0 without a file). False
  // (logged) when the file cannot be read; an item that does not decode is
  // left out with an ERROR line.
  bool Items(std::vector<Item>* items, int64_t* modified_seconds);

  const std::string& path() const { return path_; }

 private:
  const std::string folder_;
  const std::string path_;
  syncer::Mutex mu_;
};

}  // namespace platform

#endif  // PLATFORM_LINUX_FILE_SECRET_STORE_H_
