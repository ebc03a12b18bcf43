// Storage: local document snapshots. Each snapshot is its own record; a
// metadata record per snapshot, keyed by save time, orders all documents'
// snapshots for eviction (oldest first), and a total record keeps the bytes
// stored. Reading the total, evicting and writing happen in one hold of
// mutex_, so concurrent saves cannot both count from the same total.

#include <algorithm>
#include <charconv>
#include <map>
#include <string>

#include "syncer.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/network_delegate.h"
#include "syncer/core/store/storage.h"
#include "syncer/db/scan.h"

namespace syncer {
namespace {

// "local-document-snapshots/" + document id + "/" + time.
constexpr char kSnapshotPrefix[] = "local-document-snapshots/";
// "local-document-snapshots-metadata/" + time + document id: time order, and
// unique when two documents save in the same microsecond.
constexpr char kMetadataPrefix[] = "local-document-snapshots-metadata/";
// Neither this key nor a metadata key starts with kSnapshotPrefix: where that has "/" after
// "snapshots", they have "-". A scan of the snapshot prefix therefore meets snapshot records
// alone.
constexpr char kTotalKey[] = "local-document-snapshots-storage-size/";
// The fixed width of an encoded time; PrintableMetadataKey relies on it to find where the document
// id starts.
constexpr size_t kTimeSize = 8;

// Ascending encoding: an earlier time gives a key that sorts first. The eviction order and the
// order of a document's listing both rest on this.
std::string TimeKey(int64_t usec) {
  return Index::LexicographicInteger(usec, /*descending=*/false);
}

// Must pass the same direction flag as TimeKey, or times read back from keys would not be the
// times saved.
int64_t KeyTime(const db::Slice& text) {
  return Index::InverseLexicographicInteger(text.ToString(),
                                            /*descending=*/false);
}

std::string SnapshotKey(const std::string& document_id, int64_t usec) {
  return kSnapshotPrefix + document_id + "/" + TimeKey(usec);
}

// The id follows the time without a separator because the time has a fixed width. Snapshots of one
// microsecond sort by document id.
std::string MetadataKey(int64_t usec, const std::string& document_id) {
  return kMetadataPrefix + TimeKey(usec) + document_id;
}

// A metadata key for logs: its time in decimal instead of 8 raw bytes.
std::string PrintableMetadataKey(const db::Slice& key) {
  const size_t prefix = sizeof(kMetadataPrefix) - 1;
  // A key too short to hold a time gives the bare prefix; without this check the size_t
  // subtraction below would wrap.
  if (key.size() < prefix + kTimeSize) return kMetadataPrefix;
  return kMetadataPrefix +
         std::to_string(KeyTime(db::Slice(key.data() + prefix, kTimeSize))) +
         "/" +
         std::string(key.data() + prefix + kTimeSize,
                     key.size() - prefix - kTimeSize);
}

// Holds the full record key and its size, so eviction can delete a snapshot and adjust the total
// without reading the snapshot itself.
std::string SerializedLocalDocumentSnapshotMetadata(const std::string& key,
                                                    uint64_t size) {
  LocalDocumentSnapshotMetadata metadata;
  metadata.set_snapshot_key(key);
  metadata.set_snapshot_size(static_cast<int64_t>(size));
  return metadata.SerializeAsString();
}

// The metadata of one snapshot; false when it does not parse or names a
// record that is no snapshot (which eviction must never delete).
bool ParseMetadata(const db::Slice& value,
                   LocalDocumentSnapshotMetadata* metadata) {
  return metadata->ParseFromArray(value.data(),
                                  static_cast<int>(value.size())) &&
         metadata->snapshot_key().starts_with(kSnapshotPrefix);
}

bool ScanSucceeded(const db::Status& status, const char* what) {
  if (status.ok()) return true;
  LOG(ERROR) << "DB scan of " << what << " failed: " << status.ToString();
  return false;
}

// A document id that keys its snapshots unambiguously.
bool IsSnapshotDocumentId(const std::string& document_id) {
  // With a "/" in it, "abc/def" would put its records under the prefix of document "abc", and
  // listing "abc" would return them too.
  return !document_id.empty() &&
         document_id.find('/') == std::string::npos;
}

// Metrics are optional: with no delegate set, the call does nothing.
void RecordMetric(NetworkDelegate* delegate, const std::string& name,
                  const std::map<std::string, std::string>& args) {
  if (delegate != nullptr) delegate->RecordMetric(name, args);
}

void ReportSnapshotTooBig(NetworkDelegate* delegate,
                          const std::string& snapshot_ms, uint64_t size,
                          uint64_t capacity) {
  LOG(WARN) << "Did not save local document snapshot since snapshot size ("
            << size << ") is greater than storage capacity (" << capacity
            << ").";
  RecordMetric(delegate, "local_document_snapshot_save_error",
               {{"error", "snapshot too big"},
                {"snapshot_ms", snapshot_ms},
                {"snapshot_size", std::to_string(size)},
                {"storage_capacity", std::to_string(capacity)}});
}

// The key of a new snapshot of the document saved at *usec. One snapshot per
// document and microsecond: a save in the same microsecond as the last one
// takes the next free one (and moves *usec to it). False on a failed read.
bool FreeSnapshotKey(db::DB* db, const std::string& document_id, int64_t* usec,
                     std::string* key) {
  *key = SnapshotKey(document_id, *usec);
  // Ends at the first time with no record. If the document has records at t and t+1, the third
  // save at t gets t+2.
  for (;;) {
    std::string ignored;
    // Looks in the database, not in the batch being built. A record that the batch is about to
    // evict still occupies its key, so the new snapshot does not land on a key queued for
    // deletion.
    const db::Status status = db->Get(db::ReadOptions(), *key, &ignored);
    if (status.IsNotFound()) return true;
    if (!status.ok()) {
      LOG(ERROR) << "DB read error: " << status.ToString();
      return false;
    }
    *key = SnapshotKey(document_id, ++*usec);
  }
}

}  // namespace

// Refuses bad ids and oversized snapshots before taking the lock, then loads the total, evicts if
// needed, picks a free key and writes everything in one batch. Returns true only once that write
// has succeeded. snapshot_ms goes into metrics and is not stored.
bool Storage::SaveLocalDocumentSnapshot(const std::string& document_id,
                                        const LocalDocumentSnapshot& snapshot,
                                        const std::string& snapshot_ms,
                                        Changes* changes) {
  if (!IsSnapshotDocumentId(document_id)) {
    LOG(ERROR) << "Refusing local document snapshot of '" << document_id
               << "'";
    return false;
  }
  const std::string value = snapshot.SerializeAsString();
  const uint64_t size = value.size();
  const uint64_t capacity = local_document_snapshot_capacity_;
  // A snapshot of exactly the capacity is allowed. Anything larger could not fit even after every
  // other snapshot was evicted, so it is turned away before eviction is considered.
  if (size > capacity) {
    ReportSnapshotTooBig(network_delegate_, snapshot_ms, size, capacity);
    return false;
  }

  MutexLock lock(&mutex_);
  uint64_t total = 0;
  // When the total is missing this call writes rebuilt metadata to the database by itself, ahead
  // of the batch below. That has to come first, because the eviction scan reads metadata from the
  // database.
  if (!LoadLocalDocumentSnapshotTotal(document_id, snapshot_ms, size, &total,
                                      changes)) {
    return false;
  }
  // Evictions, the new record, its metadata and the total share this batch, so they take effect
  // together or not at all. Splitting it could leave a total that disagrees with the records.
  db::WriteBatch batch;
  // Counts the new snapshot before eviction, so that eviction makes room for it as well.
  const uint64_t before_clean = total + size;
  uint64_t new_total = before_clean;
  if (new_total > capacity &&
      !CleanLocalDocumentSnapshotStorage(&batch, &new_total)) {
    return false;
  }
  int64_t usec = clock_->NowMicros();
  std::string key;
  if (!FreeSnapshotKey(db_, document_id, &usec, &key)) return false;
  batch.Put(key, value);
  // Uses usec after FreeSnapshotKey may have raised it, so the metadata and the record carry the
  // same time.
  batch.Put(MetadataKey(usec, document_id),
            SerializedLocalDocumentSnapshotMetadata(key, size));
  batch.Put(kTotalKey, std::to_string(new_total));
  if (!CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes)) {
    return false;
  }
  // The two differ only when eviction took bytes off. Both metrics wait until after the write, so
  // a failed save reports neither an eviction nor a save.
  if (new_total != before_clean) {
    RecordMetric(network_delegate_, "local_document_snapshot_save_info",
                 {{"info", "storage clean"},
                  {"from_size", std::to_string(before_clean)},
                  {"to_size", std::to_string(new_total)},
                  {"snapshot_ms", snapshot_ms}});
  }
  RecordMetric(network_delegate_, "local_document_snapshot_save_info",
               {{"info", "snapshot save"},
                {"document_id", document_id},
                {"snapshot_ms", snapshot_ms},
                {"snapshot_timestamp", std::to_string(usec)},
                {"snapshot_size", std::to_string(size)},
                {"storage_size", std::to_string(new_total)},
                {"storage_capacity", std::to_string(capacity)}});
  return true;
}

// Sets *total to the stored bytes without the new snapshot; the other arguments serve metrics and
// write reporting. A missing, empty or malformed record, or a failed read, leads to a recount
// instead of a failed save. Call with mutex_ held.
bool Storage::LoadLocalDocumentSnapshotTotal(const std::string& document_id,
                                             const std::string& snapshot_ms,
                                             uint64_t size, uint64_t* total,
                                             Changes* changes) {
  std::string text;
  const db::Status read = db_->Get(db::ReadOptions(), kTotalKey, &text);
  const char* end = text.data() + text.size();
  // The number must run to the end of the text: "90" is accepted, "90x" stops early and leads to a
  // recount.
  if (read.ok() && !text.empty() &&
      std::from_chars(text.data(), end, *total).ptr == end) {
    return true;
  }
  if (!read.ok() && !read.IsNotFound()) {
    LOG(ERROR) << "DB read error: " << read.ToString();
  }
  RecordMetric(network_delegate_, "local_document_snapshot_save_info",
               {{"info", "unable to get storage size. generating metadata."},
                {"document_id", document_id},
                {"snapshot_ms", snapshot_ms},
                {"snapshot_size", std::to_string(size)}});
  if (GenerateLocalDocumentSnapshotsMetadata(total, changes)) return true;
  LOG(ERROR) << "Error generating local document snapshots metadata.";
  RecordMetric(network_delegate_, "local_document_snapshot_save_error",
               {{"error", "unable to generate metadata"},
                {"snapshot_ms", snapshot_ms},
                {"storage_size", std::to_string(*total)}});
  return false;
}

// Appends to *out without clearing it, oldest first because the keys end in the time. A record
// that does not parse is reported and left out, and the rest are still returned. After a failed
// scan *out may hold part of the list.
bool Storage::GetLocalDocumentSnapshots(const std::string& document_id,
                                        LocalDocumentSnapshots* out) {
  // The closing "/" keeps out documents whose id merely begins with this one.
  const std::string prefix = kSnapshotPrefix + document_id + "/";
  const db::Status status = ScanPrefix(
      db_, prefix, /*fill_cache=*/false,
      [&](const db::Slice& key, const db::Slice& value) {
        LocalDocumentSnapshot* snapshot = out->add_snapshots();
        if (!snapshot->ParseFromArray(value.data(),
                                      static_cast<int>(value.size()))) {
          // The element was added before parsing, so it has to be taken off again, or the caller
          // would get an empty or half-read snapshot.
          out->mutable_snapshots()->RemoveLast();
          ReportUnparsable(document_id, "local document snapshot of");
          return true;
        }
        // Set after parsing, which clears the message first. The key is the source of the time,
        // whatever the stored message holds.
        snapshot->set_snapshot_time_usec(KeyTime(
            db::Slice(key.data() + prefix.size(), key.size() - prefix.size())));
        return true;
      });
  return ScanSucceeded(status, "local document snapshots");
}

// Finds the snapshots through their metadata and deletes both in one batch, along with the total.
// If the scan fails, nothing is deleted.
bool Storage::PurgeLocalDocumentSnapshots() {
  MutexLock lock(&mutex_);
  db::WriteBatch batch;
  const db::Status status = ScanPrefix(
      db_, kMetadataPrefix, /*fill_cache=*/false,
      [&](const db::Slice& key, const db::Slice& value) {
        LocalDocumentSnapshotMetadata metadata;
        if (ParseMetadata(value, &metadata)) {
          batch.Delete(metadata.snapshot_key());
        } else {
          // The entry itself is still deleted below; just the record it may name is left alone.
          ReportUnparsable(PrintableMetadataKey(key), "snapshot metadata");
        }
        batch.Delete(key);
        return true;
      });
  if (!ScanSucceeded(status, "local document snapshot metadata")) return false;
  // The next save counts again from the snapshot records that remain.
  batch.Delete(kTotalKey);
  return CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), nullptr);
}

// Recounts from the snapshot records, which are the source of truth, and writes fresh metadata and
// the total in one batch. Nothing is written unless both scans succeed, so a failure leaves the
// old metadata in place. Call with mutex_ held.
bool Storage::GenerateLocalDocumentSnapshotsMetadata(uint64_t* total,
                                                     Changes* changes) {
  *total = 0;
  db::WriteBatch batch;
  // Both scans read the same state of the database.
  ScopedSnapshot snapshot(db_);
  // Metadata left from before is replaced, so that no snapshot is listed
  // (and counted at eviction) twice.
  db::Status status = ScanPrefix(
      db_, snapshot.get(), kMetadataPrefix, /*fill_cache=*/false,
      [&](const db::Slice& key, const db::Slice&) {
        // These deletes are queued before the puts below. Batch operations apply in order, so an
        // entry whose key comes out the same again survives.
        batch.Delete(key);
        return true;
      });
  if (!ScanSucceeded(status, "local document snapshot metadata")) {
    return false;
  }
  const size_t prefix = sizeof(kSnapshotPrefix) - 1;
  status = ScanPrefix(
      db_, snapshot.get(), kSnapshotPrefix, /*fill_cache=*/false,
      [&](const db::Slice& key, const db::Slice& value) {
        const std::string rest(key.data() + prefix, key.size() - prefix);
        // The first "/" ends the id, since ids contain none. The raw time bytes after it may
        // happen to include one, so a search from the back could split in the wrong place.
        const size_t slash = rest.find('/');
        // A record without a time sorts first, so eviction still reaches it.
        const std::string document_id = rest.substr(0, slash);
        const int64_t time =
            slash == std::string::npos ? 0 : KeyTime(rest.substr(slash + 1));
        *total += value.size();
        batch.Put(MetadataKey(time, document_id),
                  SerializedLocalDocumentSnapshotMetadata(key.ToString(),
                                                          value.size()));
        return true;
      });
  if (!ScanSucceeded(status, "local document snapshots")) return false;
  batch.Put(kTotalKey, std::to_string(*total));
  return CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes);
}

// Walks metadata oldest first and queues deletions until *total fits. With 90 bytes stored in
// 30-byte snapshots, a new one of 25 and a capacity of 100, it starts at 115, drops one snapshot,
// reaches 85 and stops. The caller must hold mutex_ and write the batch.
bool Storage::CleanLocalDocumentSnapshotStorage(db::WriteBatch* batch,
                                                uint64_t* total) {
  const uint64_t capacity = local_document_snapshot_capacity_;
  const db::Status status = ScanPrefix(
      db_, kMetadataPrefix, /*fill_cache=*/false,
      [&](const db::Slice& key, const db::Slice& value) {
        LocalDocumentSnapshotMetadata metadata;
        if (!ParseMetadata(value, &metadata)) {
          ReportUnparsable(PrintableMetadataKey(key), "snapshot metadata");
          return true;
        }
        batch->Delete(metadata.snapshot_key());
        batch->Delete(key);
        // Stored sizes are not taken at face value: a negative one counts as 0, and one above the
        // remaining total brings it to 0 instead of wrapping the unsigned value.
        const uint64_t size =
            static_cast<uint64_t>(std::max<int64_t>(metadata.snapshot_size(), 0));
        *total -= std::min(size, *total);
        // Returning false ends the scan, so no snapshot is dropped once the total is at or below
        // capacity.
        return *total > capacity;
      });
  return ScanSucceeded(status, "local document snapshot metadata");
}

}  // namespace syncer
