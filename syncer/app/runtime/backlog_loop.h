// Polls the servers' backlog while the program runs in the background.
//
// Each pass sends the store's backlog request, merges the answer and waits
// as long as the answer's payload asks (server_pace.h), kDefaultPaceSeconds
// when it does not say; a failed request is tried again in
// kDefaultPaceSeconds. The loop keeps no state between passes.
//
// Thread contract: the pass runs on the loop's own thread; the API, store
// and delegate carry their own contracts.

#ifndef SYNCER_APP_RUNTIME_BACKLOG_LOOP_H_
#define SYNCER_APP_RUNTIME_BACKLOG_LOOP_H_

#include <string>

#include "syncer/app/runtime/loop.h"

namespace syncer {

class API;
class Database;
class Delegate;

class BacklogLoop : public Loop {
 public:
  static constexpr double kDefaultPaceSeconds = 60;

  // None of the arguments is owned; all must outlive the loop. `clock` may be
  // null for the system clocks.
  BacklogLoop(API* api, Database* database, Delegate* delegate,
              const Clock* clock = nullptr);
  ~BacklogLoop() override;

 protected:
  void ExecuteUpdate() override;
  std::string Name() override;

 private:
  API* const api_;
  Database* const database_;
  Delegate* const delegate_;
  const Clock* const changes_clock_;  // stamps change sets; null: wall clock
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_BACKLOG_LOOP_H_
