/*
 * Loads one object from the server in as many exchanges as it takes, and lets callers wait until
 * the load has reached a given stage. ObjectLoader gets a request for the object id, waits on it
 * and copies out its result. Inside a request, PrepareRequest fills request_ once; each
 * ExchangeAndMerge then sends it, merges the answer into the engine and rewrites request_ for the
 * next exchange. The results callers read, response_ and changes_, are guarded by mu(), while
 * request_ is handled without it.
 */
#include "syncer/app/runtime/object_loader.h"

#include <utility>

#include "api.pb.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/api/api.h"
#include "syncer/app/runtime/engine.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/database.h"

namespace syncer {

// --- One object's load --------------------------------------------------

ObjectLoaderRequest::ObjectLoaderRequest(Engine* engine,
                                         Metrics* metrics,
                                         std::string user_action_id,
                                         std::string object_id,
                                         std::string secret_path, int retries)
    : InboxWorker("ObjectLoader", proto::handlers::LoadObject::INITAL_REQUEST,
                  retries),
      engine_(engine),
      metrics_(metrics),
      user_action_id_(std::move(user_action_id)),
      object_id_(std::move(object_id)),
      secret_path_(std::move(secret_path)),
      request_(std::make_unique<proto::api::ObjectRequest>()),
      response_(std::make_unique<proto::handlers::LoadObject::Response>()),
      changes_(std::make_unique<Changes>(Changes::Source::CLIENT,
                                         engine->database()->clock())) {}

ObjectLoaderRequest::~ObjectLoaderRequest() = default;

void ObjectLoaderRequest::OnTimeoutLocked() {
  metrics_->Record("load_object_timeout",
                   {{"user_action_id", user_action_id_}, {"id", object_id_}});
}

void ObjectLoaderRequest::GetResponse(
    proto::handlers::LoadObject_Response* response, Changes* changes) {
  // Merge replaces both results under this lock, so the copies belong to the same exchange.
  MutexLock lock(mu());
  *response = *response_;
  *changes = *changes_;
}

ObjectLoaderRequest::Arguments ObjectLoaderRequest::MetricArguments(
    const proto::api::ObjectRequest& request) const {
  const int64_t now = engine_->database()->clock()->NowMicros();
  const proto::api::ObjectRequest::Metrics& times = request.metrics();
  // Microseconds to whole milliseconds: a stamp 2500000 behind now gives "2500". A missing stamp
  // gives "-1".
  auto ms_since = [now](bool has, int64_t usec) {
    return std::to_string(has ? (now - usec) / 1000 : -1);
  };
  Arguments args = {
      {"user_action_id", user_action_id_},
      {"id", object_id_},
      {"user_action_sequence", std::to_string(request.user_action_sequence())},
      {"ms_since_zero_partial",
       ms_since(times.has_zero_partial_usec(), times.zero_partial_usec())},
      {"ms_since_install",
       ms_since(times.has_installed_usec(), times.installed_usec())},
  };
  // Left out when unknown, unlike the two ages above, which then read "-1".
  if (times.has_min_updated_usec()) {
    args["ms_since_min_updated"] = ms_since(true, times.min_updated_usec());
  }
  return args;
}

void ObjectLoaderRequest::FillRequest(proto::api::ObjectRequest* request) {
  request->set_user_action_id(user_action_id_);
  if (!object_id_.empty()) {
    engine_->database()->checksum()->GetLoadObjectRequest(object_id_, request);
  }
  if (!secret_path_.empty()) request->set_secret_path(secret_path_);
  Database* database = engine_->database();
  proto::api::ObjectRequest::Metrics* times = request->mutable_metrics();
  // Shared by the three reads below, and used only after one succeeds; a cursor that cannot be
  // read leaves its field unset.
  int64_t usec = 0;
  if (database->ReadCursor("installed_usec", &usec)) {
    times->set_installed_usec(usec);
  }
  if (database->ReadCursor("zero_partial_usec", &usec)) {
    times->set_zero_partial_usec(usec);
  }
  if (database->ReadCursor("min_updated_usec", &usec)) {
    times->set_min_updated_usec(usec);
  }
}

void ObjectLoaderRequest::PrepareRequest() {
  // The latency is measured on the monotonic clock, so a change of the wall clock cannot distort
  // it.
  start_usec_ = Clock::Monotonic()->NowMicros();
  FillRequest(request_.get());
}

// True asks for another exchange. It sends request_ as the previous exchange left it, so
// PrepareRequest must have run first.
bool ObjectLoaderRequest::ExchangeAndMerge() {
  return Exchange(request_.get()) == Step::kAgain;
}

void ObjectLoaderRequest::OnExchangeLimit(int exchanges) {
  LOG(ERROR) << "Load of " << object_id_ << " still had more data after "
             << exchanges << " exchanges; giving up";
  metrics_->Record("load_object_exchange_limit", MetricArguments(*request_));
}

ObjectLoaderRequest::Step ObjectLoaderRequest::Exchange(
    proto::api::ObjectRequest* request) {
  if (StopRequested()) return Step::kEnd;
  // Taken before the request is rewritten, so the metrics of one exchange agree on the sequence
  // number even after Merge has raised it.
  Arguments args = MetricArguments(*request);
  metrics_->Record("load_object", args);
  proto::api::ObjectResponse response;
  const bool ok = engine_->api()->LoadObject(*request, &response);
  // Called before the result is checked, so a failed first call is timed too.
  RecordInitialLoad(&args);
  if (!ok) {
    Fail();
    metrics_->Record("load_object_failure", args);
    return Step::kEnd;
  }
  if (response.has_error()) return OnServerError(response, request, &args);
  // A stop during the call discards the answer before it touches the engine.
  if (StopRequested()) return Step::kEnd;
  return Merge(response, request, args);
}

// Runs at most once to completion per request, and only for objects of type THREAD. The latency,
// in microseconds, is also put into the caller's arguments, so later metrics of the same exchange
// carry it.
void ObjectLoaderRequest::RecordInitialLoad(Arguments* args) {
  if (initial_load_recorded_ ||
      ID::Type(db::Slice(object_id_)) != proto::id::THREAD) {
    return;
  }
  initial_load_recorded_ = true;
  (*args)["initial_load_latency"] =
      std::to_string(Clock::Monotonic()->NowMicros() - start_usec_);
  metrics_->Record("initial_load_object", *args);
}

ObjectLoaderRequest::Step ObjectLoaderRequest::OnServerError(
    const proto::api::ObjectResponse& response,
    proto::api::ObjectRequest* request, Arguments* args) {
  MutexLock lock(mu());
  // A final error: its message is stored in response_, where GetResponse picks it up.
  if (!response.error().should_retry()) {
    (*args)["error_message"] = response.error().message();
    metrics_->Record("load_object_failure", *args);
    response_->set_error_message(response.error().message());
    return Step::kEnd;
  }
  // False means no further try is allowed, and the load ends here without a retry metric.
  if (!CountFailureLocked()) return Step::kEnd;
  metrics_->Record("load_object_retry", *args);
  // A retry starts the load over: continuation data goes, the sequence returns to 0 and the
  // request is filled from the database again, which may have changed through earlier exchanges.
  request->clear_group_data();
  request->clear_element_data();
  request->set_user_action_sequence(0);
  if (!object_id_.empty()) {
    engine_->database()->checksum()->GetLoadObjectRequest(object_id_, request);
  }
  return Step::kAgain;
}

ObjectLoaderRequest::Step ObjectLoaderRequest::Merge(
    const proto::api::ObjectResponse& response,
    proto::api::ObjectRequest* request, const Arguments& args) {
  // Each exchange gets its own Changes, so changes_ holds those of the latest merge and not a sum.
  auto changes = std::make_unique<Changes>(Changes::Source::SYNC,
                                          engine_->database()->clock());
  changes->set_payload_mode(Changes::PayloadMode::ALL);
  // Done before mu() is taken, so callers copying results are not held up by the merge.
  engine_->UpdateFromNetwork(response.syncer_response(), Source::LOAD_OBJECT,
                             response.id(), changes.get());
  const bool more = response.syncer_response().more_data();
  if (more) {
    // The next request continues this load: the old data gives way to the answers to the server's
    // challenges, and the sequence goes 0, 1, 2 and so on.
    request->clear_group_data();
    request->clear_element_data();
    request->clear_receipt();
    engine_->database()->PerformChallenges(
        object_id_, response.challenge_ids(), request->mutable_element_data());
    request->set_user_action_sequence(request->user_action_sequence() + 1);
  }

  MutexLock lock(mu());
  // Results are stored before the stage advances and under the same lock, so a caller that sees
  // the new stage also finds its data.
  changes_ = std::move(changes);
  response_->set_id(response.id());
  response_->set_request_access(response.request_access());
  if (!more) {
    AdvanceStageLocked(proto::handlers::LoadObject::COMPLETE);
    metrics_->Record("load_object_complete", args);
    return Step::kEnd;
  }
  // Set after each answer that announces more; three answers give FIRST_RESPONSE twice and then
  // COMPLETE.
  AdvanceStageLocked(proto::handlers::LoadObject::FIRST_RESPONSE);
  return Step::kAgain;
}

// --- The loader ---------------------------------------------------------

ObjectLoader::ObjectLoader(Engine* engine, Metrics* metrics)
    : engine_(engine), metrics_(metrics) {}

ObjectLoader::~ObjectLoader() { Stop(); }

bool ObjectLoader::Await(const std::string& user_action_id,
                         const std::string& object_id,
                         const std::string& secret_path,
                         LoadObjectStage wanted,
                         proto::handlers::LoadObject_Response* response,
                         Changes* changes, double timeout_seconds,
                         int retries) {
  // object_id alone is the key. The action id, secret path and retries reach a request only
  // through this factory.
  std::shared_ptr<ObjectLoaderRequest> request =
      requests_.Acquire(object_id, [&] {
        return std::make_shared<ObjectLoaderRequest>(
            engine_, metrics_, user_action_id, object_id, secret_path,
            retries);
      });
  if (request == nullptr) return false;
  const bool answer = request->Await(wanted, timeout_seconds);
  // Filled even when the wait gave false, so a caller can still read an error message or a partial
  // result. Both pointers are needed; with just one, nothing is copied.
  if (response != nullptr && changes != nullptr) {
    request->GetResponse(response, changes);
  }
  // Pairs with the successful Acquire above; the null case returned before it.
  requests_.Release();
  return answer;
}

void ObjectLoader::Start() { requests_.Start(); }

void ObjectLoader::Stop() { requests_.Stop(); }

}  // namespace syncer
