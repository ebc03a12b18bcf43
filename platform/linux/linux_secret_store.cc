/*
 * Puts one store interface in front of two. Find, Save and Delete first go through Chosen, whose
 * first call probes for a Secret Service and, if one answers, builds the keyring store and moves
 * the file's items into it, all under mu_. Later calls just read the settled choice and a copy of
 * file_left_, then work on the chosen store outside the lock. While file_left_ is set, the three
 * calls also consult or clean the file. Nothing resets that flag, so it holds until the process
 * ends.
 */
#include "platform/linux/linux_secret_store.h"

#include <vector>

#include "platform/linux/file_secret_store.h"
#include "platform/linux/secret_service_store.h"
#include "syncer/core/base/log.h"

namespace platform {

// An empty service_available selects the real probe. file_ is built from the member
// fallback_folder_, since the parameter has been moved from by then; this relies on the header
// declaring fallback_folder_ before file_.
LinuxSecretStore::LinuxSecretStore(std::string schema_name,
                                   std::string fallback_folder,
                                   Availability service_available)
    : schema_name_(std::move(schema_name)),
      fallback_folder_(std::move(fallback_folder)),
      service_available_(service_available ? std::move(service_available)
                                           : Availability(SecretServiceStore::IsAvailable)),
      file_(std::make_unique<FileSecretStore>(fallback_folder_)) {}

LinuxSecretStore::~LinuxSecretStore() = default;

SecretStore* LinuxSecretStore::Chosen(bool* file_left) {
  // Held through the probe and the whole move, so a second thread's first call waits and cannot
  // see half-moved items. The returned pointer stays valid after unlocking because neither store
  // is replaced later.
  syncer::MutexLock lock(&mu_);
  if (!chosen_) {
    // Set whatever the probe says: a service that starts later is not noticed by this process.
    chosen_ = true;
    std::string reason;
    if (service_available_(&reason)) {
      keyring_ = std::make_unique<SecretServiceStore>(schema_name_);
      MoveFileItemsIntoKeyring();
    } else {
      LOG(WARN) << "No Secret Service answers (" << reason
                << "); secrets are kept unencrypted in " << file_->path()
                << ", readable by this user only";
    }
  }
  *file_left = file_left_;
  return keyring_ != nullptr ? static_cast<SecretStore*>(keyring_.get()) : file_.get();
}

void LinuxSecretStore::MoveFileItemsIntoKeyring() {
  std::vector<FileSecretStore::Item> items;
  // Read once for all items, before the loop, so the deletes below cannot shift the comparison.
  int64_t written = 0;
  if (!file_->Items(&items, &written)) {
    LOG(WARN) << "The secrets in " << file_->path()
              << " could not be read; they stay there, and the Secret Service is used";
    return;
  }
  int moved = 0;
  int older = 0;
  int left = 0;
  for (const FileSecretStore::Item& item : items) {
    std::string held;
    int64_t changed = 0;
    const SecretResult found =
        keyring_->FindWithTime(item.service, item.account, &held, &changed);
    // Without knowing what the keyring holds, neither copy can be judged the older, so the file's
    // stays.
    if (found == SecretResult::kFailed) {
      ++left;
      continue;
    }
    // The keyring's item stands when it is the same, or changed after the
    // file was last written; otherwise the file's is the newer.
    const bool keyring_stands =
        found == SecretResult::kOk && (held == item.secret || changed > written);
    // With the file written at 1000 and a different keyring secret changed at 1000, 1000 > 1000 is
    // false and the file's secret is saved; changed at 1001, the keyring's stands. An item the
    // keyring lacks is saved too.
    if (!keyring_stands) {
      if (keyring_->Save(item.service, item.account, item.secret) != SecretResult::kOk) {
        ++left;
        continue;
      }
      ++moved;
    } else if (held != item.secret) {
      ++older;
    }
    // Comes after the save, so a crash in between leaves two equal copies, which the next run
    // recognises and reduces to one. If this delete fails, an item already counted in moved or
    // older is counted in left as well.
    if (file_->Delete(item.service, item.account) == SecretResult::kFailed) ++left;
  }
  if (moved > 0) {
    LOG(INFO) << "Moved " << moved << " secrets from " << file_->path()
              << " into the Secret Service";
  }
  if (older > 0) {
    LOG(INFO) << "Dropped " << older << " secrets from " << file_->path()
              << ": the Secret Service holds newer ones";
  }
  if (left > 0) {
    file_left_ = true;
    LOG(WARN) << left << " secrets stay in " << file_->path()
              << ": they could not be moved into the Secret Service";
  }
}

bool LinuxSecretStore::UsesFallback() {
  bool file_left;
  // Calling Chosen may run the probe and the move, so this query can block like a first Find.
  return Chosen(&file_left) == file_.get();
}

SecretResult LinuxSecretStore::Find(const std::string& service,
                                    const std::string& account,
                                    std::string* secret) {
  bool file_left;
  SecretStore* store = Chosen(&file_left);
  const SecretResult result = store->Find(service, account, secret);
  // An item that could not be moved is still the user's.
  if (result == SecretResult::kNotFound && file_left && store != file_.get()) {
    return file_->Find(service, account, secret);
  }
  return result;
}

SecretResult LinuxSecretStore::Save(const std::string& service,
                                    const std::string& account,
                                    const std::string& secret) {
  bool file_left;
  SecretStore* store = Chosen(&file_left);
  const SecretResult result = store->Save(service, account, secret);
  // The keyring has it now: an older copy left in the file must not come
  // back.
  if (result == SecretResult::kOk && file_left && store != file_.get()) {
    file_->Delete(service, account);
  }
  return result;
}

SecretResult LinuxSecretStore::Delete(const std::string& service,
                                      const std::string& account) {
  bool file_left;
  SecretStore* store = Chosen(&file_left);
  const SecretResult result = store->Delete(service, account);
  // From here both stores have been asked, even if the keyring failed. Not found in the keyring
  // but deleted from the file gives kOk; deleted from one but failed in the other gives kFailed,
  // because a copy may remain.
  if (!file_left || store == file_.get()) return result;
  const SecretResult from_file = file_->Delete(service, account);
  if (result == SecretResult::kFailed || from_file == SecretResult::kFailed) {
    return SecretResult::kFailed;
  }
  return result == SecretResult::kOk || from_file == SecretResult::kOk
             ? SecretResult::kOk
             : SecretResult::kNotFound;
}

}  // namespace platform
