// Handlers of live apps: the frame page with its content-security policy,
// resource paths, the configuration report and feedback.

#include "handlers.pb.h"
#include "id.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/element_frame_page.h"
#include "syncer/app/handlers/frame_version_stamp.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/preferences.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

namespace ph = proto::handlers;

// Read anew for each request, so a changed flag takes effect with the next frame.
bool LiveAppsVersioning(Database* database) {
  proto::rollouts::RolloutState rollouts;
  database->preferences()->GetRolloutState(&rollouts);
  return rollouts.live_apps_versioning();
}

// The configuration `id` names, read without following a temp id.
bool ReadElementConfig(Database* database, const std::string& id,
                       ElementConfig* config) {
  // The kind is checked before the read, so a record of another kind stored under `id` is not
  // taken for a configuration.
  if (id.empty() || ID::Type(db::Slice(id)) != proto::id::ELEMENT_CONFIG) {
    return false;
  }
  return database->storage()->Read(id, config, /*follow_temp_ids=*/false);
}

// The manifest is a parcel stored under the configuration's own id. A missing parcel and data that
// does not parse give the same false.
bool ReadManifest(Database* database, const std::string& config_id,
                  ElementResourceManifest* manifest) {
  Parcel parcel;
  return database->LoadParcel(Parcel::ELEMENT_RESOURCE_MANIFEST, config_id,
                              &parcel) &&
         manifest->ParseFromString(parcel.data());
}

}  // namespace

void ServeElementFrameHandlers(HandlerTable* table) {
  table->Serve<&Handlers::GetElementFrame>();
}

// Checks the request, loads the configuration and its manifest, and builds the page last, so a
// refused call leaves `response` without page and policy.
bool Handlers::GetElementFrame(const ph::GetElementFrame::Request& request,
                               ph::GetElementFrame::Response* response,
                               Changes* /*changes*/) {
  // One stamp serves the whole process: the first Get takes it from the clock it is given, and
  // later calls get the same text.
  const std::string version_stamp =
      FrameVersionStamp::ForProcess()->Get(database()->clock());
  // Only the presence of v counts, so v = 0 passes. Other frame types do without it.
  if (LiveAppsVersioning(database()) &&
      request.frame_type() == ph::GetElementFrame::Request::VIEW &&
      !request.has_v()) {
    LOG(ERROR) << "v is a required param when using live_apps_versioning";
    return false;
  }
  ElementConfig config;
  if (!ReadElementConfig(database(), request.element_config_id(), &config)) {
    return false;
  }
  ElementResourceManifest manifest;
  if (!ReadManifest(database(), request.element_config_id(), &manifest)) {
    return false;
  }
  BuildElementFrame(request, config, manifest, version_stamp, response);
  return true;
}

}  // namespace syncer
