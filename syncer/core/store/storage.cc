// Storage: construction, keys and reads. The write path is storage_write.cc,
// parcels are storage_parcels.cc.

#include "syncer/core/store/storage.h"

#include <charconv>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/reflection.h>

#include "fragments.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/network_delegate.h"
#include "syncer/core/store/pending_writes.h"
#include "syncer/core/store/read_stamp.h"
#include "syncer/core/store/type.h"
#include "syncer/db/scan.h"

namespace syncer {
namespace {

// Arrays rather than pointers, so that sizeof(prefix) - 1 is the length without the final NUL.
// IsNavigationId and ReadAll step past prefixes that way.
constexpr char kObjectPrefix[] = "object/";
constexpr char kTempIdPrefix[] = "tempid/";
constexpr char kSeenPrefix[] = "seen/";
constexpr char kChunkPrefix[] = "chunk/";
constexpr char kFragmentPrefix[] = "fragment/";
constexpr char kFragmentCollectionPrefix[] = "fragment_collection/";
// Unlike the prefixes above, this one begins an id and not a record key; ReadObject tests for it
// before it builds a key.
constexpr char kNavigationPrefix[] = "navigation:";

// The fragment collections every sync request names.
const std::set<std::string>& SyncerFragmentCollectionIds() {
  // Built at the first call and never freed, so no destructor runs at exit while another thread
  // may still be reading it.
  static const std::set<std::string>* const ids = new std::set<std::string>{
      "Thread/all", "Workgroup/thread/all", "Company/thread/all",
      "OrrimantleRecord/all"};
  return *ids;
}

bool IsNavigationId(const std::string& id) {
  // The id must be longer than the 11 characters of the prefix: "navigation:" alone does not
  // count.
  return id.size() > sizeof(kNavigationPrefix) - 1 &&
         id.starts_with(kNavigationPrefix);
}

}  // namespace

// To be asked before ObjectKey, which relies on the parts tested here. Scans pass an empty id to
// ask about the type alone.
bool ObjectHasKey(proto::id::Type type, const std::string& id) {
  switch (type) {
    case proto::id::ORRIMANTLE_RECORD:
    case proto::id::ORRIMANTLE_RECORD_VIEW:
      return true;
    case proto::id::ORRIMANTLE_RECORD_DESCRIBE_VIEW:
    case proto::id::ORRIMANTLE_RECORD_DESCRIBE_LAYOUTS_VIEW:
      // ObjectKey takes the second part of a describe view's id, so an id that splits into fewer
      // than two parts has no key.
      return id.empty() || ID::parseOZRDVId(id).size() >= 2;
    default:
      return type >= 0 && type < 62;
  }
}

std::atomic<int> leveldb_write_error_count{0};

// For a plain type with character X, the id "abc" gives "object/X/abc" and an empty id gives
// "object/X/", the prefix the scans use. The key must stay the same for a given type and id, or
// stored records are no longer found.
std::string ObjectKey(proto::id::Type type, const std::string& id) {
  std::string key = kObjectPrefix;
  switch (type) {
    case proto::id::ORRIMANTLE_RECORD_VIEW: {
      key += "ozr-v";
      const std::vector<std::string> parts =
          ID::parseOrrimantleRecordViewSyncerId(id);
      // With three or four parts the last one goes in front of the id, so views that share it lie
      // together. Any other count adds nothing and the key is "object/ozr-v/" plus the id.
      if (parts.size() == 3) key += "/" + parts[2];
      if (parts.size() == 4) key += "/" + parts[3];
      break;
    }
    case proto::id::ORRIMANTLE_RECORD:
      key += "ozr";
      break;
    case proto::id::ORRIMANTLE_RECORD_DESCRIBE_VIEW:
    case proto::id::ORRIMANTLE_RECORD_DESCRIBE_LAYOUTS_VIEW: {
      key += "ozrd-v";
      // With an empty id this is the prefix of every describe view.
      if (id.empty()) break;
      const std::vector<std::string> parts = ID::parseOZRDVId(id);
      // Holds for an id that passed ObjectHasKey, which asks for the same two parts; without them
      // parts[1] would read past the end.
      CHECK(parts.size() >= 2);
      key += "/" + parts[1];
      break;
    }
    default:
      key += ID::CharFromType(type);
      break;
  }
  // The slash ends the type part, so a scan of "object/ozr/" does not run into the views under
  // "object/ozr-v/".
  key += "/";
  key += id;
  return key;
}

// Takes the first slash, so the thread id itself must not contain one. For "T1/R2" the result is
// 2, which is also the length of the thread id.
int FindChunkSeparatorIndex(const db::Slice& rest) {
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '/') return static_cast<int>(i);
  }
  LOG(WARN) << "Failed to find separator index: " << rest.ToString();
  return 0;
}

Storage::Storage(db::DB* db, Checksum* checksum, LocalIndexes* local_indexes,
                 Presence* presence,
                 uint64_t local_document_snapshot_capacity,
                 const Clock* clock)
    : db_(db),
      checksum_(checksum),
      local_indexes_(local_indexes),
      presence_(presence),
      clock_(clock != nullptr ? clock : Clock::Wall()),
      local_document_snapshot_capacity_(local_document_snapshot_capacity) {}

Storage::~Storage() = default;

const std::string& Storage::user_id() const {
  return local_indexes_->user_id();
}

void Storage::SetNetworkDelegate(NetworkDelegate* delegate) {
  network_delegate_ = delegate;
}

// Changes nothing in the database; the caller decides whether to skip the record or use what
// parsed. `what` is both log text and the metric's kind, so pass a fixed name and never an id.
void Storage::ReportUnparsable(const std::string& key, const char* what) {
  LOG(ERROR) << "Stored " << what << " " << key << " does not parse";
  // Null until SetNetworkDelegate is called; until then the damage is only logged.
  if (network_delegate_ != nullptr) {
    network_delegate_->RecordMetric("storage_parse_error", {{"kind", what}});
  }
}

// Whether a partly parsed object carries the id its key `key` ends with.
static bool NamesObject(const Object& object, const std::string& key) {
  // Object stands for many message classes, so the id is looked up by reflection as field 1. A
  // class whose field 1 is not a single string never counts as named.
  const google::protobuf::FieldDescriptor* field =
      object.GetDescriptor()->FindFieldByNumber(1);
  if (field == nullptr || field->is_repeated() ||
      field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_STRING) {
    return false;
  }
  const std::string id = object.GetReflection()->GetString(object, field);
  // The slash before the id keeps a cut-off id from matching: for the key "object/X/abc" the id
  // "abc" matches, while "bc" ends the key too but follows an "a".
  return !id.empty() && key.size() > id.size() &&
         key.compare(key.size() - id.size(), id.size(), id) == 0 &&
         key[key.size() - id.size() - 1] == '/';
}

// Sets `*damaged` to true for corruption and otherwise leaves it alone, so the caller must
// initialise the flag.
Storage::ReadResult Storage::FailedGet(const db::Status& status,
                                       const std::string& key,
                                       const char* what, bool* damaged) {
  if (status.IsNotFound()) return ReadResult::kAbsent;
  if (!status.IsCorruption()) return ReadResult::kFailed;
  ReportUnparsable(key, what);
  if (damaged != nullptr) *damaged = true;
  return ReadResult::kAbsent;
}

// A get whose failure other than absence is logged; true when found.
static bool GetRecord(db::DB* db, const std::string& key, std::string* value,
                      db::Status* status) {
  *status = PendingWrites::Get(db, key, value);
  if (status->ok()) return true;
  // Damage is reported by the caller, with the record's key.
  if (!status->IsNotFound() && !status->IsCorruption()) {
    LOG(ERROR) << "DB read error: " << status->ToString();
  }
  // The status tells absence, damage and failure apart; callers pass it to FailedGet to get a
  // ReadResult.
  return false;
}

bool Storage::Read(const std::string& id, Object* out, bool follow_temp_ids) {
  std::string record;
  if (ReadObject(id, out, follow_temp_ids, &record) != ReadResult::kFound) {
    return false;
  }
  // A copy to be changed and written back tells the write what it read.
  StampRead(out, record);
  return true;
}

Storage::ReadResult Storage::ReadObject(const std::string& id, Object* out,
                                        bool follow_temp_ids) {
  // Asks for no raw record and puts no read stamp on the object, which is where it differs from
  // Read.
  return ReadObject(id, out, follow_temp_ids, nullptr);
}

Storage::ReadResult Storage::ReadObject(const std::string& id, Object* out,
                                        bool follow_temp_ids,
                                        std::string* record, bool* damaged) {
  // Tested before the id is decoded, so a navigation id is absent without a log line.
  if (IsNavigationId(id)) return ReadResult::kAbsent;
  const proto::id::Type type = ID::Type(id);
  // Cells have no object record of their own; they are stored inside their row's chunk, which
  // ReadCellChunk reads.
  if (type == proto::id::CELL_SECTION) {
    LOG(WARN) << "Cell " << id << " should not be read directly.";
    return ReadResult::kAbsent;
  }
  if (!proto::id::Type_IsValid(type) || !ObjectHasKey(type, id)) {
    LOG(ERROR) << "Attempt to read an invalid object ID '" << id << "'";
    return ReadResult::kAbsent;
  }
  std::string key = ObjectKey(type, id);
  std::string value;
  db::Status status;
  if (!GetRecord(db_, key, &value, &status)) {
    // Only true absence leads on to the temp-id mapping. A damaged or failed read ends here, so it
    // is not mistaken for an object that was renamed.
    if (!status.IsNotFound()) return FailedGet(status, key, "object", damaged);
    if (!follow_temp_ids || !ID::IsTempId(id)) return ReadResult::kAbsent;
    std::string server_id;
    if (!GetRecord(db_, kTempIdPrefix + id, &server_id, &status)) {
      return FailedGet(status, kTempIdPrefix + id, "temp id", damaged);
    }
    // The mapped id comes raw from the database, so it passes the same checks as the caller's id
    // before ObjectKey may use it.
    const proto::id::Type server_type = ID::Type(server_id);
    if (!proto::id::Type_IsValid(server_type) ||
        server_type == proto::id::CELL_SECTION ||
        !ObjectHasKey(server_type, server_id)) {
      LOG(ERROR) << "Temp id " << id << " maps to invalid id '" << server_id
                 << "'";
      return ReadResult::kAbsent;
    }
    // The key is replaced, not kept beside the old one: the damage report and NamesObject below
    // must work with the server id, since that is the id the stored object carries.
    key = ObjectKey(server_type, server_id);
    if (!GetRecord(db_, key, &value, &status)) {
      return FailedGet(status, key, "object", damaged);
    }
  }
  if (!out->ParseFromString(value)) {
    ReportUnparsable(key, "object");
    // Set even when the object is then returned as found, so a caller that gives `damaged` can
    // tell a partial object from a whole one.
    if (damaged != nullptr) *damaged = true;
    // What parsed counts only as far as it still names the object read.
    if (!NamesObject(*out, key)) {
      // A failed parse leaves the fields read so far in `out`; they must not reach the caller
      // under an id they don't name.
      out->Clear();
      return ReadResult::kAbsent;
    }
  }
  // Moved out last, after parsing. A partial object that counts as found also comes with its full
  // raw record.
  if (record != nullptr) *record = std::move(value);
  return ReadResult::kFound;
}

std::string SeenSequenceKey(const std::string& id) {
  return kSeenPrefix + id;
}

Storage::ReadResult Storage::ReadSeenSequence(const std::string& id,
                                              int64_t* sequence,
                                              bool* damaged) {
  *sequence = 0;
  const std::string key = SeenSequenceKey(id);
  std::string value;
  db::Status status;
  if (!GetRecord(db_, key, &value, &status)) {
    // The sequence stays 0 here for an absent record and for a failed read alike, so the caller
    // has to look at the result before using it.
    return FailedGet(status, key, "seen sequence", damaged);
  }
  const char* end = value.data() + value.size();
  const auto [last, error] = std::from_chars(value.data(), end, *sequence);
  // The whole value must be one number in range. "12" gives 12; "12x" stops before the end, an
  // empty value has no digits and a number too large for int64_t reports an error, and all three
  // end as 0.
  if (error != std::errc() || last != end || value.empty()) {
    ReportUnparsable(key, "seen sequence");
    *sequence = 0;
    if (damaged != nullptr) *damaged = true;
    return ReadResult::kFound;
  }
  return ReadResult::kFound;
}

bool Storage::ObjectExistsForTempId(const std::string& id) {
  if (!ID::IsTempId(id)) return false;
  const proto::id::Type type = ID::Type(id);
  if (type < 0 || type >= 62) return false;
  const std::string key = ObjectKey(type, id);
  bool present = false;
  // A write staged but not yet committed decides first, whether it says present or not; the
  // database is asked only when nothing is staged for the key.
  if (PendingWrites::Staged(db_, key, &present)) return present;
  db::ReadOptions options;
  std::unique_ptr<db::Iterator> it(db_->NewIterator(options));
  it->Seek(key);
  // Checked before Valid(), because an iterator that failed is not valid either and would pass for
  // a missing key without a log line.
  if (!it->status().ok()) {
    LOG(ERROR) << "DB read error: " << it->status().ToString();
    return false;
  }
  // Seek stops at the first key at or after the one asked for, so "object/X/ab" can land on
  // "object/X/abc"; only an equal key counts.
  return it->Valid() && it->key() == db::Slice(key);
}

bool Storage::ReadCellChunk(const std::string& thread_id,
                            const std::string& row_id, CellChunk* out,
                            bool follow_temp_ids) {
  return ReadChunk(thread_id, row_id, out, follow_temp_ids) ==
         ReadResult::kFound;
}

Storage::ReadResult Storage::ReadChunk(const std::string& thread_id,
                                       const std::string& row_id,
                                       CellChunk* out, bool follow_temp_ids) {
  // A missing record is absence; a failed read is a failure the caller must
  // not take for an empty chunk; damage is found or absent, as for objects.
  const auto get = [this, out](const std::string& key) {
    std::string value;
    db::Status status;
    if (!GetRecord(db_, key, &value, &status)) {
      return FailedGet(status, key, "cell chunk", nullptr);
    }
    if (out->ParseFromString(value)) return ReadResult::kFound;
    ReportUnparsable(key, "cell chunk");
    // A chunk that failed to parse is still used when at least one row was read from it.
    if (out->rows_size() > 0) return ReadResult::kFound;
    out->Clear();
    return ReadResult::kAbsent;
  };
  ReadResult result = get(kChunkPrefix + thread_id + "/" + row_id);
  if (result != ReadResult::kAbsent || !follow_temp_ids) return result;

  // The ids as given were absent, so the server ids are tried. For temp thread t mapped to T and
  // temp row r mapped to R, the keys tried are t/r, then T/R, then T/r, the last for a row still
  // stored under its temp id.
  std::string real_thread;
  std::string real_row;
  db::Status status;
  if (ID::IsTempId(thread_id) &&
      !GetRecord(db_, kTempIdPrefix + thread_id, &real_thread, &status)) {
    return FailedGet(status, kTempIdPrefix + thread_id, "temp id", nullptr);
  }
  // A missing or damaged row mapping does not stop the search, which can go on with the row id as
  // given; only a failed read does.
  if (ID::IsTempId(row_id) &&
      !GetRecord(db_, kTempIdPrefix + row_id, &real_row, &status) &&
      FailedGet(status, kTempIdPrefix + row_id, "temp id", nullptr) ==
          ReadResult::kFailed) {
    return ReadResult::kFailed;
  }
  if (!real_row.empty()) {
    result = get(kChunkPrefix + (real_thread.empty() ? thread_id : real_thread) +
                 "/" + real_row);
    if (result != ReadResult::kAbsent) return result;
  }
  if (!real_thread.empty()) {
    return get(kChunkPrefix + real_thread + "/" + row_id);
  }
  return ReadResult::kAbsent;
}

// Logs a failed scan; returns whether it read to the end.
static bool ScanSucceeded(const db::Status& status, const char* what) {
  if (status.ok()) return true;
  LOG(ERROR) << "DB scan of " << what << " failed: " << status.ToString();
  return false;
}

bool Storage::ReadType(proto::id::Type type, const TypeCallback& callback) {
  if (type == proto::id::CELL_SECTION) {
    LOG(WARN) << "Not implemented for cell sections";
    return true;
  }
  // A type without keys has no records, so there is nothing to read and the answer is success, not
  // a failed scan.
  if (!ObjectHasKey(type, "")) return true;
  std::unique_ptr<Object> object(Type::Get(type)->CreateObject());
  if (object == nullptr) return true;
  const std::string prefix = ObjectKey(type, "");
  const db::Status status = ScanPrefix(
      db_, prefix, /*fill_cache=*/false,
      [&](const db::Slice& key, const db::Slice& value) {
        // A view into the scan's key, not a copy: a callback that keeps the id must copy it.
        const db::Slice id(key.data() + prefix.size(),
                           key.size() - prefix.size());
        if (!object->ParseFromArray(value.data(),
                                    static_cast<int>(value.size()))) {
          // The scan goes on with the next record, and the callback never sees the damaged one,
          // even where ReadObject would return what parsed of it.
          ReportUnparsable(key.ToString(), "object");
          return true;
        }
        callback(id, *object);
        return true;
      });
  return ScanSucceeded(status, "a type");
}

// Drops the last object of the payload's list for `object`'s class.
static void RemoveLastOfClass(Payload* payload, const Object& object) {
  // Finds the list by comparing message descriptors, so it works for any object class the payload
  // holds and needs no switch over types.
  const google::protobuf::Descriptor* descriptor = payload->GetDescriptor();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const google::protobuf::FieldDescriptor* field = descriptor->field(i);
    if (field->is_repeated() &&
        field->message_type() == object.GetDescriptor()) {
      // `object` is the element being removed, so neither it nor a pointer to it may be used after
      // this call.
      payload->GetReflection()->RemoveLast(payload, field);
      return;
    }
  }
}

bool Storage::LoadType(proto::id::Type type, Payload* payload) {
  if (type == proto::id::CELL_SECTION) {
    LOG(WARN) << "Not implemented for cell sections";
    return true;
  }
  if (!ObjectHasKey(type, "")) return true;
  if (!Type::Get(type)->HasClass()) return true;
  const std::string prefix = ObjectKey(type, "");
  const db::Status status = ScanPrefix(
      db_, prefix, /*fill_cache=*/false,
      [&](const db::Slice& key, const db::Slice& value) {
        const db::Slice id(key.data() + prefix.size(),
                           key.size() - prefix.size());
        // The record is parsed straight into the payload, which saves a copy but means the slot
        // exists before it is known whether the value parses.
        Object* slot = Type::CreateObjectInPayload(payload, id);
        if (slot == nullptr) return true;
        // An unreadable record adds nothing.
        if (!slot->ParseFromArray(value.data(),
                                  static_cast<int>(value.size()))) {
          ReportUnparsable(key.ToString(), "object");
          // Nothing was appended since the slot was made, so the last element of its list is the
          // slot itself.
          RemoveLastOfClass(payload, *slot);
        }
        return true;
      });
  return ScanSucceeded(status, "a type");
}

bool Storage::ReadAll(const AllCallback& callback,
                      const std::string& id_prefix) {
  // Both scans below read this one snapshot, so a write committed between them cannot pair objects
  // of one state with cells of another.
  ScopedSnapshot snapshot(db_);
  // "object/" + type character + "/".
  constexpr size_t kObjectIdOffset = sizeof(kObjectPrefix) - 1 + 2;
  db::Status status = ScanPrefix(
      db_, snapshot.get(), kObjectPrefix, /*fill_cache=*/false,
      [&](const db::Slice& key, const db::Slice& value) {
        // A shorter key would make the subtraction below wrap around to a huge size.
        if (key.size() < kObjectIdOffset) return true;
        // The offset is 7 for "object/" plus 2 for the type character and its slash:
        // "object/X/abc" gives "abc".
        const db::Slice id(key.data() + kObjectIdOffset,
                           key.size() - kObjectIdOffset);
        // The type character stands before the id in the key, so the prefix cannot narrow this
        // scan and is tested per record. The chunk scan below can put it into the key prefix.
        if (!id.starts_with(id_prefix)) return true;
        // Records under the longer CRM prefixes decode to no type here.
        std::unique_ptr<Type> type = Type::Get(id);
        // A CRM key such as "object/ozr/abc" is cut at the same offset and gives "r/abc"; records
        // without a class are dropped by the null check.
        std::unique_ptr<Object> object(type->CreateObject());
        if (object == nullptr) return true;
        if (!object->ParseFromArray(value.data(),
                                    static_cast<int>(value.size()))) {
          ReportUnparsable(key.ToString(), "object");
          return true;
        }
        callback(*type, id, *object);
        return true;
      });
  if (!ScanSucceeded(status, "objects")) return false;

  std::unique_ptr<Type> cell_type = Type::Get(proto::id::CELL_SECTION);
  constexpr size_t kChunkPrefixSize = sizeof(kChunkPrefix) - 1;
  CellChunk chunk;
  status = ScanPrefix(
      db_, snapshot.get(), kChunkPrefix + id_prefix, /*fill_cache=*/false,
      [&](const db::Slice& key, const db::Slice& value) {
        const db::Slice rest(key.data() + kChunkPrefixSize,
                             key.size() - kChunkPrefixSize);
        const std::string thread_id(rest.data(),
                                    FindChunkSeparatorIndex(rest));
        if (!chunk.ParseFromArray(value.data(),
                                  static_cast<int>(value.size()))) {
          ReportUnparsable(key.ToString(), "cell chunk");
          return true;
        }
        for (CellChunk::Row& row : *chunk.mutable_rows()) {
          for (CellChunk::Cell& cell : *row.mutable_cells()) {
            // The mutable call creates an empty section in a cell that has none, so the callback
            // sees such a cell too, with an empty id.
            Section* section = cell.mutable_cell_section();
            // The thread id of the record's key replaces whatever the section holds. This changes
            // the parsed copy only, not the stored chunk.
            section->set_thread_id(thread_id);
            callback(*cell_type, section->id(), *section);
          }
        }
        return true;
      });
  return ScanSucceeded(status, "cell chunks");
}

bool Storage::ReadFragmentsForPrefix(
    const std::string& prefix,
    std::map<std::string, proto::fragments::Fragment>* out) {
  MutexLock lock(&mutex_);
  proto::fragments::Fragment fragment;
  const db::Status status = ScanPrefix(
      db_, prefix, /*fill_cache=*/true,
      [&](const db::Slice& key, const db::Slice& value) {
        if (!fragment.ParseFromArray(value.data(),
                                     static_cast<int>(value.size()))) {
          ReportUnparsable(key.ToString(), "fragment");
          return true;
        }
        // A deleted fragment keeps its record but is left out. `out` is not cleared first: entries
        // already there stay, and those with the same key are overwritten.
        if (!fragment.deleted()) (*out)[key.ToString()] = fragment;
        return true;
      });
  return ScanSucceeded(status, "fragments");
}

bool Storage::ReadAllFragments(
    std::map<std::string, proto::fragments::Fragment>* out) {
  // Takes no lock itself, since the call does. The slash in the prefix keeps the
  // "fragment_collection/" records out of the scan.
  return ReadFragmentsForPrefix(kFragmentPrefix, out);
}

bool Storage::ReadFragmentCollectionData(
    std::vector<proto::fragments::CollectionData>* out) {
  MutexLock lock(&mutex_);
  std::set<std::string> stored_ids;
  bool any = false;
  const db::Status status = ScanPrefix(
      db_, kFragmentCollectionPrefix, /*fill_cache=*/true,
      [&](const db::Slice& key, const db::Slice& value) {
        proto::fragments::CollectionData data;
        if (!data.ParseFromArray(value.data(),
                                 static_cast<int>(value.size()))) {
          ReportUnparsable(key.ToString(), "fragment collection");
          return true;
        }
        // Must come before the move below, after which the id can no longer be read from `data`.
        stored_ids.insert(data.fragment_collection_id());
        out->push_back(std::move(data));
        any = true;
        return true;
      });
  // Records read before the failure stay in `out`, and the named collections are not added.
  if (!ScanSucceeded(status, "fragment collections")) return false;
  for (const std::string& id : SyncerFragmentCollectionIds()) {
    // With only "Thread/all" stored, the other three named collections are added with time 0, so
    // each appears whether stored or not.
    if (stored_ids.count(id) > 0) continue;
    proto::fragments::CollectionData data;
    data.set_fragment_collection_id(id);
    data.set_updated_usec(0);
    out->push_back(std::move(data));
  }
  // False can thus mean a failed scan or that nothing was stored; in the second case `out` still
  // receives the named collections.
  return any;
}

}  // namespace syncer
