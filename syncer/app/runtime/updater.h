// Brings the account up to date through the server's update exchange, for
// engines created to use it instead of the inbox partial sync.
//
// Callers ask for an update and wait for its outcome with a time-out.
// Requests that arrive while an update waits to start are served by that
// update; a new update starts no sooner than one second after the previous
// one started while that one still runs. Each update runs on its own detached
// thread and exchanges update or zero-update requests until the server has
// nothing more to send.
//
// Thread contract: every member of UpdaterImpl is guarded by its mutex; the
// exchanges and merges run without it. Update runs on the caller's thread;
// Start, Stop and the destructor may be called from any thread but the
// update threads.

#ifndef SYNCER_APP_RUNTIME_UPDATER_H_
#define SYNCER_APP_RUNTIME_UPDATER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "syncer/core/base/background_thread.h"
#include "syncer/core/base/mutex.h"

namespace syncer {

class Engine;
class Metrics;

class Updater {
 public:
  // A new UpdaterImpl; neither argument is owned.
  static std::unique_ptr<Updater> New(Engine* engine,
                                      Metrics* metrics);

  virtual ~Updater() = default;
  // Makes a stopped updater accept work again.
  virtual void Start() = 0;
  // Refuses new work and waits for every update thread to end.
  virtual void Stop() = 0;
  // Asks for an update and waits at most `timeout_seconds` for its result.
  // The arguments are not used by the update itself.
  virtual bool Update(const std::map<std::string, std::string>& arguments,
                      float timeout_seconds) = 0;
};

class UpdaterImpl : public Updater {
 public:
  UpdaterImpl(Engine* engine, Metrics* metrics);
  ~UpdaterImpl() override;

  UpdaterImpl(const UpdaterImpl&) = delete;
  UpdaterImpl& operator=(const UpdaterImpl&) = delete;

  void Start() override;
  void Stop() override;
  bool Update(const std::map<std::string, std::string>& arguments,
              float timeout_seconds) override;

  // Callers whose update has not started; results kept.
  size_t WaitingCountForTesting();
  size_t ResultCountForTesting();

 private:
  struct ThreadStart;

  static void* ThreadMain(void* arg);
  // Starts an update thread that serves the callers waiting when it starts;
  // mu_ held.
  void StartThreadLocked(int64_t not_before_usec);
  void RunUpdate(int64_t not_before_usec);
  // The exchanges of one update; its result.
  bool Exchange();
  bool StoppingNow();
  // Hands `result` to those of `ids` whose callers still wait; mu_ held.
  void StoreResultsLocked(const std::set<int>& ids, bool result);

  Engine* const engine_;
  Metrics* const metrics_;
  Mutex mu_;
  CondVar cond_;
  // Guarded by mu_.
  BackgroundThread thread_;  // starts each update thread
  int threads_in_start_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
  bool destroying_ = false;
  std::set<int> waiting_ids_;  // callers whose update has not started
  std::set<int> callers_;      // callers inside Update
  int updates_in_progress_ = 0;
  int threads_alive_ = 0;
  int next_id_ = 0;
  int64_t latest_start_usec_ = 0;  // monotonic
  std::map<int, bool> results_;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_UPDATER_H_
