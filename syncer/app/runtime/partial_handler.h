// Runs an inbox update (a partial sync, possibly several exchanges) on a
// worker thread (InboxWorker) and lets callers wait only until a chosen
// stage.
//
// Requests are filed under the user action id: callers passing the same key
// wait on the same sequence. The worker goes on to the end of its sequence
// whether or not anyone still waits. A caller that times out marks the
// request failed, so later callers of that key get false too.
//
// Thread contract: the registry of requests has its own lock (see
// WorkerRegistry). Each request's own mutex guards its flags and stage (see
// InboxWorker); the worker exchanges and merges without any of these locks.
// Any thread may call Await, Start and Stop.

#ifndef SYNCER_APP_RUNTIME_PARTIAL_HANDLER_H_
#define SYNCER_APP_RUNTIME_PARTIAL_HANDLER_H_

#include <map>
#include <memory>
#include <string>

#include "syncer/app/runtime/inbox_worker.h"
#include "syncer/app/runtime/worker_registry.h"

namespace proto::api {
class PartialRequest;
}  // namespace proto::api

namespace proto::handlers {
enum UpdateInbox_Status : int;
}  // namespace proto::handlers

namespace syncer {

class Engine;
class Metrics;

using PartialStatus = proto::handlers::UpdateInbox_Status;

class PartialHandlerRequest : public InboxWorker {
 public:
  PartialHandlerRequest(Engine* engine, Metrics* metrics,
                        bool user_initiated, std::string user_action_id,
                        int retries);
  ~PartialHandlerRequest() override;

 private:
  // InboxWorker:
  void PrepareRequest() override;
  bool ExchangeAndMerge() override;
  void OnExchangeLimit(int exchanges) override;
  void OnTimeoutLocked() override;

  // One exchange and its merge; false when the sequence ends. A partial
  // makes no second attempt, so it counts no failures.
  bool Exchange(proto::api::PartialRequest* request);
  std::map<std::string, std::string> MetricArguments(
      const proto::api::PartialRequest& request) const;

  Engine* const engine_;
  Metrics* const metrics_;
  const bool user_initiated_;
  const std::string user_action_id_;
  // The worker's own.
  std::unique_ptr<proto::api::PartialRequest> request_;
};

class PartialHandler {
 public:
  PartialHandler(Engine* engine, Metrics* metrics);
  ~PartialHandler();

  PartialHandler(const PartialHandler&) = delete;
  PartialHandler& operator=(const PartialHandler&) = delete;

  // Finds or starts the sequence for `user_action_id` and waits for
  // `wanted`. False at once while stopped.
  bool Await(bool user_initiated, const std::string& user_action_id,
             PartialStatus wanted, double timeout_seconds, int retries);
  void Start();
  // Stops every sequence and waits until no caller is inside Await.
  void Stop();

 private:
  Engine* const engine_;
  Metrics* const metrics_;
  // Keyed by user action id.
  WorkerRegistry<PartialHandlerRequest> requests_;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_PARTIAL_HANDLER_H_
