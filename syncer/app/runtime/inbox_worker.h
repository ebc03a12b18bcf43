// The frame of a keyed inbox worker (an object load, an inbox partial sync):
// a worker thread that prepares a request and runs exchanges until the
// server has nothing more to send, a stage that callers wait for with a
// time-out, and a stop that waits for the worker. Subclasses make the
// exchanges; WorkerRegistry shares the workers by key.
//
// Stages are the values of the worker's proto enum, in order. A caller whose
// wait ends before its stage marks the worker failed, so later callers get
// false too; the worker goes on to the end of its sequence regardless.
//
// Thread contract: mu() guards the flags, the stage, the failure count and
// whatever a subclass declares guarded by it. The hooks run on the worker
// thread without it, except those named ...Locked. Any thread may call Start,
// Await, Stop and IsDone; Start once, before the others.

#ifndef SYNCER_APP_RUNTIME_INBOX_WORKER_H_
#define SYNCER_APP_RUNTIME_INBOX_WORKER_H_

#include <memory>

#include "syncer/core/base/background_thread.h"
#include "syncer/core/base/mutex.h"

namespace syncer {

class InboxWorker : public std::enable_shared_from_this<InboxWorker> {
 public:
  virtual ~InboxWorker();

  InboxWorker(const InboxWorker&) = delete;
  InboxWorker& operator=(const InboxWorker&) = delete;

  // Starts the worker thread, which holds a share of the worker until it
  // ends.
  void Start();
  // Waits until the stage reaches `wanted`, at most `timeout_seconds`, or
  // until the sequence ended or the retries are used up. False when the
  // stage was not reached or the worker failed.
  bool Await(int wanted, double timeout_seconds);
  // Asks the worker to stop and waits until it is done. An exchange in
  // flight completes; its response is not merged.
  void Stop();
  bool IsDone();

 protected:
  // `thread_name` must outlive the worker (a literal).
  InboxWorker(const char* thread_name, int initial_stage, int retries);

  // Fills the first request; the worker thread's first step.
  virtual void PrepareRequest() = 0;
  // One exchange and its merge; false when the sequence ends.
  virtual bool ExchangeAndMerge() = 0;
  // Reports a sequence given up after `exchanges` exchanges that all said
  // more data follows; the worker then fails.
  virtual void OnExchangeLimit(int exchanges) = 0;
  // Reports a caller's wait that ended before its stage; mu() held.
  virtual void OnTimeoutLocked() = 0;

  Mutex* mu() { return &mu_; }

  // True once Stop asked the worker to end, and then marks it failed.
  bool StopRequested();
  // Marks the worker failed.
  void Fail();
  // Counts a failed attempt and wakes the waiters, who give up once the
  // retries are used up. True while a retry is left.
  bool CountFailureLocked();
  // Raises the stage to `stage` and wakes the waiters. False, changing
  // nothing, when the stage is there already.
  bool AdvanceStageLocked(int stage);

 private:
  static void* ThreadMain(void* arg);
  void Run();

  const char* const thread_name_;
  const int retries_;
  BackgroundThread thread_;
  Mutex mu_;
  CondVar cond_;
  // Guarded by mu_.
  int failures_ = 0;
  bool done_ = false;
  bool failed_ = false;
  bool stop_requested_ = false;
  int stage_;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_INBOX_WORKER_H_
