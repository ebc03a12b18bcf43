// The running engine of one account as its workers and request handlers see
// it: the store, the server interface, metrics and live-app resources, the
// inbox update, and the funnel that every sync response passes through.
//
// syncer::Application (syncer/app/engine) is the one implementation. The
// workers and handlers hold this interface rather than the Application, so
// that they sit below the object that owns them.
//
// Thread contract: every operation may be called from any thread,
// concurrently (the store serialises the writes); UpdateInbox blocks its
// caller.

#ifndef SYNCER_APP_RUNTIME_ENGINE_H_
#define SYNCER_APP_RUNTIME_ENGINE_H_

#include <string>

namespace proto::api {
class SyncerResponse;
}  // namespace proto::api

namespace syncer {

class API;
class Changes;
class Database;
class ElementResourceStore;
class Metrics;
enum Source_Type : int;

class Engine {
 public:
  // A partial, load-object or update sequence that is still asking for more
  // after this many exchanges ends as failed: a server that always says
  // more_data would otherwise keep a worker busy for good.
  static constexpr int kMaxExchanges = 1000;

  virtual ~Engine() = default;

  virtual API* api() const = 0;
  virtual Database* database() const = 0;
  virtual Metrics* metrics() const = 0;
  virtual ElementResourceStore* resource_store() const = 0;

  // Brings the inbox up to date; blocks its caller. True on success.
  virtual bool UpdateInbox(bool user_initiated) = 0;

  // The funnel of server data: merges `response` into the store, marks the
  // root it answers safe to open, reports to the shell, queues bulk payloads
  // and shows notifications of the notification source. False, reporting
  // nothing, when the merge failed. `changes` must not be null.
  virtual bool UpdateFromNetwork(const proto::api::SyncerResponse& response,
                                 Source_Type source, const std::string& root_id,
                                 Changes* changes) = 0;
  // The same into a change set of its own (every payload but sections).
  bool UpdateFromNetwork(const proto::api::SyncerResponse& response,
                         Source_Type source, const std::string& root_id);
  bool UpdateFromNetwork(const proto::api::SyncerResponse& response,
                         Source_Type source);

  // The path of a live app's resource file; false when it is not stored.
  virtual bool GetResourceFilePath(const std::string& element_config_id,
                                   const std::string& version,
                                   const std::string& path,
                                   std::string* out) = 0;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_ENGINE_H_
