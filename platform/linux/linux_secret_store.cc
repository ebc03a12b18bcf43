#include "platform/linux/linux_secret_store.h"

#include "platform/linux/file_secret_store.h"
#include "platform/linux/secret_service_store.h"
#include "syncer/core/base/log.h"

namespace platform {

LinuxSecretStore::LinuxSecretStore(std::string schema_name,
                                   std::string fallback_folder)
    : schema_name_(std::move(schema_name)),
      fallback_folder_(std::move(fallback_folder)) {}

LinuxSecretStore::~LinuxSecretStore() = default;

SecretStore* LinuxSecretStore::Chosen() {
  syncer::MutexLock lock(&mu_);
  if (chosen_ == nullptr) {
    std::string reason;
    if (SecretServiceStore::IsAvailable(&reason)) {
      chosen_ = std::make_unique<SecretServiceStore>(schema_name_);
    } else {
      auto file = std::make_unique<FileSecretStore>(fallback_folder_);
      LOG(WARN) << "No Secret Service answers (" << reason
                << "); secrets are kept unencrypted in " << file->path()
                << ", readable by this user only";
      chosen_ = std::move(file);
      fallback_ = true;
    }
  }
  return chosen_.get();
}

bool LinuxSecretStore::UsesFallback() {
  Chosen();
  syncer::MutexLock lock(&mu_);
  return fallback_;
}

SecretResult LinuxSecretStore::Find(const std::string& service,
                                    const std::string& account,
                                    std::string* secret) {
  return Chosen()->Find(service, account, secret);
}

SecretResult LinuxSecretStore::Save(const std::string& service,
                                    const std::string& account,
                                    const std::string& secret) {
  return Chosen()->Save(service, account, secret);
}

SecretResult LinuxSecretStore::Delete(const std::string& service,
                                      const std::string& account) {
  return Chosen()->Delete(service, account);
}

}  // namespace platform
