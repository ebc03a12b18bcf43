#include "syncer/app/runtime/partial_handler.h"

#include <utility>

#include "api.pb.h"
#include "handlers.pb.h"
#include "syncer.pb.h"
#include "syncer/app/api/api.h"
#include "syncer/app/runtime/engine.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/preferences.h"

namespace syncer {

// --- One sequence -------------------------------------------------------

PartialHandlerRequest::PartialHandlerRequest(Engine* engine,
                                             Metrics* metrics,
                                             bool user_initiated,
                                             std::string user_action_id,
                                             int retries)
    : engine_(engine),
      metrics_(metrics),
      cond_(&mu_),
      user_initiated_(user_initiated),
      user_action_id_(std::move(user_action_id)),
      retries_(retries),
      stage_(proto::handlers::UpdateInbox::INITAL_REQUEST) {}

PartialHandlerRequest::~PartialHandlerRequest() = default;

void PartialHandlerRequest::Start() {
  auto share =
      std::make_unique<std::shared_ptr<PartialHandlerRequest>>(
          shared_from_this());
  thread_.Start(&PartialHandlerRequest::ThreadMain, share.release());
}

// static
void* PartialHandlerRequest::ThreadMain(void* arg) {
  // The share goes when the thread has let go of the request's mutex.
  std::unique_ptr<std::shared_ptr<PartialHandlerRequest>> share(
      static_cast<std::shared_ptr<PartialHandlerRequest>*>(arg));
  BackgroundThread::SetCurrentThreadName("PartialHandler");
  (*share)->Run();
  return nullptr;
}

bool PartialHandlerRequest::Await(PartialStatus wanted,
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
    metrics_->Record("partial_v1_timeout", {{"user_action_id", user_action_id_}});
  }
  return !failed_;
}

void PartialHandlerRequest::Stop() {
  MutexLock lock(&mu_);
  stop_requested_ = true;
  cond_.SignalAll();
  while (!done_) cond_.Wait();
}

bool PartialHandlerRequest::IsDone() {
  MutexLock lock(&mu_);
  return done_;
}

std::map<std::string, std::string> PartialHandlerRequest::MetricArguments(
    const proto::api::PartialRequest& request) const {
  return {{"user_action_id", user_action_id_},
          {"user_action_sequence",
           std::to_string(request.user_action_sequence())}};
}

void PartialHandlerRequest::Run() {
  proto::api::PartialRequest request;
  engine_->database()->GetPartialRequest(&request);
  request.set_user_initiated(user_initiated_);
  request.set_user_action_id(user_action_id_);
  int exchanges = 0;
  while (Exchange(&request)) {
    if (++exchanges >= Engine::kMaxExchanges) {
      LOG(ERROR) << "Partial " << user_action_id_ << " still had more data after "
                 << exchanges << " exchanges; giving up";
      metrics_->Record("partial_v1_exchange_limit", MetricArguments(request));
      MutexLock lock(&mu_);
      failed_ = true;
      break;
    }
  }
  MutexLock lock(&mu_);
  done_ = true;
  cond_.SignalAll();
}

bool PartialHandlerRequest::Exchange(proto::api::PartialRequest* request) {
  {
    MutexLock lock(&mu_);
    if (stop_requested_) {
      failed_ = true;
      return false;
    }
  }
  metrics_->Record("partial_v1", MetricArguments(*request));
  const bool zero = request->min_updated_usec() <= 0;
  proto::api::SyncerResponse response;
  API* api = engine_->api();
  if (!(zero ? api->ZeroPartial(*request, &response)
             : api->Partial(*request, &response))) {
    metrics_->Record("partial_v1_failure", MetricArguments(*request));
    MutexLock lock(&mu_);
    failed_ = true;
    return false;
  }
  {
    MutexLock lock(&mu_);
    if (stop_requested_) {
      failed_ = true;
      return false;
    }
  }
  engine_->UpdateFromNetwork(response,
                                  zero ? Source::ZERO_PARTIAL : Source::PARTIAL);

  MutexLock lock(&mu_);
  if (!response.more_data()) {
    stage_ = proto::handlers::UpdateInbox::COMPLETE;
    cond_.SignalAll();
    metrics_->Record("partial_v1_complete", MetricArguments(*request));
    return false;
  }
  if (stage_ == proto::handlers::UpdateInbox::INITAL_REQUEST) {
    stage_ = proto::handlers::UpdateInbox::FIRST_RESPONSE;
    engine_->database()->preferences()->Set(
        "update_inbox_first_response_complete", "1");
    cond_.SignalAll();
  }
  request->set_user_action_sequence(request->user_action_sequence() + 1);
  return true;
}

// --- The handler --------------------------------------------------------

PartialHandler::PartialHandler(Engine* engine, Metrics* metrics)
    : engine_(engine), metrics_(metrics) {}

PartialHandler::~PartialHandler() { Stop(); }

bool PartialHandler::Await(bool user_initiated,
                           const std::string& user_action_id,
                           PartialStatus wanted, double timeout_seconds,
                           int retries) {
  std::shared_ptr<PartialHandlerRequest> request =
      requests_.Acquire(user_action_id, [&] {
        return std::make_shared<PartialHandlerRequest>(
            engine_, metrics_, user_initiated, user_action_id, retries);
      });
  if (request == nullptr) {
    LOG(WARN) << "Skipping partial because PartialHandler is stopped.";
    return false;
  }
  const bool answer = request->Await(wanted, timeout_seconds);
  requests_.Release();
  return answer;
}

void PartialHandler::Start() { requests_.Start(); }

void PartialHandler::Stop() { requests_.Stop(); }

}  // namespace syncer
