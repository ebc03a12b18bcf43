// Fetches the parcels the store marked for download (thumbnails, live-app
// resource manifests, CRM records) and merges them into the store.
//
// The store wakes the loop (ExecuteNow) when a write asks for a parcel. A
// pass asks for everything waiting and, after an answer that brought any of
// it, asks again at once until nothing is left. An answer bringing none of
// the asked-for parcels would be asked again unchanged, so it waits as long as
// an idle loop.
//
// Thread contract: the pass runs on the loop's own thread; the loop keeps no
// state between passes. The API, store and delegate carry their own
// contracts.

#ifndef SYNCER_APP_RUNTIME_PARCELS_LOOP_H_
#define SYNCER_APP_RUNTIME_PARCELS_LOOP_H_

#include <string>

#include "syncer/app/runtime/loop.h"

namespace syncer {

class API;
class Database;
class Delegate;

class ParcelsLoop : public Loop {
 public:
  // Seconds until the next pass when nothing is asked for (or nothing asked
  // for came), and after a failed request.
  static constexpr double kIdleSeconds = 60;
  static constexpr double kRetrySeconds = 10;

  // None of the arguments is owned; all must outlive the loop. `clock` may be
  // null for the wall clock.
  ParcelsLoop(API* api, Database* database, Delegate* delegate,
              const Clock* clock = nullptr);
  ~ParcelsLoop() override;

 protected:
  void ExecuteUpdate() override;
  std::string Name() override;

 private:
  API* const api_;
  Database* const database_;
  Delegate* const delegate_;
  const Clock* const clock_;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_PARCELS_LOOP_H_
