/*
 * Brings parcels that wait for local work to their final state. A pass reads the pending parcels
 * from the database, takes each manifest's hashes into the resource store, downloads the files
 * that are not on disk yet and then finalizes the parcel, handing the resulting changes to the
 * delegate. Finalizing comes last, so a parcel with a missing file is still pending when the next
 * pass looks. One parcel's failure lengthens the delay but does not stop the rest of the pass.
 */
#include "syncer/app/runtime/pending_parcels_loop.h"

#include <vector>

#include "syncer.pb.h"
#include "syncer/app/api/api.h"
#include "syncer/app/api/delegate.h"
#include "syncer/app/runtime/element_resource_store.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"

namespace syncer {

// The base gets a monotonic clock when `clock` is null, while clock_ keeps the null and hands it
// on to Changes.
PendingParcelsLoop::PendingParcelsLoop(API* api, Database* database,
                                       Delegate* delegate,
                                       ElementResourceStore* resource_store,
                                       const Clock* clock)
    : Loop(clock != nullptr ? clock : Clock::Monotonic()),
      api_(api),
      database_(database),
      delegate_(delegate),
      resource_store_(resource_store),
      clock_(clock) {
  CHECK(api_ != nullptr && database_ != nullptr && delegate_ != nullptr &&
        resource_store_ != nullptr);
}

// Stops here and not in the base: by the time a base destructor runs, the overrides that a running
// pass calls are gone.
PendingParcelsLoop::~PendingParcelsLoop() { Stop(); }

std::string PendingParcelsLoop::Name() { return "PendingParcelsLoop"; }

void PendingParcelsLoop::ExecuteUpdate() {
  // Without a usable directory, sleep until the store wakes the loop.
  if (!resource_store_->Initialize()) return;
  std::vector<Parcel> parcels;
  if (!database_->GetPendingParcels(&parcels)) {
    ScheduleAgain(kIdleSeconds);
    return;
  }
  double delay = 0;
  for (Parcel& parcel : parcels) {
    if (parcel.type() != Parcel::ELEMENT_RESOURCE_MANIFEST) {
      LOG(ERROR) << "Found pending parcel of unexpected type: "
                 << static_cast<int>(parcel.type()) << " key: " << parcel.key();
      // The delay is raised but not lowered again within a pass, so one stuck parcel among ten
      // makes the next pass wait 60 s.
      delay = kIdleSeconds;
      continue;
    }
    // The order matters: Finalize is skipped when a file is missing, and it gets the parcel as
    // processing left it, with array data already rewritten to binary.
    if (!ProcessResourceManifestParcel(&parcel) || !Finalize(parcel)) {
      delay = kIdleSeconds;
    }
  }
  // At once when all were finalized: the next pass then finds none, or what
  // arrived meanwhile.
  ScheduleAgain(delay);
}

bool PendingParcelsLoop::Finalize(const Parcel& parcel) {
  Changes changes(Changes::Source::SYNC, clock_);
  if (database_->FinalizePendingParcel(parcel, &changes)) {
    changes.Log(Source::FINALIZE_PARCELS);
    delegate_->ApplyChanges(changes);
    return true;
  }
  if (!changes.write_error()) return true;  // a newer version replaced it
  // Nothing was finalized, but the delegate still has to hear of the write error that `changes`
  // carries.
  delegate_->ApplyChanges(changes);
  return false;
}

bool PendingParcelsLoop::ProcessResourceManifestParcel(Parcel* parcel) {
  ElementResourceStore::Hashes hashes;
  if (!ElementResourceStore::ExtractHashes(*parcel, &hashes)) {
    ElementResourceManifest manifest;
    if (!manifest.ParsePartialFromPbLiteString(parcel->data())) return false;
    LOG(ERROR) << "Found pending parcel key: " << parcel->key()
               << " with PbLite data; attempting to reserialize";
    parcel->set_data(manifest.SerializePartialAsString());
    if (!ElementResourceStore::ExtractHashes(*parcel, &hashes)) return false;
  }
  resource_store_->MergeHashes({{parcel->key(), hashes}});

  bool complete = true;
  for (const auto& [resource, hash] : hashes) {
    // Checked anew for each resource, so two names that share a hash cost one download: the second
    // finds the file of the first.
    if (resource_store_->ResourceFileExists(parcel->key(), hash)) continue;
    const std::string path = resource_store_->GetFilePath(parcel->key(), hash);
    if (!path.empty()) api_->CdnDownloadHashToPath(hash, path);
    // The file on disk decides, not the download call's result; an empty path, for which no
    // download is tried, is judged the same way.
    if (!resource_store_->ResourceFileExists(parcel->key(), hash)) {
      LOG(WARN) << "Could not fetch resource " << hash << " of "
                << parcel->key();
      complete = false;
    }
  }
  return complete;
}

}  // namespace syncer
