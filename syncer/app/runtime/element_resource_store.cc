/*
 * Maps resources of a configuration to files named by content hash, and removes files that no
 * loaded manifest names. Initialize makes the directory, reads the stored manifests, turns them
 * into "sequence:name" keys through ExtractHashes, merges these into hashes_ and then cleans. Its
 * outcome is kept in init_state_, so later calls return the same answer without repeating the
 * work. Lookups initialize first, copy the hash out under mu_ and check the disk after releasing
 * it. GetFilePath builds the paths for both lookups and cleaning, so the two agree on file names.
 */
#include "syncer/app/runtime/element_resource_store.h"

#include <sys/stat.h>

#include <set>
#include <utility>
#include <vector>

#include "elements_common.pb.h"
#include "syncer.pb.h"
#include "syncer/app/runtime/directory_util.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"

namespace syncer {

namespace {

constexpr size_t kConfigIdLength = 11;
constexpr size_t kMaxHashLength = 128;

// Spelled out as ASCII ranges because isalnum depends on the locale and is undefined for negative
// char values, which bytes above 0x7F can be.
bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

}  // namespace

ElementResourceStore::ElementResourceStore(Database* database,
                                           std::string directory)
    : database_(database), directory_(std::move(directory)) {}

ElementResourceStore::~ElementResourceStore() = default;

bool ElementResourceStore::IsValidConfigId(std::string_view config_id) {
  if (config_id.size() != kConfigIdLength) return false;
  for (const char c : config_id) {
    if (!IsAsciiAlnum(c)) return false;
  }
  return true;
}

// Neither "/" nor "." passes, so a hash cannot name another directory. A "-" is harmless: ids have
// a fixed length, so two different id and hash pairs never give the same file name.
bool ElementResourceStore::IsValidHash(std::string_view hash) {
  if (hash.empty() || hash.size() > kMaxHashLength) return false;
  for (const char c : hash) {
    if (!IsAsciiAlnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// Leaves `usable` untouched when it returns false, so callers read it only after true.
bool ElementResourceStore::FinishedLocked(bool* usable) {
  if (init_state_ == INIT_NONE) return false;
  CHECK(init_state_ == INIT_SUCCESS || init_state_ == INIT_FAILED);
  *usable = init_state_ == INIT_SUCCESS;
  return true;
}

bool ElementResourceStore::Initialize() {
  bool usable = false;
  {
    MutexLock lock(&mu_);
    // A finished attempt is final, failed ones included: a directory that could not be made is not
    // tried again.
    if (FinishedLocked(&usable)) return usable;
    if (directory_.empty()) {
      init_state_ = INIT_FAILED;
      return false;
    }
    if (!makedirs(directory_)) {
      LOG(ERROR) << "Couldn't create resource directory: " << directory_;
      init_state_ = INIT_FAILED;
      return false;
    }
  }

  // False also when there are none: then nothing is cleaned, so a failed
  // read never passes for "no manifests" and empties the directory.
  std::vector<Parcel> parcels;
  const bool read =
      database_->GetParcelsForType(Parcel::ELEMENT_RESOURCE_MANIFEST, &parcels);

  MutexLock lock(&mu_);
  // Another caller may have finished while the lock was free. Its answer stands and the parcels
  // read here are dropped, so merging and cleaning happen once.
  if (FinishedLocked(&usable)) return usable;
  init_state_ = INIT_SUCCESS;
  if (!read) return true;
  HashesByConfig loaded;
  bool all_parsed = true;
  for (Parcel& parcel : parcels) {
    // The record's kind says what it is, whatever the stored copy says.
    parcel.set_type(Parcel::ELEMENT_RESOURCE_MANIFEST);
    // The subscript creates an entry even when nothing is extracted; MergeHashesLocked passes over
    // such empty ones.
    if (!ExtractHashes(parcel, &loaded[parcel.key()])) all_parsed = false;
  }
  // Must come before the cleaning, which keeps only what hashes_ names; in the other order the
  // files in use would be removed.
  MergeHashesLocked(loaded);
  // A manifest that did not parse may name files still in use.
  if (all_parsed) CleanLocked();
  return true;
}

bool ElementResourceStore::ExtractHashes(const Parcel& parcel,
                                         Hashes* hashes) {
  CHECK(parcel.type() == Parcel::ELEMENT_RESOURCE_MANIFEST);
  CHECK(hashes);
  ElementResourceManifest manifest;
  if (!manifest.ParseFromString(parcel.data())) {
    LOG(ERROR) << "Encountered error when parsing parcel data for "
               << parcel.key();
    return false;
  }
  // Checked after parsing, and answered with true: the false result is reserved for unreadable
  // data, which makes Initialize skip the cleaning.
  if (!IsValidConfigId(parcel.key())) {
    LOG(ERROR) << "Skipping the resources of malformed configuration id "
               << parcel.key();
    return true;
  }
  const std::string prefix =
      std::to_string(manifest.resources_sequence()) + ":";
  // The order of the lists decides between equal names, since emplace keeps the first: with
  // sequence 12, a script "N" and a style sheet "N" both map to "12:N", and the script's hash
  // stays.
  for (const auto* resources :
       {&manifest.js_files(), &manifest.localized_js_files(),
        &manifest.css_files(), &manifest.other_resources()}) {
    for (const proto::elements::StaticResource& resource : *resources) {
      // A resource without a hash is passed over silently and does not take the key, so a later
      // one of the same name can still fill it.
      if (resource.hash().empty()) continue;
      std::string key = prefix + resource.name();
      if (!IsValidHash(resource.hash())) {
        LOG(ERROR) << "Skipping resource " << key << " of " << parcel.key()
                   << ": malformed content hash";
        continue;
      }
      hashes->emplace(std::move(key), resource.hash());
    }
  }
  return true;
}

void ElementResourceStore::MergeHashes(const HashesByConfig& hashes) {
  MutexLock lock(&mu_);
  CHECK(init_state_ == INIT_SUCCESS);
  MergeHashesLocked(hashes);
}

void ElementResourceStore::MergeHashesLocked(const HashesByConfig& hashes) {
  for (const auto& [config_id, resources] : hashes) {
    if (resources.empty()) continue;
    if (!IsValidConfigId(config_id)) {
      LOG(ERROR) << "Skipping the resources of malformed configuration id "
                 << config_id;
      continue;
    }
    Hashes& known = hashes_[config_id];
    for (const auto& [key, hash] : resources) {
      if (!IsValidHash(hash)) {
        LOG(ERROR) << "Skipping resource " << key << " of " << config_id
                   << ": malformed content hash";
        continue;
      }
      known.emplace(key, hash);
    }
  }
}

bool ElementResourceStore::GetLocalResourcePath(const std::string& config_id,
                                                const std::string& version,
                                                const std::string& name,
                                                std::string* path) {
  if (!Initialize()) return false;
  std::string hash;
  {
    // The hash is copied out, so the file check below needs no lock and no reference into hashes_.
    MutexLock lock(&mu_);
    const auto config = hashes_.find(config_id);
    if (config != hashes_.end()) {
      // Same key form as in ExtractHashes: version "12" and name "N" look up "12:N".
      const auto found = config->second.find(version + ":" + name);
      if (found != config->second.end()) hash = found->second;
    }
  }
  if (!hash.empty() && ResourceFileExists(config_id, hash)) {
    path->append(GetFilePath(config_id, hash));
    return true;
  }
  LOG(ERROR) << "Element Resource(" << config_id << " v" << version
             << "): Unable to find file for path " << name
             << " with hash: " << hash;
  return false;
}

std::string ElementResourceStore::GetFilePath(const std::string& config_id,
                                              const std::string& hash) const {
  if (directory_.empty() || !IsValidConfigId(config_id) || !IsValidHash(hash)) {
    return "";
  }
  return directory_ + "/" + config_id + "-" + hash;
}

bool ElementResourceStore::ResourceFileExists(const std::string& config_id,
                                              const std::string& hash) const {
  const std::string path = GetFilePath(config_id, hash);
  struct stat status;
  // Only existence counts; the content is not compared with the hash.
  return !path.empty() && stat(path.c_str(), &status) == 0;
}

void ElementResourceStore::DumpHashesForElementConfig(
    const std::string& config_id, Hashes* hashes) {
  MutexLock lock(&mu_);
  const auto config = hashes_.find(config_id);
  if (config == hashes_.end()) return;
  hashes->insert(config->second.begin(), config->second.end());
}

void ElementResourceStore::Clean() {
  MutexLock lock(&mu_);
  CleanLocked();
}

void ElementResourceStore::CleanLocked() {
  std::set<std::string> keep;
  for (const auto& [config_id, resources] : hashes_) {
    for (const auto& [key, hash] : resources) {
      // These strings must equal CleanPlatform's directory + "/" + name exactly, as they are
      // compared as text. Resources that share a hash within a configuration collapse into one
      // path.
      keep.insert(GetFilePath(config_id, hash));
    }
  }
  CleanPlatform(directory_, keep);
}

}  // namespace syncer
