// Loads an object the store does not hold yet: the server's load-object
// exchange for one id, run on a worker thread (InboxWorker), each answer
// merged into the store until the server says nothing more follows.
//
// Callers (the LOAD_OBJECT handler) wait only until the stage they need or a
// time-out; the worker goes on to the end. Callers asking for the same object
// share one worker, whatever user action id or secret path they bring.
//
// Thread contract: the registry of requests has its own lock (see
// WorkerRegistry). Each request's mu() (see InboxWorker) also guards its
// response and change set; the worker exchanges and merges without any of
// these locks. Any thread may call Await, Start and Stop.

#ifndef SYNCER_APP_RUNTIME_OBJECT_LOADER_H_
#define SYNCER_APP_RUNTIME_OBJECT_LOADER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "syncer/app/runtime/inbox_worker.h"
#include "syncer/app/runtime/worker_registry.h"

namespace proto::api {
class ObjectRequest;
class ObjectResponse;
}  // namespace proto::api

namespace proto::handlers {
class LoadObject_Response;
enum LoadObject_Stage : int;
}  // namespace proto::handlers

namespace syncer {

class Engine;
class Changes;
class Metrics;

using LoadObjectStage = proto::handlers::LoadObject_Stage;

class ObjectLoaderRequest : public InboxWorker {
 public:
  ObjectLoaderRequest(Engine* engine, Metrics* metrics,
                      std::string user_action_id, std::string object_id,
                      std::string secret_path, int retries);
  ~ObjectLoaderRequest() override;

  // Copies the handler's response and the latest exchange's changes.
  void GetResponse(proto::handlers::LoadObject_Response* response,
                   Changes* changes);

 private:
  enum class Step { kAgain, kEnd };
  using Arguments = std::map<std::string, std::string>;

  // InboxWorker:
  void PrepareRequest() override;
  bool ExchangeAndMerge() override;
  void OnExchangeLimit(int exchanges) override;
  void OnTimeoutLocked() override;

  void FillRequest(proto::api::ObjectRequest* request);
  Step Exchange(proto::api::ObjectRequest* request);
  Step OnServerError(const proto::api::ObjectResponse& response,
                     proto::api::ObjectRequest* request, Arguments* args);
  Step Merge(const proto::api::ObjectResponse& response,
             proto::api::ObjectRequest* request, const Arguments& args);
  void RecordInitialLoad(Arguments* args);
  Arguments MetricArguments(const proto::api::ObjectRequest& request) const;

  Engine* const engine_;
  Metrics* const metrics_;
  const std::string user_action_id_;
  const std::string object_id_;
  const std::string secret_path_;
  // The worker's own.
  std::unique_ptr<proto::api::ObjectRequest> request_;
  int64_t start_usec_ = 0;  // monotonic
  bool initial_load_recorded_ = false;
  // Guarded by mu().
  std::unique_ptr<proto::handlers::LoadObject_Response> response_;
  std::unique_ptr<Changes> changes_;
};

class ObjectLoader {
 public:
  ObjectLoader(Engine* engine, Metrics* metrics);
  ~ObjectLoader();

  ObjectLoader(const ObjectLoader&) = delete;
  ObjectLoader& operator=(const ObjectLoader&) = delete;

  // Finds or starts the worker for `object_id` and waits for `wanted`. When
  // both `response` and `changes` are given they receive the worker's
  // response and latest changes, whether or not the wait succeeded. False
  // at once, touching nothing, while stopped.
  bool Await(const std::string& user_action_id, const std::string& object_id,
             const std::string& secret_path, LoadObjectStage wanted,
             proto::handlers::LoadObject_Response* response, Changes* changes,
             double timeout_seconds, int retries);
  void Start();
  // Stops every worker and waits until no caller is inside Await.
  void Stop();

 private:
  Engine* const engine_;
  Metrics* const metrics_;
  // Keyed by object id.
  WorkerRegistry<ObjectLoaderRequest> requests_;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_OBJECT_LOADER_H_
