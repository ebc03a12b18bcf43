/*
 * Overloads that fill in what the caller left out and end in the virtual UpdateFromNetwork, which
 * a subclass implements.
 */
#include "syncer/app/runtime/engine.h"

#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"

namespace syncer {

bool Engine::UpdateFromNetwork(const proto::api::SyncerResponse& response,
                               Source_Type source, const std::string& root_id) {
  // The change set lives in this call's frame, so an implementation must not keep the pointer
  // after it returns.
  Changes changes(Changes::Source::SYNC, database()->clock());
  changes.set_payload_mode(Changes::PayloadMode::ALL_BUT_SECTIONS);
  return UpdateFromNetwork(response, source, root_id, &changes);
}

bool Engine::UpdateFromNetwork(const proto::api::SyncerResponse& response,
                               Source_Type source) {
  return UpdateFromNetwork(response, source, "");
}

}  // namespace syncer
