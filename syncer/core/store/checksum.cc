/*
 * Stores per-object checksums and per-root flags, receipts and markers as database records, and
 * builds sync requests from them. Update and Tombstone stage record changes in the caller's batch;
 * the request builders later read the root records back and attach their receipts, which
 * UpdateGroupMarkers saves from server data. Two in-memory sets sit beside the records: safe_
 * mirrors the safe markers, and ignored_ holds roots that EnumerateRootChecksums leaves out.
 * Initialize has to run before RootIdSafeToOpen can answer from markers written earlier.
 */
#include "syncer/core/store/checksum.h"

#include <google/protobuf/text_format.h>

#include <memory>
#include <vector>

#include "api.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/network_delegate.h"
#include "syncer/core/store/pending_writes.h"
#include "syncer/core/store/type.h"
#include "syncer/db/scan.h"

namespace syncer {
namespace {

// These strings are part of the stored keys, so changing one makes existing records unreachable.
// No prefix may begin another, or a scan of the shorter one would also return the other's records.
constexpr char kObjectPrefix[] = "checksum/object/";
constexpr char kRootPrefix[] = "checksum/root/";
constexpr char kFreshPrefix[] = "checksum/fresh/";
constexpr char kSafePrefix[] = "checksum/safe/";
constexpr char kOpenedPrefix[] = "checksum/opened/";

// Cell sections live inside cell chunks and have no records of their own.
bool IsCellSectionId(const std::string& id) {
  // The temporary form needs at least two characters after its seven-character prefix: "temp:s:ab"
  // has 9 and matches, "temp:s:a" has 8 and does not.
  return id.starts_with("s:") || (id.size() >= 9 && id.starts_with("temp:s:"));
}

// The key must be at least prefix_size long, since the subtraction is unsigned. With
// "checksum/root/abc" and a prefix size of 14 the result is "abc".
std::string Suffix(const db::Slice& key, size_t prefix_size) {
  return std::string(key.data() + prefix_size, key.size() - prefix_size);
}

std::string OneLine(const ChecksumValue& value) {
  std::string text;
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  printer.PrintToString(value, &text);
  return text;
}

// Returns true for an ok status, so a caller can hand the result straight back as its own success
// value.
bool LogScanFailure(const db::Status& status, const char* what) {
  if (status.ok()) return true;
  LOG(ERROR) << "DB scan of " << what << " failed: " << status.ToString();
  return false;
}

// Every id under `prefix`, read on one snapshot.
bool CollectIds(db::DB* db, const char* prefix, std::set<std::string>* ids) {
  // Ids are inserted as the scan meets them, so those read before a failure stay in the set even
  // though the result is false.
  const size_t prefix_size = strlen(prefix);
  return LogScanFailure(
      ScanPrefix(db, prefix, /*fill_cache=*/true,
                 [&](const db::Slice& key, const db::Slice&) {
                   ids->insert(Suffix(key, prefix_size));
                   return true;
                 }),
      prefix);
}

// The key's presence is the whole message and the value stays empty, so writing the same marker
// twice changes nothing.
bool WriteMarker(db::DB* db, const std::string& key) {
  return db->Put(db::WriteOptions(), key, db::Slice()).ok();
}

}  // namespace

Checksum::Checksum(db::DB* db) : db_(db) {}

Checksum::~Checksum() = default;

// The pointer may stay null, in which case parse errors are logged but not counted. It is read
// without a lock, so set it before other threads use this object.
void Checksum::SetNetworkDelegate(NetworkDelegate* delegate) {
  network_delegate_ = delegate;
}

// True also covers a damaged record, whose fields may be missing. Callers therefore test
// has_receipt() before they use a receipt.
bool Checksum::ReadValue(const db::Snapshot* snapshot, const std::string& key,
                         ChecksumValue* value) {
  return Lookup(snapshot, key, value) == Storage::ReadResult::kFound;
}

Storage::ReadResult Checksum::Lookup(const db::Snapshot* snapshot,
                                     const std::string& key,
                                     ChecksumValue* value) {
  std::string data;
  db::Status status;
  // The snapshot decides which state is seen: with one, the read goes to the database as of that
  // moment; without one, it goes through PendingWrites.
  if (snapshot != nullptr) {
    db::ReadOptions options;
    options.set_snapshot(snapshot);
    status = db_->Get(options, key, &data);
  } else {
    // Writers see what the group they stage wrote before.
    status = PendingWrites::Get(db_, key, &data);
  }
  if (status.IsNotFound()) return Storage::ReadResult::kAbsent;
  // A damaged record is reported as found with value left untouched, so Tombstone still deletes it
  // and Update can write a new one over it.
  if (status.IsCorruption()) {
    ReportUnparsable(key, status);
    return Storage::ReadResult::kFound;
  }
  if (!status.ok()) {
    LOG(ERROR) << "DB read error: " << status.ToString();
    return Storage::ReadResult::kFailed;
  }
  if (!value->ParseFromString(data)) ReportUnparsable(key, status);
  return Storage::ReadResult::kFound;
}

void Checksum::ReportUnparsable(const std::string& key,
                                const db::Status& status) {
  // An ok status means that the bytes were read but did not parse, so there is no reason to
  // append; a corruption status adds its own text.
  LOG(ERROR) << "Checksum record " << key << " does not parse"
             << (status.ok() ? "" : ": " + status.ToString());
  if (network_delegate_ != nullptr) {
    network_delegate_->RecordMetric("storage_parse_error",
                                    {{"kind", "checksum"}});
  }
}

// Ids read before a scan failure are still added, so a false result can leave safe_ partly filled.
bool Checksum::Initialize() {
  std::set<std::string> ids;
  const bool ok = CollectIds(db_, kSafePrefix, &ids);
  AddSafeRootIds(ids);
  return ok;
}

// Nothing is stored until the caller commits the batch. The object's record is replaced outright,
// while the root's record is rebuilt from the object, if it is the root itself, and from what was
// stored for the root before.
void Checksum::Update(db::WriteBatch* batch, const Type& type,
                      const Object& object, Source_Type source) {
  const std::string id = type.id(object);
  const std::string root_id = type.root_id(object);
  const int64_t sequence = type.sequence(object);
  const uint64_t part_checksum = type.part_checksum(object);
  CHECK(!ID::IsTempId(id));
  CHECK(!id.empty());
  CHECK(!root_id.empty());
  CHECK(sequence != 0);
  CHECK(Source_Type_IsValid(source));

  // A zero checksum is expected only for antimatter sections. For other objects it is logged, yet
  // the record is still written with it.
  if (part_checksum == 0) {
    const bool antimatter = type.code() == proto::id::SECTION &&
                            static_cast<const Section&>(object)
                                .is_antimatter_section();
    if (!antimatter) LOG(ERROR) << "part_checksum for " << id << " is zero";
  }

  ChecksumValue object_value;
  object_value.set_hash(part_checksum);
  object_value.set_source(source);
  batch->Put(kObjectPrefix + id, object_value.SerializeAsString());

  ChecksumValue root_value;
  // Only the root object itself can tell whether the root is deleted or a guest; a section of the
  // root says nothing about either.
  if (id == root_id) {
    if (type.deleted(object)) root_value.set_deleted(true);
    if (type.is_guest(object)) root_value.set_is_guest(true);
  }
  ChecksumValue stored;
  // Reading without a snapshot matters when one group holds several objects of the same root: each
  // must build on the root record staged by the one before it, not on the older committed one.
  if (ReadValue(nullptr, kRootPrefix + root_id, &stored)) {
    // A deleted root stays deleted when one of its other objects is stored. When the root itself
    // is stored, its own state decides, so a root that is no longer deleted loses the flag here.
    if (id != root_id && stored.deleted()) root_value.set_deleted(true);
    // An invalidated object makes its root's next requests go without a
    // receipt.
    if (part_checksum != Type::kInvalidChecksum && stored.has_receipt()) {
      *root_value.mutable_receipt() = stored.receipt();
    }
  }
  batch->Put(kRootPrefix + root_id, root_value.SerializeAsString());
  // MarkAllRootIdsSafeToOpen later collects this marker and replaces it with a safe one.
  batch->Put(kFreshPrefix + root_id, db::Slice());
}

// Only the object's own record goes; the root's record and markers stay. On kFailed nothing is
// added to the batch, and the caller has to decide what to do.
Storage::ReadResult Checksum::Tombstone(db::WriteBatch* batch,
                                       const Type& type,
                                       const Object& object) {
  const std::string id = type.id(object);
  const std::string root_id = type.root_id(object);
  CHECK(!ID::IsTempId(id));
  CHECK(!id.empty());
  CHECK(!root_id.empty());
  ChecksumValue stored;
  const Storage::ReadResult read =
      Lookup(nullptr, kObjectPrefix + id, &stored);
  if (read == Storage::ReadResult::kFound) batch->Delete(kObjectPrefix + id);
  return read;
}

// Returns a copy so that the lock is released before the caller starts its scan.
std::set<std::string> Checksum::IgnoredIds() {
  MutexLock lock(&ignored_mu_);
  return ignored_;
}

bool Checksum::EnumerateRootChecksums(const RootCallback& callback) {
  // The set is copied once, so an id ignored or accepted while the scan runs has no effect on this
  // enumeration.
  const std::set<std::string> ignored = IgnoredIds();
  const size_t prefix_size = strlen(kRootPrefix);
  // One message is reused for every record, so the reference given to the callback holds its
  // contents only during that call. A callback that needs them later must copy them.
  ChecksumValue value;
  return LogScanFailure(
      ScanPrefix(db_, kRootPrefix, /*fill_cache=*/true,
                 [&](const db::Slice& key, const db::Slice& data) {
                   value.Clear();
                   if (!value.ParseFromArray(data.data(),
                                             static_cast<int>(data.size()))) {
                     LOG(ERROR) << "Checksum record " << key.ToString()
                                << " does not parse";
                   }
                   const std::string root_id = Suffix(key, prefix_size);
                   if (!value.is_guest() && ignored.count(root_id) == 0) {
                     callback(root_id, value);
                   }
                   return true;
                 }),
      "root checksums");
}

// A root without a receipt is still listed by id alone, so the request names each root that the
// enumeration yields.
bool Checksum::GetChecksumFilterRequest(proto::api::ChecksumRequest* request) {
  request->set_use_receipt(true);
  request->set_eliminate_checksums(true);
  return EnumerateRootChecksums(
      [request](const std::string& root_id, const ChecksumValue& value) {
        proto::api::RootData* root = request->add_root_data();
        root->set_root_id(root_id);
        if (value.has_receipt()) *root->mutable_receipt() = value.receipt();
      });
}

// Covers just the roots named in the response, and unlike the filter request it leaves out neither
// guest nor ignored ones. All records are read on one snapshot, so the receipts belong to the same
// moment.
bool Checksum::GetChecksumRequest(proto::api::ChecksumRequest* request,
                                  const proto::api::SyncerResponse& response) {
  request->set_use_receipt(true);
  request->set_eliminate_checksums(true);
  ScopedSnapshot snapshot(db_);
  bool ok = true;
  for (const std::string& root_id : response.root_ids_to_sync()) {
    // The entry is added before the read, so a root with no record, or one whose read fails, is
    // still requested, only without a receipt.
    proto::api::RootData* root = request->add_root_data();
    root->set_root_id(root_id);
    ChecksumValue value;
    db::ReadOptions options;
    options.set_snapshot(snapshot.get());
    std::string data;
    const db::Status status = db_->Get(options, kRootPrefix + root_id, &data);
    if (!status.ok()) {
      // Absence is normal for a root that has no record yet. Other errors make the result false,
      // but the loop goes on to the remaining roots.
      if (!status.IsNotFound()) {
        LOG(ERROR) << "DB read error: " << status.ToString();
        ok = false;
      }
      continue;
    }
    value.ParseFromString(data);
    if (value.has_receipt()) *root->mutable_receipt() = value.receipt();
  }
  return ok;
}

// The id is looked up as a root id. When no root record exists under it, the request simply
// carries no receipt.
void Checksum::GetLoadObjectRequest(const std::string& id,
                                    proto::api::ObjectRequest* request) {
  request->set_id(id);
  request->set_use_receipt(true);
  request->set_eliminate_checksums(true);
  ChecksumValue value;
  if (ReadValue(nullptr, kRootPrefix + id, &value) && value.has_receipt()) {
    *request->mutable_receipt() = value.receipt();
  }
}

// Leaves the receipt in root as it was when none is stored.
void Checksum::GetReceiptForRoot(const std::string& root_id, Root* root) {
  ChecksumValue value;
  if (ReadValue(nullptr, kRootPrefix + root_id, &value) && value.has_receipt()) {
    *root->mutable_receipt() = value.receipt();
  }
}

// Rewrites the record with its other fields kept, so the deleted and guest flags survive. Without
// a stored receipt there is no write at all.
void Checksum::ClearReceipt(const std::string& root_id, Changes* changes) {
  ChecksumValue value;
  if (!ReadValue(nullptr, kRootPrefix + root_id, &value) ||
      !value.has_receipt()) {
    return;
  }
  value.clear_receipt();
  db::WriteBatch batch;
  batch.Put(kRootPrefix + root_id, value.SerializeAsString());
  Storage::CheckWriteStatus(db_->Write(db::WriteOptions(), &batch), changes,
                            network_delegate_);
}

// The scan only collects rewritten records; they go out in one batch after it ends. A failed scan
// therefore changes nothing, rather than clearing the receipts of some roots.
bool Checksum::ClearAllReceipts(Changes* changes) {
  db::WriteBatch batch;
  ChecksumValue value;
  const bool read = LogScanFailure(
      ScanPrefix(db_, kRootPrefix, /*fill_cache=*/false,
                 [&](const db::Slice& key, const db::Slice& data) {
                   value.Clear();
                   // What does not parse is written again without it.
                   value.ParseFromArray(data.data(),
                                        static_cast<int>(data.size()));
                   if (value.has_receipt()) {
                     value.clear_receipt();
                     batch.Put(key, value.SerializeAsString());
                   }
                   return true;
                 }),
      "root checksums");
  if (!read) return false;
  return Storage::CheckWriteStatus(db_->Write(db::WriteOptions(), &batch),
                                   changes, network_delegate_);
}

// Stores the receipt from root_data and keeps the record's other fields. Data without a receipt
// counts as success and leaves a stored one in place; a root without a record gets a new one that
// holds only the receipt.
bool Checksum::UpdateGroupMarkers(const proto::api::RootData& root_data,
                                  Changes* changes) {
  if (!root_data.has_receipt()) return true;
  const std::string key = kRootPrefix + root_data.root_id();
  ChecksumValue value;
  db::ReadOptions options;
  std::string data;
  const db::Status read = db_->Get(options, key, &data);
  if (read.ok()) {
    value.ParseFromString(data);
  } else if (!read.IsNotFound()) {
    // Writing now would drop the root's flags.
    LOG(ERROR) << "DB read error: " << read.ToString();
    return false;
  }
  *value.mutable_receipt() = root_data.receipt();
  db::WriteBatch batch;
  batch.Put(key, value.SerializeAsString());
  return Storage::CheckWriteStatus(db_->Write(db::WriteOptions(), &batch),
                                   changes, network_delegate_);
}

// The set lives in memory only, so a new Checksum starts with no ignored roots. Repeated ids do no
// harm, nor does accepting an id that was not ignored.
void Checksum::IgnoreIds(
    const google::protobuf::RepeatedPtrField<std::string>& ids) {
  MutexLock lock(&ignored_mu_);
  ignored_.insert(ids.begin(), ids.end());
}

void Checksum::AcceptIds(
    const google::protobuf::RepeatedPtrField<std::string>& ids) {
  MutexLock lock(&ignored_mu_);
  for (const std::string& id : ids) ignored_.erase(id);
}

// Answers from memory alone, so a marker in the database counts only after Initialize or one of
// the marking methods has added its id to safe_.
bool Checksum::RootIdSafeToOpen(const std::string& root_id) {
  MutexLock lock(&safe_mu_);
  return safe_.count(root_id) > 0;
}

void Checksum::AddSafeRootIds(const std::set<std::string>& ids) {
  MutexLock lock(&safe_mu_);
  safe_.insert(ids.begin(), ids.end());
}

// The marker is written before the id joins the set, so a failed write never leaves a root that
// looks safe now but not after a restart. Two threads may both pass the check and write; the
// result is the same.
bool Checksum::MarkRootIdSafeToOpen(const std::string& root_id) {
  CHECK(!ID::IsTempId(root_id));
  if (RootIdSafeToOpen(root_id)) return true;
  if (!WriteMarker(db_, kSafePrefix + root_id)) return false;
  AddSafeRootIds({root_id});
  return true;
}

void Checksum::MarkRootIdSafeToOpen(const std::string& root_id,
                                    db::WriteBatch* batch,
                                    Storage::WriteState* scope) {
  CHECK(!ID::IsTempId(root_id));
  batch->Put(kSafePrefix + root_id, db::Slice());
  // Without a scope the id counts as safe before the caller has written the batch, so such a
  // caller must make sure that the batch does get written.
  if (scope == nullptr) {
    AddSafeRootIds({root_id});
    return;
  }
  // The callback holds a copy of root_id but a bare pointer to this object, which must therefore
  // still exist when the scope commits.
  scope->AfterCommit([this, root_id] { AddSafeRootIds({root_id}); });
}

// Turns each fresh marker into a safe one. With no fresh markers it succeeds without writing.
bool Checksum::MarkAllRootIdsSafeToOpen(Changes* changes) {
  std::set<std::string> fresh;
  if (!CollectIds(db_, kFreshPrefix, &fresh)) return false;
  if (fresh.empty()) return true;
  db::WriteBatch batch;
  for (const std::string& id : fresh) {
    // Both changes share one batch, so that a root does not lose its fresh marker without gaining
    // the safe one.
    batch.Delete(kFreshPrefix + id);
    batch.Put(kSafePrefix + id, db::Slice());
  }
  if (!Storage::CheckWriteStatus(db_->Write(db::WriteOptions(), &batch),
                                 changes, network_delegate_)) {
    return false;
  }
  // Memory follows only after the write succeeded; on failure the fresh markers remain and a later
  // call can try again.
  AddSafeRootIds(fresh);
  return true;
}

// Reads the database on each call, as no set in memory mirrors these markers. A read error is
// logged and answers false, just like a root that was not opened.
bool Checksum::RootIdHasBeenOpened(const std::string& root_id) {
  std::string value;
  const db::Status status =
      db_->Get(db::ReadOptions(), kOpenedPrefix + root_id, &value);
  if (!status.ok() && !status.IsNotFound()) {
    LOG(ERROR) << "DB read error: " << status.ToString();
  }
  return status.ok();
}

bool Checksum::MarkRootIdOpened(const std::string& root_id) {
  return WriteMarker(db_, kOpenedPrefix + root_id);
}

// Ids without a record get no entry in the map, so a caller can tell a missing record from a
// stored checksum of zero. After a read error the other ids are still looked up.
bool Checksum::GetPartChecksums(
    const google::protobuf::RepeatedPtrField<std::string>& ids,
    std::map<std::string, uint64_t>* checksums) {
  ScopedSnapshot snapshot(db_);
  bool ok = true;
  for (const std::string& id : ids) {
    if (IsCellSectionId(id)) continue;
    db::ReadOptions options;
    options.set_snapshot(snapshot.get());
    std::string data;
    const db::Status status = db_->Get(options, kObjectPrefix + id, &data);
    if (!status.ok()) {
      if (!status.IsNotFound()) {
        LOG(ERROR) << "DB read error: " << status.ToString();
        ok = false;
      }
      continue;
    }
    ChecksumValue value;
    value.ParseFromString(data);
    (*checksums)[id] = value.hash();
  }
  return ok;
}

// Reads on a snapshot and so bypasses PendingWrites: the answer reflects the database, not a group
// that is still being staged.
bool Checksum::GetChecksumValue(const std::string& id, ChecksumValue* value) {
  if (IsCellSectionId(id)) return false;
  ScopedSnapshot snapshot(db_);
  return ReadValue(snapshot.get(), kObjectPrefix + id, value);
}

// Works in two passes: the first computes a checksum for each object, the second strikes off each
// stored record that has a counterpart. With computed a=5, b=7 and stored a=5, c=9, record c is
// extra and b is left over as missing, which makes two errors and a false result.
bool Checksum::Verify(Storage* storage, const std::string& prefix) {
  std::map<std::string, ChecksumValue> computed;
  const bool read_all = storage->ReadAll(
      [&computed](const Type& type, const db::Slice& id_slice,
                  const Object& object) {
        const std::string id = id_slice.ToString();
        // Update refuses temporary ids, so these objects have no record to compare.
        if (ID::IsTempId(id)) return;
        const proto::id::Type id_type = ID::Type(id);
        if (id_type == proto::id::FOLDER_WORKGROUP ||
            id_type == proto::id::ELEMENT_CONFIG) {
          return;
        }
        const uint64_t part_checksum = type.part_checksum(object);
        // Cell sections have no records of their own, so adding them here would report each one as
        // missing. They still go through the zero check below.
        if (id_type != proto::id::CELL_SECTION) {
          computed[id].set_hash(part_checksum);
          if (computed.size() % 100000 == 0) {
            LOG(INFO) << "Read " << computed.size() << " objects...";
          }
        }
        const bool antimatter = type.code() == proto::id::SECTION &&
                                static_cast<const Section&>(object)
                                    .is_antimatter_section();
        // This is only logged and does not count towards the errors that decide the result.
        if (part_checksum == 0 && !antimatter) {
          LOG(ERROR) << "Part checksum is 0 for " << id;
        }
      },
      prefix);
  LOG(INFO) << "Read " << computed.size() << " total objects";

  // An incomplete first pass counts as an error, so the result cannot be true when some objects
  // were not read.
  int errors = read_all ? 0 : 1;
  int examined = 0;
  const size_t prefix_size = strlen(kObjectPrefix);
  const db::Status status = ScanPrefix(
      db_, kObjectPrefix + prefix, /*fill_cache=*/false,
      [&](const db::Slice& key, const db::Slice& data) {
        ++examined;
        const std::string id = Suffix(key, prefix_size);
        ChecksumValue stored;
        stored.ParseFromArray(data.data(), static_cast<int>(data.size()));
        auto it = computed.find(id);
        if (it == computed.end()) {
          LOG(WARN) << "Extra part checksum in storage with none computed for "
                    << id << " " << OneLine(stored);
          ++errors;
          return true;
        }
        if (stored.hash() != it->second.hash() ||
            stored.sequence() != it->second.sequence()) {
          LOG(WARN) << "Mismatched part checksum for " << id << ": computed "
                    << OneLine(it->second) << " but found " << OneLine(stored)
                    << " in storage";
          ++errors;
        }
        // The entry is removed after a mismatch too, so that the same id is not counted again as
        // missing.
        computed.erase(it);
        return true;
      });
  if (!LogScanFailure(status, "part checksums")) ++errors;
  // What remains was computed from an object but had no stored record. If the scan above failed
  // part way, records it did not reach show up here as well.
  for (const auto& [id, value] : computed) {
    LOG(WARN) << "Missing part checksum for " << id << ", computed "
              << OneLine(value);
    ++errors;
  }
  LOG(INFO) << "Examined " << examined << " part checksums";
  return errors == 0;
}

}  // namespace syncer
