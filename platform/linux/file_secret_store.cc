/*
 * Keeps secrets as base64 text in one JSON file, which is read afresh on every call, so no copy in
 * memory can go stale. Save and Delete change the parsed object and write it back whole, holding
 * mu_ from the read to the write so that two calls can't lose each other's change. A failed read
 * ends each call before anything is written.
 */
#include "platform/linux/file_secret_store.h"

#include <sys/stat.h>

#include <optional>

#include <nlohmann/json.hpp>

#include "platform/linux/private_file.h"
#include "syncer/core/base/base64.h"
#include "syncer/core/base/log.h"

namespace platform {
namespace {

using Json = nlohmann::json;

// Json's dump() throws on a string that is not valid UTF-8. Trying each name alone first keeps
// Save from hitting that exception when it dumps the whole object.
bool IsUtf8Name(const std::string& name) {
  try {
    (void)Json(name).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

// The bytes of an item's base64 text; none when it is no such text.
std::optional<std::string> Decoded(const Json& item) {
  const std::string* text =
      item.is_string() ? item.get_ptr<const std::string*>() : nullptr;
  if (text == nullptr) return std::nullopt;
  // Room for three bytes per four characters, plus three for a remainder: 8 characters get 9
  // bytes, 10 characters also get 9. The real size comes from the decoder, and the buffer is cut
  // to it below.
  std::string bytes(text->size() / 4 * 3 + 3, '\0');
  const int64_t size =
      syncer::modp_b64_decode(bytes.data(), text->data(), text->size());
  if (size < 0) return std::nullopt;
  bytes.resize(static_cast<size_t>(size));
  return bytes;
}

}  // namespace

FileSecretStore::FileSecretStore(std::string folder)
    : folder_(std::move(folder)), path_(folder_ + "/secrets.json") {}

SecretResult FileSecretStore::Find(const std::string& service,
                                   const std::string& account,
                                   std::string* secret) {
  syncer::MutexLock lock(&mu_);
  Json items;
  if (!ReadJsonObjectFile(path_, &items)) return SecretResult::kFailed;
  auto by_service = items.find(service);
  // The file may hold something other than an object under a service name; that counts as having
  // no items.
  if (by_service == items.end() || !by_service->is_object()) {
    return SecretResult::kNotFound;
  }
  auto item = by_service->find(account);
  if (item == by_service->end()) return SecretResult::kNotFound;
  std::optional<std::string> bytes = Decoded(*item);
  // A damaged item is a failure and not kNotFound, so the caller can tell it from a secret that
  // was never saved.
  if (!bytes) {
    LOG(ERROR) << "Secret of " << service << "/" << account << " in "
               << path_ << " is damaged";
    return SecretResult::kFailed;
  }
  *secret = std::move(*bytes);
  return SecretResult::kOk;
}

SecretResult FileSecretStore::Save(const std::string& service,
                                   const std::string& account,
                                   const std::string& secret) {
  syncer::MutexLock lock(&mu_);
  Json items;
  // The order matters: names are checked and the file is read before the folder is made, so a
  // refused name or an unreadable file leaves the disk unchanged.
  if (!IsUtf8Name(service) || !IsUtf8Name(account) ||
      !ReadJsonObjectFile(path_, &items) || !MakePrivateFolder(folder_)) {
    LOG(ERROR) << "Could not save the secret of " << service << "/" << account;
    return SecretResult::kFailed;
  }
  // Encoding works in place, hence the copy of the caller's secret.
  std::string text = secret;
  syncer::modp_b64_encode(&text);
  // Looking up a new service with [] adds it as null, which this turns into an empty object. An
  // existing object is kept with its other accounts.
  if (!items[service].is_object()) items[service] = Json::object();
  items[service][account] = std::move(text);
  if (!WritePrivateFile(path_, items.dump())) {
    LOG(ERROR) << "Could not save the secret of " << service << "/" << account;
    return SecretResult::kFailed;
  }
  return SecretResult::kOk;
}

SecretResult FileSecretStore::Delete(const std::string& service,
                                     const std::string& account) {
  syncer::MutexLock lock(&mu_);
  Json items;
  if (!ReadJsonObjectFile(path_, &items)) return SecretResult::kFailed;
  auto by_service = items.find(service);
  // The erase is part of the test: it runs only on an object and returns 0 when the account isn't
  // there, in which case nothing is written.
  if (by_service == items.end() || !by_service->is_object() ||
      by_service->erase(account) == 0) {
    return SecretResult::kNotFound;
  }
  // Empty services don't stay behind. Deleting x from {"a": {"x": ...}} empties "a", then the
  // whole object, and so the file is removed instead of written.
  if (by_service->empty()) items.erase(by_service);
  if (items.empty() ? !RemovePrivateFile(path_)
                    : !WritePrivateFile(path_, items.dump())) {
    LOG(ERROR) << "Could not delete the secret of " << service << "/"
               << account;
    return SecretResult::kFailed;
  }
  return SecretResult::kOk;
}

}  // namespace platform

namespace platform {

bool FileSecretStore::Items(std::vector<Item>* items, int64_t* modified_seconds) {
  syncer::MutexLock lock(&mu_);
  // Both results are reset before the read, so a false return leaves an empty list and time 0.
  items->clear();
  *modified_seconds = 0;
  Json stored;
  if (!ReadJsonObjectFile(path_, &stored)) return false;
  struct stat info;
  // A failing stat, as without a file, leaves the time at 0 and is no error.
  if (stat(path_.c_str(), &info) == 0) *modified_seconds = info.st_mtime;
  for (const auto& [service, accounts] : stored.items()) {
    if (!accounts.is_object()) continue;
    for (const auto& [account, item] : accounts.items()) {
      std::optional<std::string> bytes = Decoded(item);
      if (!bytes) {
        LOG(ERROR) << "Secret of " << service << "/" << account << " in "
                   << path_ << " is damaged";
        // One damaged item does not hide the others, unlike in Find, where it is the answer
        // itself.
        continue;
      }
      items->push_back({service, account, std::move(*bytes)});
    }
  }
  return true;
}

}  // namespace platform
