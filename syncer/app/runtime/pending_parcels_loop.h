// Completes the parcels that arrived but wait for local work: for a live-app
// resource manifest, fetches every resource file it names from the CDN into
// the resource store's directory, then finalizes the parcel in the store.
//
// The store wakes the loop (ExecuteNow) when a parcel arrives pending. A
// parcel that cannot be completed (a file that does not download, data that
// does not parse, a type the loop does not know) stays pending and is tried
// again every 60 s; the files it did get stay on disk.
//
// Thread contract: the pass runs on the loop's own thread; the loop keeps no
// state between passes. The API, store, delegate and resource store carry
// their own contracts.

#ifndef SYNCER_APP_RUNTIME_PENDING_PARCELS_LOOP_H_
#define SYNCER_APP_RUNTIME_PENDING_PARCELS_LOOP_H_

#include <string>

#include "syncer/app/runtime/loop.h"

namespace syncer {

class API;
class Database;
class Delegate;
class ElementResourceStore;
class Parcel;

class PendingParcelsLoop : public Loop {
 public:
  // Seconds until the next pass when nothing waits, or something is still
  // waiting after a pass.
  static constexpr double kIdleSeconds = 60;

  // None of the arguments is owned; all must outlive the loop. `clock` may be
  // null for the wall clock.
  PendingParcelsLoop(API* api, Database* database, Delegate* delegate,
                     ElementResourceStore* resource_store,
                     const Clock* clock = nullptr);
  ~PendingParcelsLoop() override;

  // Takes the manifest in `parcel` into the resource store and downloads its
  // missing files. Manifest data in the array form is rewritten to the binary
  // form in `parcel`. True when every file it names is on disk.
  bool ProcessResourceManifestParcel(Parcel* parcel);

 protected:
  void ExecuteUpdate() override;
  std::string Name() override;

 private:
  // Finalizes a processed parcel; false when it is still waiting.
  bool Finalize(const Parcel& parcel);

  API* const api_;
  Database* const database_;
  Delegate* const delegate_;
  ElementResourceStore* const resource_store_;
  const Clock* const clock_;
};

}  // namespace syncer

#endif  // SYNCER_APP_RUNTIME_PENDING_PARCELS_LOOP_H_
