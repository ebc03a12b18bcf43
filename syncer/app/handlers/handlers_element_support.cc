// Live-app support handlers: where a resource's local file is, what the
// store and the resource store know about a configuration, and feedback.

#include <vector>

#include "api.pb.h"
#include "handlers.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/element_resource_store.h"
#include "syncer/app/runtime/engine.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"

namespace syncer {

namespace {

namespace ph = proto::handlers;

// Moves the parcel's data, parsed, into `manifest`: the report shows the
// decoded manifest, not its bytes.
void DecodeManifest(const std::string& config_id, Parcel* parcel,
                    ElementResourceManifest* manifest) {
  // ParseFromString clears the message first, but bytes that break off halfway can leave it partly
  // filled. The Clear below keeps half a manifest out of the report.
  if (!manifest->ParseFromString(parcel->data())) {
    LOG(ERROR) << "Could not parse a resource manifest of element config "
               << config_id;
    manifest->Clear();
  }
  // Done last because parcel->data() is the parser's input. The bytes go after a failed parse too,
  // so a report never carries them and the log line is the only sign of the failure.
  parcel->clear_data();
}

// Picks the pending parcel out of the whole pending list by key alone, so a record of another type
// under the same id is reported too, and its data is parsed as a manifest. If the list can't be
// read, the pending fields stay unset and the caller still answers.
void ReportPendingManifest(Database* database, const std::string& config_id,
                           ph::DebugElementConfig::Response* response) {
  std::vector<Parcel> pending;
  if (!database->GetPendingParcels(&pending)) return;
  for (const Parcel& parcel : pending) {
    if (parcel.key() != config_id) continue;
    *response->mutable_pending_parcel() = parcel;
    // Decodes the response's copy, so the entry in `pending` keeps its data. With several matches
    // the last one stands, since both the assignment and the parse replace what was there.
    DecodeManifest(config_id, response->mutable_pending_parcel(),
                   response->mutable_pending_manifest());
  }
}

// Adds one entry for each key and hash the resource store holds for the configuration. A
// configuration with no hashes adds none.
void ReportResourceHashes(ElementResourceStore* store,
                          const std::string& config_id,
                          ph::DebugElementConfig::Response* response) {
  ElementResourceStore::Hashes hashes;
  store->DumpHashesForElementConfig(config_id, &hashes);
  for (const auto& [key, hash] : hashes) {
    ph::DebugElementConfig::Response::ResourceHash* entry =
        response->add_resource_hashes();
    entry->set_key(key);
    entry->set_hash(hash);
    // Asked per hash at the time of the call, so a hash whose file is absent from disk is still
    // listed, with false.
    entry->set_file_exists(store->ResourceFileExists(config_id, hash));
  }
}

}  // namespace

void ServeElementSupportHandlers(HandlerTable* table) {
  table->Serve<&Handlers::GetElementResourceFilePath>();
  table->Serve<&Handlers::DebugElementConfig>();
  table->Serve<&Handlers::ElementLeaveFeedback>();
}

bool Handlers::GetElementResourceFilePath(
    const ph::GetElementResourceFilePath::Request& request,
    ph::GetElementResourceFilePath::Response* response,
    Changes* /*changes*/) {
  // The lookup goes through the engine, so without one the call fails before the response is
  // touched.
  if (engine() == nullptr) return false;
  std::string path;
  if (!engine()->GetResourceFilePath(request.element_config_id(),
                                          request.version(), request.path(),
                                          &path)) {
    return false;
  }
  response->set_file_path(path);
  return true;
}

// Gathers three independent parts: the final parcel, the pending one and the resource hashes. A
// part that is absent is left empty and does not fail the call, so this returns true even for an
// unknown id.
bool Handlers::DebugElementConfig(
    const ph::DebugElementConfig::Request& request,
    ph::DebugElementConfig::Response* response, Changes* /*changes*/) {
  const std::string& config_id = request.element_config_id();
  // The mutable accessor already makes the field present, so final_parcel is in the response even
  // when nothing is loaded.
  Parcel* final_parcel = response->mutable_final_parcel();
  if (database()->LoadParcel(Parcel::ELEMENT_RESOURCE_MANIFEST, config_id,
                             final_parcel)) {
    DecodeManifest(config_id, final_parcel,
                   response->mutable_final_manifest());
  } else {
    // Drops anything a failed load left behind. Clearing the submessage itself keeps the field
    // present but empty; clear_final_parcel() on the response would remove it.
    final_parcel->Clear();
  }
  ReportPendingManifest(database(), config_id, response);
  if (engine() != nullptr) {
    ReportResourceHashes(engine()->resource_store(), config_id, response);
  }
  return true;
}

// Copies the request into the server's message and sends it within this call. The result is true
// whether or not the server took it, so the caller can't tell a failed send from a good one.
bool Handlers::ElementLeaveFeedback(
    const ph::ElementLeaveFeedback::Request& request,
    ph::ElementLeaveFeedback::Response* /*response*/, Changes* /*changes*/) {
  // Every field goes out, empty or 0 when the request lacks it.
  proto::api::ElementLeaveFeedbackRequest feedback;
  feedback.set_element_config_id(request.element_config_id());
  feedback.set_feedback(request.feedback());
  feedback.set_contact_email(request.contact_email());
  feedback.set_version_number(request.version_number());
  proto::api::SyncerResponse answer;
  if (!handlers::CallServer(engine(), &API::ElementLeaveFeedback,
                            feedback, &answer)) {
    // The user is not told, and nothing is sent again.
    LOG(ERROR) << "Could not send feedback on element config "
               << request.element_config_id();
  }
  return true;
}

}  // namespace syncer
