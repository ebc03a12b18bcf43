// The account's live-app resource files on disk.
//
// Live apps are published per configuration as files fetched from the CDN by
// content hash. The store keeps them in one directory, as configuration id +
// "-" + hash, knows from the resource manifests which file (resources
// sequence ":" name) has which hash, answers where a resource's local copy
// is, and at start-up removes the files that no manifest names any more.
//
// Configuration ids and hashes come from server data and become file names
// and CDN URLs, so only well-formed ones are taken: an id of 11 letters or
// digits, a hash of 1 to 128 letters, digits, "-" or "_". Anything else is
// skipped with an ERROR line and has no file path.
//
// Thread contract: mu_ guards init_state_ and hashes_, and is held while
// cleaning. Initialize reads the store's parcels without it and checks the
// state again afterwards. File checks and downloads (by the pending-parcels
// loop) run without it. Callers: that loop's thread, handler threads and the
// shell's resource requests.

#ifndef SYNCER_APP_RUNTIME_ELEMENT_RESOURCE_STORE_H_
#define SYNCER_APP_RUNTIME_ELEMENT_RESOURCE_STORE_H_

#include <map>
#include <string>
#include <string_view>

#include "syncer/core/base/mutex.h"

namespace syncer {

class Database;
class Parcel;

class ElementResourceStore {
 public:
  enum InitState {
    INIT_NONE = 0,     // not yet tried
    INIT_FAILED = 1,   // the directory cannot be used
    INIT_SUCCESS = 2,
  };

  // Resource key (sequence ":" name) to content hash.
  using Hashes = std::map<std::string, std::string>;
  // Configuration id to its resources.
  using HashesByConfig = std::map<std::string, Hashes>;

  // `database` is not owned and must outlive the store.
  ElementResourceStore(Database* database, std::string directory);
  ~ElementResourceStore();

  ElementResourceStore(const ElementResourceStore&) = delete;
  ElementResourceStore& operator=(const ElementResourceStore&) = delete;

  static bool IsValidConfigId(std::string_view config_id);
  static bool IsValidHash(std::string_view hash);

  // Creates the directory and loads the stored manifests, once; true from
  // then on while the directory is usable. Cleans the directory when every
  // manifest parsed.
  bool Initialize();

  // Adds the resources of the manifest in `parcel` (an
  // ELEMENT_RESOURCE_MANIFEST) to `hashes`; an entry already there stays.
  // False when the data does not parse. Resources of a malformed id or hash
  // are skipped, which is no failure.
  static bool ExtractHashes(const Parcel& parcel, Hashes* hashes);

  // Adds every well-formed entry; a resource key already known keeps its hash.
  // Requires a successful Initialize.
  void MergeHashes(const HashesByConfig& hashes);

  // Appends the local file of the resource `name` of `config_id` at
  // `version` to `path`; false (with an ERROR line) when it is unknown or its
  // file is missing.
  bool GetLocalResourcePath(const std::string& config_id,
                            const std::string& version,
                            const std::string& name, std::string* path);

  // directory + "/" + config id + "-" + hash; empty for a malformed id or
  // hash.
  std::string GetFilePath(const std::string& config_id,
                          const std::string& hash) const;
  bool ResourceFileExists(const std::string& config_id,
                          const std::string& hash) const;

  // Adds the configuration's resources to `hashes`, keeping what is there.
  void DumpHashesForElementConfig(const std::string& config_id,
                                  Hashes* hashes);

  // Removes every file of the directory that no known manifest names.
  void Clean();

 private:
  // Whether an initialization has finished, and then whether the store is
  // usable in `usable`; mu_ held.
  bool FinishedLocked(bool* usable);
  void MergeHashesLocked(const HashesByConfig& hashes);
  void CleanLocked();

  Database* const database_;
  const std::string directory_;

  Mutex mu_;
  InitState init_state_ = INIT_NONE;
  HashesByConfig hashes_;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_ELEMENT_RESOURCE_STORE_H_
