/*
 * Brings the inbox up to date by repeating a partial request until an answer no longer reports
 * more data, merging each answer into the store on the way. PartialHandler files requests by user
 * action id and waits on them; PartialHandlerRequest does the exchanges and advances the stage
 * that waiting callers look at. The stage moves only after a successful merge, so a caller that
 * gets true can rely on that answer being in the store. A failed call or merge ends the sequence
 * as failed.
 */
#include "syncer/app/runtime/partial_handler.h"

#include <utility>

#include "api.pb.h"
#include "handlers.pb.h"
#include "syncer.pb.h"
#include "syncer/app/api/api.h"
#include "syncer/app/runtime/engine.h"
#include "syncer/app/runtime/metrics.h"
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
    : InboxWorker("PartialHandler",
                  proto::handlers::UpdateInbox::INITAL_REQUEST, retries),
      engine_(engine),
      metrics_(metrics),
      user_initiated_(user_initiated),
      user_action_id_(std::move(user_action_id)),
      request_(std::make_unique<proto::api::PartialRequest>()) {}

// Defined here because request_ points to a type the header only declares; destroying it needs the
// full definition.
PartialHandlerRequest::~PartialHandlerRequest() = default;

void PartialHandlerRequest::OnTimeoutLocked() {
  metrics_->Record("partial_v1_timeout", {{"user_action_id", user_action_id_}});
}

std::map<std::string, std::string> PartialHandlerRequest::MetricArguments(
    const proto::api::PartialRequest& request) const {
  return {{"user_action_id", user_action_id_},
          {"user_action_sequence",
           std::to_string(request.user_action_sequence())}};
}

void PartialHandlerRequest::PrepareRequest() {
  engine_->database()->GetPartialRequest(request_.get());
  request_->set_user_initiated(user_initiated_);
  request_->set_user_action_id(user_action_id_);
}

bool PartialHandlerRequest::ExchangeAndMerge() {
  return Exchange(request_.get());
}

void PartialHandlerRequest::OnExchangeLimit(int exchanges) {
  LOG(ERROR) << "Partial " << user_action_id_ << " still had more data after "
             << exchanges << " exchanges; giving up";
  // The last exchange has already raised the sequence number, so the one recorded here is one past
  // that of the last exchange made.
  metrics_->Record("partial_v1_exchange_limit", MetricArguments(*request_));
}

bool PartialHandlerRequest::Exchange(proto::api::PartialRequest* request) {
  // Comes before the metric so that a stopped sequence neither counts nor sends another exchange.
  if (StopRequested()) return false;
  metrics_->Record("partial_v1", MetricArguments(*request));
  // A time of zero or less selects the zero-partial call. The choice is kept in one variable so
  // that the endpoint and the source given to the merge agree.
  const bool zero = request->min_updated_usec() <= 0;
  proto::api::SyncerResponse response;
  API* api = engine_->api();
  if (!(zero ? api->ZeroPartial(*request, &response)
             : api->Partial(*request, &response))) {
    // Recorded before Fail(), so the event is there by the time the failure can be seen by a
    // caller.
    metrics_->Record("partial_v1_failure", MetricArguments(*request));
    Fail();
    return false;
  }
  // A stop during the call drops the answer unmerged, and the sequence ends without a failure
  // metric.
  if (StopRequested()) return false;
  if (!engine_->UpdateFromNetwork(
          response, zero ? Source::ZERO_PARTIAL : Source::PARTIAL)) {
    // Not stored: the page must not be told the inbox is up to date.
    LOG(ERROR) << "Partial " << user_action_id_ << " answer not applied";
    metrics_->Record("partial_v1_failure", MetricArguments(*request));
    Fail();
    return false;
  }

  // Taken only now, so callers are not blocked by the network call or the merge.
  MutexLock lock(mu());
  if (!response.more_data()) {
    AdvanceStageLocked(proto::handlers::UpdateInbox::COMPLETE);
    metrics_->Record("partial_v1_complete", MetricArguments(*request));
    return false;
  }
  // A sequence that ends with its first answer returned above, so it goes straight to COMPLETE and
  // never writes this preference.
  if (AdvanceStageLocked(proto::handlers::UpdateInbox::FIRST_RESPONSE)) {
    engine_->database()->preferences()->Set(
        "update_inbox_first_response_complete", "1");
  }
  // Raised last, so the metrics above carry the number of the exchange they describe. Four
  // exchanges are recorded as 0, 1, 2, 3.
  request->set_user_action_sequence(request->user_action_sequence() + 1);
  return true;
}

// --- The handler --------------------------------------------------------

PartialHandler::PartialHandler(Engine* engine, Metrics* metrics)
    : engine_(engine), metrics_(metrics) {}

// Workers use the engine and metrics through plain pointers, so they must have ended before the
// handler goes.
PartialHandler::~PartialHandler() { Stop(); }

bool PartialHandler::Await(bool user_initiated,
                           const std::string& user_action_id,
                           PartialStatus wanted, double timeout_seconds,
                           int retries) {
  // The values captured here matter only when a new request is made; a caller joining an existing
  // one has its user_initiated and retries ignored.
  std::shared_ptr<PartialHandlerRequest> request =
      requests_.Acquire(user_action_id, [&] {
        return std::make_shared<PartialHandlerRequest>(
            engine_, metrics_, user_initiated, user_action_id, retries);
      });
  // Nothing was acquired in this case, so the return skips Release().
  if (request == nullptr) {
    LOG(WARN) << "Skipping partial because PartialHandler is stopped.";
    return false;
  }
  // Each successful Acquire needs its Release, and only after the wait: Stop() waits for callers
  // still inside. A return added between the two would leave it waiting.
  const bool answer = request->Await(wanted, timeout_seconds);
  requests_.Release();
  return answer;
}

void PartialHandler::Start() { requests_.Start(); }

void PartialHandler::Stop() { requests_.Stop(); }

}  // namespace syncer
