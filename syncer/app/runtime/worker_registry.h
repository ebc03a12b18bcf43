// Workers shared by key: the first caller for a key makes and starts one,
// later callers for that key use the same, and a worker leaves once it is
// done and nobody uses it. Stop stops every worker and waits until no caller
// uses one.
//
// Thread contract: any thread may call every method. The registry's mutex
// guards the map, the use count and the stopped flag; it is never held while
// a caller uses a worker (Stop holds it while it stops the workers).
// `Worker` has Start(), Stop() and IsDone(), callable under this mutex.

#ifndef SYNCER_APP_RUNTIME_WORKER_REGISTRY_H_
#define SYNCER_APP_RUNTIME_WORKER_REGISTRY_H_

#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "syncer/core/base/log.h"
#include "syncer/core/base/mutex.h"

namespace syncer {

template <typename Worker>
class WorkerRegistry {
 public:
  WorkerRegistry() : cond_(&mu_) {}

  WorkerRegistry(const WorkerRegistry&) = delete;
  WorkerRegistry& operator=(const WorkerRegistry&) = delete;

  // The worker for `key`, from `make()` and started when there is none; in
  // use until the caller calls Release. Null, making nothing, while stopped.
  template <typename Make>
  std::shared_ptr<Worker> Acquire(const std::string& key, Make&& make) {
    MutexLock lock(&mu_);
    if (stopped_) return nullptr;
    ++users_;
    std::shared_ptr<Worker>& slot = workers_[key];
    if (slot == nullptr) {
      slot = make();
      slot->Start();
    }
    return slot;
  }

  // Ends one use begun by Acquire.
  void Release() {
    MutexLock lock(&mu_);
    --users_;
    cond_.SignalAll();
    SweepLocked();
  }

  void Start() {
    MutexLock lock(&mu_);
    stopped_ = false;
  }

  void Stop() {
    MutexLock lock(&mu_);
    stopped_ = true;
    for (auto& [key, worker] : workers_) worker->Stop();
    while (users_ > 0) cond_.Wait();
    SweepLocked();
    CHECK(workers_.empty());
  }

 private:
  void SweepLocked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      it = it->second->IsDone() ? workers_.erase(it) : std::next(it);
    }
  }

  Mutex mu_;
  CondVar cond_;
  // Guarded by mu_.
  std::map<std::string, std::shared_ptr<Worker>> workers_;
  int users_ = 0;
  bool stopped_ = false;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_WORKER_REGISTRY_H_
