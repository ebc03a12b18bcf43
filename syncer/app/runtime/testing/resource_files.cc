/*
 * Puts resource test data on disk and into a database. A manifest passes through three layers:
 * ScriptsManifest fills it through AddResource and serializes it, ManifestParcel wraps the bytes
 * in a parcel, and StoreManifest hands that parcel to the database inside a response. Nothing is
 * kept between calls. File and database failures come back in the result, while an unknown list
 * name ends in a CHECK.
 */
#include "syncer/app/runtime/testing/resource_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "api.pb.h"
#include "elements_common.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"

namespace syncer::testing {

std::vector<std::string> ListDirectory(const std::string& directory) {
  std::vector<std::string> names;
  // With the error code, a missing directory does not throw: the loop has no entries and the
  // caller gets an empty list, the same as for an empty directory.
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  // The iterator gives entries in no set order.
  std::sort(names.begin(), names.end());
  return names;
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  // The flush comes before the stream state is read, so a failed open and a failed write both give
  // false.
  return static_cast<bool>(out.flush());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<unreadable>";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void AddResource(ElementResourceManifest* manifest, const std::string& list,
                 const std::string& name, const std::string& hash) {
  proto::elements::StaticResource* resource = nullptr;
  if (list == "js") {
    resource = manifest->add_js_files();
  } else if (list == "localized_js") {
    resource = manifest->add_localized_js_files();
  } else if (list == "css") {
    resource = manifest->add_css_files();
  } else {
    CHECK(list == "other");
    resource = manifest->add_other_resources();
  }
  resource->set_name(name);
  if (!hash.empty()) resource->set_hash(hash);
}

std::string ScriptsManifest(const std::vector<std::string>& hashes) {
  ElementResourceManifest manifest;
  manifest.set_resources_sequence(1);
  for (const std::string& hash : hashes) {
    // The hash "ab" gives a script named "ab.js" with hash "ab".
    AddResource(&manifest, "js", hash + ".js", hash);
  }
  return manifest.SerializeAsString();
}

Parcel ManifestParcel(const std::string& config_id, const std::string& data) {
  Parcel parcel;
  parcel.set_type(Parcel::ELEMENT_RESOURCE_MANIFEST);
  parcel.set_key(config_id);
  parcel.set_version("1");
  parcel.set_data(data);
  return parcel;
}

bool StoreManifest(Database* database, const Parcel& parcel, bool finalize) {
  proto::api::SyncerResponse response;
  *response.mutable_payloads()->add_parcels() = parcel;
  Changes changes(Changes::Source::SYNC);
  if (!database->UpdateFromNetwork(response, &changes, Source::GET_PARCELS)) {
    return false;
  }
  // Without `finalize`, true means only that the response was taken in.
  return !finalize || database->FinalizePendingParcel(parcel, &changes);
}

}  // namespace syncer::testing
