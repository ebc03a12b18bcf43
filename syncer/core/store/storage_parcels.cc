// Storage: parcel records. Requests, arrival and finalizing come with the
// network apply; this file holds the keys and the release that every writer
// performs before its batch.

#include <memory>
#include <vector>

#include "syncer.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/network_delegate.h"
#include "syncer/core/store/parcel_type.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "syncer/db/scan.h"

namespace syncer {
namespace {

constexpr char kParcelDataPrefix[] = "parcel/data/";
constexpr char kParcelPendingPrefix[] = "parcel/pending/";
constexpr char kParcelDownloadPrefix[] = "parcel/download/";

// The type becomes one letter after the prefix, 0 giving 'A' and 25 giving 'Z'. Type 2 with key
// "k" under parcel/data/ gives parcel/data/C/k. An empty key leaves parcel/data/C/, which the
// readers below use as the scan prefix of that type.
std::string ParcelRecordKey(const char* prefix, Parcel_Type type,
                            const std::string& key) {
  CHECK((int)type < 26);
  std::string out = prefix;
  out += static_cast<char>('A' + static_cast<int>(type));
  out += '/';
  out += key;
  return out;
}

}  // namespace

std::string ParcelKey(Parcel_Type type, const std::string& key) {
  return ParcelRecordKey(kParcelDataPrefix, type, key);
}

std::string ParcelPendingKey(Parcel_Type type, const std::string& key) {
  return ParcelRecordKey(kParcelPendingPrefix, type, key);
}

// Works as a record key and as two scan prefixes. Without a key it ends after the type letter, as
// in parcel/download/A/; with a key and no version it ends in key/ and covers the requests for
// that key at whatever version. The closing slash keeps a scan for "ab" from matching "abc".
std::string ParcelDownloadKey(Parcel_Type type, const std::string& key,
                              const std::string& version) {
  std::string out = ParcelRecordKey(kParcelDownloadPrefix, type, key);
  if (key.empty()) return out;
  out += '/';
  out += version;
  return out;
}

// Notes the release in the open write state and touches no record. DeleteParcels turns the notes
// into deletions, so a RequestParcel later in the same write can still take the release back.
void Storage::ReleaseParcel(Parcel_Type type, const std::string& key,
                            Changes*) {
  CHECK(write_state_ != nullptr);
  write_state_->AddParcelToRelease(type, key);
}

// Drops the data record and the download requests of each released parcel; a pending record is
// left alone. The deletions gather in a batch of their own, so a scan that fails midway returns
// false with the caller's batch as it was.
bool Storage::DeleteParcels(db::WriteBatch* batch, Changes*) {
  CHECK(write_state_ != nullptr);
  std::set<std::pair<Parcel_Type, std::string>> released;
  write_state_->GetParcelsToRelease(&released);
  if (released.empty()) return true;
  db::WriteBatch deletions;
  for (const auto& [type, key] : released) {
    deletions.Delete(ParcelKey(type, key));
    if (!DeleteParcelDownloads(&deletions, type, key, "")) return false;
  }
  batch->Append(deletions);
  return true;
}

// An empty version deletes every request of the key. Otherwise requests up to and including that
// version go and newer ones stay: under a numeric version order, "5" deletes stored "4" and "5"
// and keeps "6".
bool Storage::DeleteParcelDownloads(db::WriteBatch* batch, Parcel_Type type,
                                    const std::string& key,
                                    const std::string& version) {
  std::unique_ptr<ParcelType> parcel_type = ParcelType::Get(type);
  // An unknown type has no version order to compare by, so its requests stay. With an empty
  // version nothing is compared, and the null type is not used further down.
  if (parcel_type == nullptr && !version.empty()) return true;
  db::WriteBatch deletions;
  const db::Status status = ScanPrefix(
      db_, ParcelDownloadKey(type, key, ""), /*fill_cache=*/true,
      [&](const db::Slice& record_key, const db::Slice& value) {
        if (!version.empty()) {
          Parcel stored;
          if (!stored.ParseFromArray(value.data(),
                                     static_cast<int>(value.size()))) {
            // An unreadable request cannot be kept up to date: drop it.
            ReportUnparsable(record_key.ToString(), "parcel download");
          } else if (parcel_type->VersionLessThan(version, stored.version())) {
            return true;
          }
        }
        deletions.Delete(record_key);
        return true;
      });
  if (!status.ok()) {
    LOG(ERROR) << "DB scan of parcel downloads of " << key
               << " failed: " << status.ToString();
    return false;
  }
  batch->Append(deletions);
  return true;
}

// --- Readers ---------------------------------------------------------------

// A single read of a parcel record; false when absent, unreadable or
// unparsable (the last two logged).
static bool ReadParcelRecord(db::DB* db, const std::string& key, Parcel* out,
                             bool fill_cache) {
  db::ReadOptions options;
  if (!fill_cache) options.set_fill_cache(false);
  std::string value;
  const db::Status status = db->Get(options, key, &value);
  if (!status.ok()) {
    if (!status.IsNotFound()) {
      LOG(ERROR) << "DB read error: " << status.ToString();
    }
    return false;
  }
  if (!out->ParseFromString(value)) {
    LOG(ERROR) << "Stored parcel " << key << " does not parse";
    return false;
  }
  return true;
}

// The type and key come from the arguments, because a data record may be stored without them.
// Parsing goes into a local parcel, so *out keeps its old content when the read fails.
bool Storage::ReadParcel(Parcel_Type type, const std::string& key,
                         Parcel* out) {
  Parcel parcel;
  if (!ReadParcelRecord(db_, ParcelKey(type, key), &parcel,
                        /*fill_cache=*/false)) {
    return false;
  }
  parcel.set_type(type);
  parcel.set_key(key);
  *out = std::move(parcel);
  return true;
}

bool Storage::ReadPendingParcel(Parcel_Type type, const std::string& key,
                                Parcel* out) {
  return ReadParcelRecord(db_, ParcelPendingKey(type, key), out,
                          /*fill_cache=*/true);
}

// The record keys are returned as well because the migration writes back under them. A record that
// does not parse is reported and skipped without failing the scan; false means that the scan
// itself failed, and out may then hold the records read before that. The callers hold mutex_.
bool Storage::ScanParcelRecords(
    const std::string& prefix,
    std::vector<std::pair<std::string, Parcel>>* out) {
  const db::Status status = ScanPrefix(
      db_, prefix, /*fill_cache=*/true,
      [&](const db::Slice& key, const db::Slice& value) {
        Parcel parcel;
        if (!parcel.ParseFromArray(value.data(),
                                   static_cast<int>(value.size()))) {
          ReportUnparsable(key.ToString(), "parcel");
          return true;
        }
        out->emplace_back(key.ToString(), std::move(parcel));
        return true;
      });
  if (status.ok()) return true;
  LOG(ERROR) << "DB scan of parcels failed: " << status.ToString();
  return false;
}

// Takes mutex_ for the scan and hands the parcels over after releasing it. False stands for a
// failed scan and for an empty result alike; MigrateResourceParcels has to tell the two apart and
// calls ScanParcelRecords directly.
bool Storage::ReadParcelsForPrefix(const std::string& prefix,
                                   std::vector<Parcel>* out) {
  std::vector<std::pair<std::string, Parcel>> records;
  {
    MutexLock lock(&mutex_);
    if (!ScanParcelRecords(prefix, &records)) return false;
  }
  for (auto& [key, parcel] : records) out->push_back(std::move(parcel));
  return !records.empty();
}

bool Storage::GetParcelsForType(Parcel_Type type, std::vector<Parcel>* out) {
  return ReadParcelsForPrefix(ParcelKey(type, ""), out);
}

bool Storage::GetPendingParcels(std::vector<Parcel>* out) {
  return ReadParcelsForPrefix(kParcelPendingPrefix, out);
}

bool Storage::GetParcelDownloads(
    google::protobuf::RepeatedPtrField<Parcel>* out) {
  out->Clear();
  std::vector<Parcel> parcels;
  if (!ReadParcelsForPrefix(kParcelDownloadPrefix, &parcels)) return false;
  for (Parcel& parcel : parcels) *out->Add() = std::move(parcel);
  return true;
}

// --- Requests and arrival ------------------------------------------------

void Storage::RequestParcel(db::WriteBatch* batch, Parcel_Type type,
                            const std::string& key, const std::string& version,
                            Changes*) {
  CHECK(write_state_ != nullptr);
  // Comes before the early returns below: a parcel asked for again keeps its data even when its
  // type is unknown or the stored copy is new enough to need no download.
  write_state_->RemoveParcelToRelease(type, key);
  std::unique_ptr<ParcelType> parcel_type = ParcelType::Get(type);
  if (parcel_type == nullptr) return;
  Parcel stored;
  // Reads the store and not the batch, so a parcel put into this batch earlier is not seen. A
  // stored copy that does not parse counts as absent and is requested anew, without a hash.
  const bool have = ReadParcelRecord(db_, ParcelKey(type, key), &stored,
                                     /*fill_cache=*/false);
  // Equal versions need no download. With "10" stored, "10" and "9" return here and "11" goes on.
  if (have && !parcel_type->VersionLessThan(stored.version(), version)) return;
  Parcel request;
  request.set_type(type);
  request.set_key(key);
  request.set_version(version);
  if (have) request.set_hash(stored.hash());
  batch->Put(ParcelDownloadKey(type, key, version),
             request.SerializeAsString());
  write_state_->DownloadParcels();
}

bool Storage::RequestParcelBatch(
    const std::set<std::pair<Parcel_Type, std::string>>& parcels,
    const std::string& version, Changes*) {
  MutexLock lock(&mutex_);
  // RequestParcel requires an open write state. Declared after the lock, the scope also ends
  // before the lock is released.
  WriteState scope(this);
  db::WriteBatch batch;
  for (const auto& [type, key] : parcels) {
    RequestParcel(&batch, type, key, version, nullptr);
  }
  return CommitLocked(&batch, nullptr);
}

// True only when the parcel was put into the batch. It must be newer than the data record and
// newer than the pending record, where these exist; an equal version is refused, so a parcel that
// arrives twice does not replace itself.
bool Storage::WritePendingParcel(const Parcel& parcel, db::WriteBatch* batch) {
  std::unique_ptr<ParcelType> parcel_type = ParcelType::Get(parcel.type());
  if (parcel_type == nullptr) return false;
  Parcel stored;
  if (ReadParcelRecord(db_, ParcelKey(parcel.type(), parcel.key()), &stored,
                       /*fill_cache=*/false) &&
      !parcel_type->VersionLessThan(stored.version(), parcel.version())) {
    return false;
  }
  if (ReadPendingParcel(parcel.type(), parcel.key(), &stored) &&
      !parcel_type->VersionLessThan(stored.version(), parcel.version())) {
    return false;
  }
  batch->Put(ParcelPendingKey(parcel.type(), parcel.key()),
             parcel.SerializeAsString());
  return true;
}

// Turns the pending parcel into the data record in one batch, so that a crash cannot leave it in
// both places or in neither. True means that the pending record is gone, not that the data
// changed.
bool Storage::FinalizePendingParcel(const Parcel& parcel, Changes* changes) {
  std::unique_ptr<ParcelType> parcel_type = ParcelType::Get(parcel.type());
  if (parcel_type == nullptr) return false;
  MutexLock lock(&mutex_);
  Parcel pending;
  // A newer version may have become pending since the caller fetched this one. The versions then
  // differ, and the call returns before it deletes the newer record.
  if (!ReadPendingParcel(parcel.type(), parcel.key(), &pending) ||
      pending.version() != parcel.version()) {
    return false;
  }
  WriteState scope(this);
  db::WriteBatch batch;
  batch.Delete(ParcelPendingKey(parcel.type(), parcel.key()));
  Parcel stored;
  const bool have = ReadParcelRecord(db_, ParcelKey(parcel.type(), parcel.key()),
                                     &stored, /*fill_cache=*/false);
  bool announce = false;
  // With data at "3" and a pending "1", only the deletion of the pending record is committed: the
  // newer data stays, nothing is announced and the result is still true.
  if (!have || parcel_type->VersionLessThan(stored.version(), parcel.version())) {
    batch.Put(ParcelKey(parcel.type(), parcel.key()),
              parcel.SerializeAsString());
    announce = true;
  }
  if (!CommitLocked(&batch, changes)) return false;
  if (announce && changes != nullptr) changes->AddParcel(parcel);
  return true;
}

// --- Manifest migration ------------------------------------------------------

void Storage::MigrateResourceParcel(Parcel* parcel,
                                    const std::string& record_key,
                                    db::WriteBatch* batch) {
  // The data is the manifest as array text and is replaced by its binary form under the same
  // record key. Partial parsing lets a manifest with unset required fields through. This must not
  // run on a parcel already rewritten: its data would be read as text again, and a parcel that
  // fails this is deleted.
  ElementResourceManifest manifest;
  if (!manifest.ParsePartialFromPbLiteString(parcel->data())) {
    LOG(ERROR) << "Failed to deserialize resource manifest parcel ("
               << record_key << ") when migrating; deleting parcel";
    batch->Delete(record_key);
    return;
  }
  parcel->set_data(manifest.SerializePartialAsString());
  batch->Put(record_key, parcel->SerializeAsString());
}

bool Storage::MigrateResourceParcels() {
  Changes changes(Changes::Source::CLIENT);
  db::WriteBatch batch;
  const Parcel_Type kManifest = Parcel::ELEMENT_RESOURCE_MANIFEST;
  std::vector<std::pair<std::string, Parcel>> records;
  {
    // A failed read must not pass for "nothing to migrate": the caller then
    // marks the migration done.
    MutexLock lock(&mutex_);
    if (!ScanParcelRecords(ParcelPendingKey(kManifest, ""), &records) ||
        !ScanParcelRecords(ParcelKey(kManifest, ""), &records)) {
      return false;
    }
  }
  for (auto& [key, parcel] : records) {
    MigrateResourceParcel(&parcel, key, &batch);
  }
  MutexLock lock(&mutex_);
  return CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), &changes);
}

// --- Thumbnails ----------------------------------------------------------------

void Storage::EnableThumbnailParcels() {
  MutexLock lock(&mutex_);
  thumbnail_parcels_enabled_ = true;
}

bool Storage::ThumbnailParcelsEnabled() { return thumbnail_parcels_enabled_; }

bool Storage::ShouldRequestThumbnailParcelsOnUpdate() {
  return network_delegate_ == nullptr ||
         network_delegate_->ShouldRequestThumbnailParcelsOnUpdate();
}

bool Storage::DownloadAllParcels(Changes* changes) {
  MutexLock lock(&mutex_);
  WriteState scope(this);
  db::WriteBatch batch;
  std::unique_ptr<Type> type = Type::Get(proto::id::DOCUMENT);
  // One object serves the whole scan: ParseFromArray clears it before filling it, so no field
  // carries over from the document before.
  std::unique_ptr<Object> document(type->CreateObject());
  const db::Status status = ScanPrefix(
      db_, ObjectKey(proto::id::DOCUMENT, ""), /*fill_cache=*/false,
      [&](const db::Slice& key, const db::Slice& value) {
        if (!document->ParseFromArray(value.data(),
                                      static_cast<int>(value.size()))) {
          ReportUnparsable(key.ToString(), "object");
          return true;
        }
        // What the documents add gathers in one batch, committed after the scan; a failed scan
        // commits none of it.
        type->UpdateParcels(&batch, this, *document, /*remove=*/false, changes);
        return true;
      });
  if (!status.ok()) {
    LOG(ERROR) << "DB scan of documents failed: " << status.ToString();
    return false;
  }
  return CommitLocked(&batch, changes);
}

}  // namespace syncer
