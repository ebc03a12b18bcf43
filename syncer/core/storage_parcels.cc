// Storage: parcel records. Requests, arrival and finalizing come with the
// network apply; this file holds the keys and the release that every writer
// performs before its batch.

#include <memory>
#include <vector>

#include "syncer.pb.h"
#include "syncer/core/log.h"
#include "syncer/core/parcel_type.h"
#include "syncer/core/scan.h"
#include "syncer/core/storage.h"

namespace syncer {
namespace {

constexpr char kParcelDataPrefix[] = "parcel/data/";
constexpr char kParcelPendingPrefix[] = "parcel/pending/";
constexpr char kParcelDownloadPrefix[] = "parcel/download/";

std::string ParcelRecordKey(const char* prefix, Parcel_Type type,
                            const std::string& key) {
  // The type becomes one capital letter, so 25 gives 'Z' and 26 would run past the alphabet. Type
  // 2 with key "k" under the data prefix gives "parcel/data/C/k".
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

std::string ParcelDownloadKey(Parcel_Type type, const std::string& key,
                              const std::string& version) {
  std::string out = ParcelRecordKey(kParcelDownloadPrefix, type, key);
  // Without a key the result is the prefix of the whole type, and the version is ignored. With key
  // "k" and no version it is "parcel/download/A/k/" for type 0; the closing slash keeps a scan for
  // "k" from also matching "k2".
  if (key.empty()) return out;
  out += '/';
  out += version;
  return out;
}

// Only notes the parcel in the open write scope. The records go when DeleteParcels runs, which
// must happen before the batch is committed.
void Storage::ReleaseParcel(Parcel_Type type, const std::string& key,
                            Changes*) {
  CHECK(write_state_ != nullptr);
  write_state_->AddParcelToRelease(type, key);
}

bool Storage::DeleteParcels(db::WriteBatch* batch, Changes*) {
  CHECK(write_state_ != nullptr);
  std::set<std::pair<Parcel_Type, std::string>> released;
  // This empties the scope's set, so a later call in the same write handles only parcels released
  // since.
  write_state_->GetParcelsToRelease(&released);
  // Deletions gather in a batch of their own, so a failed scan for one parcel leaves the caller's
  // batch without the deletions of the others.
  db::WriteBatch deletions;
  for (const auto& [type, key] : released) {
    deletions.Delete(ParcelKey(type, key));
    if (!DeleteParcelDownloads(&deletions, type, key, "")) return false;
  }
  batch->Append(deletions);
  return true;
}

bool Storage::DeleteParcelDownloads(db::WriteBatch* batch, Parcel_Type type,
                                    const std::string& key,
                                    const std::string& version) {
  std::unique_ptr<ParcelType> parcel_type = ParcelType::Get(type);
  // Comparing versions needs the parcel type's own ordering. Without it, a versioned call deletes
  // nothing and still succeeds, while a call with no version needs no comparison and goes on.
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
            // The stored request is newer than the given version, so it stays and the scan moves
            // on. If versions order as 3, 5, 7, a call with 5 deletes 3 and 5 and keeps 7.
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
  // Reached only after a complete scan, so the caller gets the full set of deletions or none.
  batch->Append(deletions);
  return true;
}

}  // namespace syncer
