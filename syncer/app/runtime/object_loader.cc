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
    : engine_(engine),
      metrics_(metrics),
      cond_(&mu_),
      user_action_id_(std::move(user_action_id)),
      object_id_(std::move(object_id)),
      secret_path_(std::move(secret_path)),
      retries_(retries),
      stage_(proto::handlers::LoadObject::INITAL_REQUEST),
      response_(std::make_unique<proto::handlers::LoadObject::Response>()),
      changes_(std::make_unique<Changes>(Changes::Source::CLIENT,
                                         engine->database()->clock())) {}

ObjectLoaderRequest::~ObjectLoaderRequest() = default;

void ObjectLoaderRequest::Start() {
  auto share = std::make_unique<std::shared_ptr<ObjectLoaderRequest>>(
      shared_from_this());
  thread_.Start(&ObjectLoaderRequest::ThreadMain, share.release());
}

// static
void* ObjectLoaderRequest::ThreadMain(void* arg) {
  // The share goes when the thread has let go of the request's mutex.
  std::unique_ptr<std::shared_ptr<ObjectLoaderRequest>> share(
      static_cast<std::shared_ptr<ObjectLoaderRequest>*>(arg));
  BackgroundThread::SetCurrentThreadName("ObjectLoader");
  (*share)->Run();
  return nullptr;
}

bool ObjectLoaderRequest::Await(LoadObjectStage wanted,
                                double timeout_seconds) {
  const Clock* clock = Clock::Monotonic();
  MutexLock lock(&mu_);
  const int64_t deadline =
      clock->NowMicros() + static_cast<int64_t>(timeout_seconds * 1e6);
  while (stage_ < wanted && !done_ && failures_ <= retries_) {
    const int64_t left = deadline - clock->NowMicros();
    if (left <= 0) break;
    cond_.TimedWait(static_cast<double>(left) / 1e6);
  }
  if (stage_ < wanted) {
    failed_ = true;
    metrics_->Record("load_object_timeout",
                     {{"user_action_id", user_action_id_}, {"id", object_id_}});
  }
  return !failed_;
}

void ObjectLoaderRequest::GetResponse(
    proto::handlers::LoadObject_Response* response, Changes* changes) {
  MutexLock lock(&mu_);
  *response = *response_;
  *changes = *changes_;
}

void ObjectLoaderRequest::Stop() {
  MutexLock lock(&mu_);
  stop_requested_ = true;
  cond_.SignalAll();
  while (!done_) cond_.Wait();
}

bool ObjectLoaderRequest::IsDone() {
  MutexLock lock(&mu_);
  return done_;
}

ObjectLoaderRequest::Arguments ObjectLoaderRequest::MetricArguments(
    const proto::api::ObjectRequest& request) const {
  const int64_t now = engine_->database()->clock()->NowMicros();
  const proto::api::ObjectRequest::Metrics& times = request.metrics();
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
  if (times.has_min_updated_usec()) {
    args["ms_since_min_updated"] = ms_since(true, times.min_updated_usec());
  }
  return args;
}

void ObjectLoaderRequest::FillRequest(proto::api::ObjectRequest* request) {
  request->set_user_action_id(user_action_id_);
  if (!object_id_.empty()) {
    engine_->database()->checksum()->GetLoadObjectRequest(object_id_,
                                                                request);
  }
  if (!secret_path_.empty()) request->set_secret_path(secret_path_);
  Database* database = engine_->database();
  proto::api::ObjectRequest::Metrics* times = request->mutable_metrics();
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

void ObjectLoaderRequest::Run() {
  start_usec_ = Clock::Monotonic()->NowMicros();
  proto::api::ObjectRequest request;
  FillRequest(&request);
  int exchanges = 0;
  while (Exchange(&request) == Step::kAgain) {
    if (++exchanges >= Engine::kMaxExchanges) {
      LOG(ERROR) << "Load of " << object_id_ << " still had more data after "
                 << exchanges << " exchanges; giving up";
      metrics_->Record("load_object_exchange_limit", MetricArguments(request));
      MutexLock lock(&mu_);
      failed_ = true;
      break;
    }
  }
  MutexLock lock(&mu_);
  done_ = true;
  cond_.SignalAll();
}

ObjectLoaderRequest::Step ObjectLoaderRequest::Exchange(
    proto::api::ObjectRequest* request) {
  {
    MutexLock lock(&mu_);
    if (stop_requested_) {
      failed_ = true;
      return Step::kEnd;
    }
  }
  Arguments args = MetricArguments(*request);
  metrics_->Record("load_object", args);
  proto::api::ObjectResponse response;
  const bool ok = engine_->api()->LoadObject(*request, &response);
  RecordInitialLoad(&args);
  if (!ok) {
    MutexLock lock(&mu_);
    failed_ = true;
    metrics_->Record("load_object_failure", args);
    return Step::kEnd;
  }
  if (response.has_error()) return OnServerError(response, request, &args);
  {
    MutexLock lock(&mu_);
    if (stop_requested_) {
      failed_ = true;
      return Step::kEnd;
    }
  }
  return Merge(response, request, args);
}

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
  MutexLock lock(&mu_);
  if (!response.error().should_retry()) {
    (*args)["error_message"] = response.error().message();
    metrics_->Record("load_object_failure", *args);
    response_->set_error_message(response.error().message());
    return Step::kEnd;
  }
  const bool retry = failures_ < retries_;
  ++failures_;
  cond_.SignalAll();  // waiters give up once the retries are used up
  if (!retry) return Step::kEnd;
  metrics_->Record("load_object_retry", *args);
  request->clear_group_data();
  request->clear_element_data();
  request->set_user_action_sequence(0);
  if (!object_id_.empty()) {
    engine_->database()->checksum()->GetLoadObjectRequest(object_id_,
                                                                request);
  }
  return Step::kAgain;
}

ObjectLoaderRequest::Step ObjectLoaderRequest::Merge(
    const proto::api::ObjectResponse& response,
    proto::api::ObjectRequest* request, const Arguments& args) {
  auto changes = std::make_unique<Changes>(Changes::Source::SYNC,
                                          engine_->database()->clock());
  changes->set_payload_mode(Changes::PayloadMode::ALL);
  engine_->UpdateFromNetwork(response.syncer_response(),
                                  Source::LOAD_OBJECT, response.id(),
                                  changes.get());
  const bool more = response.syncer_response().more_data();
  if (more) {
    request->clear_group_data();
    request->clear_element_data();
    request->clear_receipt();
    engine_->database()->PerformChallenges(
        object_id_, response.challenge_ids(), request->mutable_element_data());
    request->set_user_action_sequence(request->user_action_sequence() + 1);
  }

  MutexLock lock(&mu_);
  changes_ = std::move(changes);
  response_->set_id(response.id());
  response_->set_request_access(response.request_access());
  if (!more) {
    stage_ = proto::handlers::LoadObject::COMPLETE;
    cond_.SignalAll();
    metrics_->Record("load_object_complete", args);
    return Step::kEnd;
  }
  if (stage_ == proto::handlers::LoadObject::INITAL_REQUEST) {
    stage_ = proto::handlers::LoadObject::FIRST_RESPONSE;
    cond_.SignalAll();
  }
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
  std::shared_ptr<ObjectLoaderRequest> request =
      requests_.Acquire(object_id, [&] {
        return std::make_shared<ObjectLoaderRequest>(
            engine_, metrics_, user_action_id, object_id, secret_path,
            retries);
      });
  if (request == nullptr) return false;
  const bool answer = request->Await(wanted, timeout_seconds);
  if (response != nullptr && changes != nullptr) {
    request->GetResponse(response, changes);
  }
  requests_.Release();
  return answer;
}

void ObjectLoader::Start() { requests_.Start(); }

void ObjectLoader::Stop() { requests_.Stop(); }

}  // namespace syncer
