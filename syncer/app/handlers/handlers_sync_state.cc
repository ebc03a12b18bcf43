// The handlers through which the user interface drives the engine's sync
// state: inbox updates, fetching and loading objects, safe-to-open marks,
// metrics, log lines, checksum records and the unsaved-edits flag.

#include <google/protobuf/text_format.h>

#include "api.pb.h"
#include "handlers.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/engine.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/app/runtime/object_loader.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/type.h"
#include "syncer/core/store/types.h"

namespace syncer {

namespace {

// Both limits are passed to the object loader by LoadObject: a timeout of 60 seconds and one
// retry.
constexpr double kLoadObjectTimeoutSeconds = 60;
constexpr int kLoadObjectRetries = 1;

// Reads `id` as an object of `type` and adds it to the change set when the
// store holds it. A type without an object message is left alone.
void AddStoredObject(Database* database, proto::id::Type type,
                     const std::string& id, Changes* changes) {
  std::unique_ptr<Type> behaviour = Type::Get(type);
  std::unique_ptr<Object> object = behaviour->CreateObject();
  if (object == nullptr) return;
  // Temporary ids are followed, so an id the server has since replaced still finds its object.
  // When nothing is found the change set stays as it was, and the caller is not told.
  if (database->LoadObject(id, object.get(), /*follow_temp_ids=*/true)) {
    changes->AddObject(*behaviour, *object, /*mark_indexes=*/true);
  }
}

// Whether a thread's document has some section indexed locally.
bool DocumentHasLocalSections(Database* database,
                              const std::string& document_id) {
  // The lookup's success and its finding are separate results. A failed lookup counts as no
  // sections, and exists is read only after Exists has had the chance to fill it.
  bool exists = false;
  return database->index()->Exists("Section/" + document_id, &exists) &&
         exists;
}

}  // namespace

// Registers the handlers defined below by member pointer, so a handler added to this file needs
// its own line here too.
void ServeSyncStateHandlers(HandlerTable* table) {
  table->Serve<&Handlers::UpdateInbox>();
  table->Serve<&Handlers::MarkRootIdsSafeToOpen>();
  table->Serve<&Handlers::DownloadObject>();
  table->Serve<&Handlers::RecordMetrics>();
  table->Serve<&Handlers::IsSafeToOpen>();
  table->Serve<&Handlers::LoadLogMessages>();
  table->Serve<&Handlers::DebugChecksumData>();
  table->Serve<&Handlers::DatabaseIsDirty>();
  table->Serve<&Handlers::LoadObject>();
  table->Serve<&Handlers::UpdateObjectTag>();
  table->Serve<&Handlers::ClearReceipt>();
}

bool Handlers::UpdateInbox(const proto::handlers::UpdateInbox::Request& request,
                           proto::handlers::UpdateInbox::Response* /*response*/,
                           Changes* /*changes*/) {
  // Without an engine there is nothing to update, and the request fails instead of reaching a null
  // pointer.
  if (engine_ == nullptr) return false;
  return engine_->UpdateInbox(request.user_initiated());
}

bool Handlers::MarkRootIdsSafeToOpen(
    const proto::handlers::MarkRootIdsSafeToOpen::Request& request,
    proto::handlers::MarkRootIdsSafeToOpen::Response* /*response*/,
    Changes* /*changes*/) {
  // Ids are handled in order and the first bad one ends the loop. With a server id, an empty id
  // and another server id, the first is marked, the call returns false and the third is not
  // reached; marks already made are not undone here. An empty list succeeds.
  for (const std::string& root_id : request.root_ids()) {
    // Only server ids can be marked; the page may send anything.
    if (root_id.empty() || ID::IsTempId(db::Slice(root_id))) {
      LOG(ERROR) << "Not marking root id '" << root_id
                 << "' safe to open: not a server id";
      return false;
    }
    if (!database_->MarkRootIdSafeToOpen(root_id)) return false;
  }
  return true;
}

// Asks the server for an object and passes on what the store then holds. False means the server
// call itself failed; an error or an access prompt in the answer is a completed call and returns
// true with the matching response field set.
bool Handlers::DownloadObject(
    const proto::handlers::DownloadObject::Request& request,
    proto::handlers::DownloadObject::Response* response, Changes* changes) {
  proto::api::ObjectRequest server_request;
  // Optional fields are copied only when present, so the server can tell an absent id from an
  // empty one.
  if (request.has_object_id()) server_request.set_id(request.object_id());
  server_request.set_user_initiated(request.user_initiated());
  if (request.has_secret_path()) {
    server_request.set_secret_path(request.secret_path());
  }
  if (request.has_user_action_id()) {
    server_request.set_user_action_id(request.user_action_id());
  }
  proto::api::ObjectResponse answer;
  if (!handlers::CallServer(engine_, &API::GetObject, server_request,
                            &answer)) {
    return false;
  }
  // Merged before the answer is examined, errors included.
  handlers::MergeFromServer(engine_, answer.syncer_response(),
                            Source::GET_OBJECT, answer.id());
  if (answer.has_error()) {
    response->set_error_message(answer.error().message());
    return true;
  }
  if (answer.has_request_access()) {
    if (answer.has_id()) response->set_object_id(answer.id());
    response->set_request_access(answer.request_access());
    return true;
  }
  response->set_object_id(answer.id());
  // The object is read from the store, not taken from the answer, so this has to stay after the
  // merge above. If the store does not hold it, the response still names the id but no object is
  // added.
  AddStoredObject(database_, answer.id_type(), answer.id(), changes);
  // The answer may carry another id than the one asked for; the requested object is then added as
  // well, with its type taken from its own id. A request without an id, for instance one by secret
  // path, skips this.
  if (request.object_id() != answer.id() && !request.object_id().empty()) {
    AddStoredObject(database_, ID::Type(db::Slice(request.object_id())),
                    request.object_id(), changes);
  }
  return true;
}

bool Handlers::RecordMetrics(
    const proto::handlers::RecordMetrics::Request& request,
    proto::handlers::RecordMetrics::Response* /*response*/, Changes* /*changes*/) {
  for (const proto::metrics::Metric& metric : request.metrics()) {
    metrics_->Record(metric);
  }
  for (const proto::metrics::ClientperfMetric& metric :
       request.clientperf_metrics()) {
    metrics_->Record(metric);
  }
  return true;
}

// Starts from the stored mark and lets the kind of object override it. Temporary ids and guest
// threads are openable regardless of the mark, and a thread with a document needs the mark and at
// least one local section. Everything else, including a thread that cannot be read, follows the
// mark. A marked thread whose document has no local section therefore answers false.
bool Handlers::IsSafeToOpen(
    const proto::handlers::IsSafeToOpen::Request& request,
    proto::handlers::IsSafeToOpen::Response* response, Changes* /*changes*/) {
  const std::string& root_id = request.root_id();
  const bool safe = database_->RootIdSafeToOpen(root_id);
  bool answer = safe;
  Thread thread;
  if (ID::IsTempId(db::Slice(root_id))) {
    answer = true;
  } else if (ID::Type(db::Slice(root_id)) != proto::id::THREAD) {
    // Must come before the read below, which loads the id into a Thread and so makes sense for
    // thread ids only.
    answer = safe;
  } else if (!database_->storage()->Read(root_id, &thread,
                                         /*follow_temp_ids=*/true)) {
    answer = safe;
  } else if (thread.is_guest()) {
    answer = true;
  } else if (thread.has_document_id()) {
    answer = safe && DocumentHasLocalSections(database_, thread.document_id());
  }
  response->set_is_safe_to_open(answer);
  // Each query records one of two events, so asking is not free of side effects.
  metrics_->Record(answer ? "available_offline" : "not_available_offline",
                   {{"object_id", root_id}});
  return true;
}

bool Handlers::LoadLogMessages(
    const proto::handlers::LoadLogMessages::Request& request,
    proto::handlers::LoadLogMessages::Response* response, Changes* /*changes*/) {
  // A negative count widens to a limit beyond anything kept: every message.
  Log::instance()->LoadMessages(
      response->mutable_messages(),
      static_cast<size_t>(static_cast<uint64_t>(
          static_cast<int64_t>(request.count()))));
  return true;
}

bool Handlers::DebugChecksumData(
    const proto::handlers::DebugChecksumData::Request& request,
    proto::handlers::DebugChecksumData::Response* response, Changes* /*changes*/) {
  ChecksumValue value;
  // An entry that exists but has no hash is reported like a missing one. The call succeeds either
  // way, so the caller has to look at the text to tell them apart.
  if (database_->checksum()->GetChecksumValue(request.root_id(), &value) &&
      value.has_hash()) {
    google::protobuf::TextFormat::PrintToString(value,
                                                response->mutable_debug_data());
  } else {
    response->set_debug_data("<not found>");
  }
  return true;
}

bool Handlers::DatabaseIsDirty(
    const proto::handlers::DatabaseIsDirty::Request& /*request*/,
    proto::handlers::DatabaseIsDirty::Response* response, Changes* /*changes*/) {
  response->set_dirty(database_->NeedsSavePayloads());
  return true;
}

bool Handlers::LoadObject(const proto::handlers::LoadObject::Request& request,
                          proto::handlers::LoadObject::Response* response,
                          Changes* changes) {
  // The loader fills both the response and the change set, and its result is returned unchanged.
  return object_loader_->Await(request.user_action_id(), request.id(),
                               request.secret_path(), request.end_condition(),
                               response, changes, kLoadObjectTimeoutSeconds,
                               kLoadObjectRetries);
}

// Two steps the dispatcher runs inline.

bool Handlers::UpdateObjectTag(
    const proto::handlers::UpdateObjectTag::Request& /*request*/,
    proto::handlers::UpdateObjectTag::Response* /*response*/, Changes* /*changes*/) {
  return true;
}

bool Handlers::ClearReceipt(
    const proto::handlers::ClearReceipt::Request& request,
    proto::handlers::ClearReceipt::Response* /*response*/, Changes* changes) {
  // A request without a root id is accepted and does nothing.
  if (request.has_root_id()) database_->ClearReceipt(request.root_id(), changes);
  return true;
}

}  // namespace syncer
