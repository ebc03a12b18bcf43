// Files, directories and manifest parcels for the live-app resource tests.
//
// Thread contract: stateless; the test's thread.

#ifndef SYNCER_APP_RUNTIME_TESTING_RESOURCE_FILES_H_
#define SYNCER_APP_RUNTIME_TESTING_RESOURCE_FILES_H_

#include <string>
#include <vector>

namespace syncer {
class Database;
class ElementResourceManifest;
class Parcel;
}  // namespace syncer

namespace syncer::testing {

// The entry names of `directory`, ascending, without "." and "..".
std::vector<std::string> ListDirectory(const std::string& directory);
bool WriteFile(const std::string& path, const std::string& data);
// The file's content; "<unreadable>" when it cannot be read.
std::string ReadFile(const std::string& path);

// Appends a resource to the manifest's list named "js", "localized_js", "css"
// or "other".
void AddResource(ElementResourceManifest* manifest, const std::string& list,
                 const std::string& name, const std::string& hash);

// A manifest, serialized, of resources sequence 1 naming one script
// hash + ".js" per hash.
std::string ScriptsManifest(const std::vector<std::string>& hashes);

// A resource-manifest parcel of `config_id` at version "1" holding `data`.
Parcel ManifestParcel(const std::string& config_id, const std::string& data);

// Brings `parcel` into `database` as the servers' answer would (pending),
// and with `finalize` finalizes it as the pending-parcels loop would.
bool StoreManifest(Database* database, const Parcel& parcel, bool finalize);

}  // namespace syncer::testing

#endif  // SYNCER_APP_RUNTIME_TESTING_RESOURCE_FILES_H_
