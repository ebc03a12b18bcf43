/*
 * Builds index record keys and turns list changes into puts and deletions, then reads lists back
 * by walking key prefixes. The numeric Update and Absent forms end in the text form of Update,
 * which gets its key from IndexKey. Reads and bulk rewrites share Scan, which hands matching
 * records to a visitor and returns the read status. Its callers gather results locally and pass
 * them on only when that status is ok. Nothing here commits: a batch takes effect when its caller
 * writes it.
 */
#include "syncer/core/store/index.h"

#include <bit>
#include <iterator>
#include <memory>
#include <string_view>

#include "syncer/core/store/changes.h"

namespace syncer {
namespace {

constexpr std::string_view kIndexPrefix = "index/";

// Fills the string from the last byte back, taking the low 8 bits each time, so 0x0102 ends as six
// zero bytes, then 1, then 2. The most significant byte comes first because keys are compared from
// the front.
std::string EncodeBigEndian(uint64_t value) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<char>(value & 0xff);
    value >>= 8;
  }
  return out;
}

std::string ListPrefix(const std::string& name) {
  return std::string(kIndexPrefix) + name + "/";
}

bool StartsWith(const db::Slice& key, const std::string& prefix) {
  return key.starts_with(db::Slice(prefix));
}

}  // namespace

std::string IndexKey(const std::string& name, const std::string& sort_value,
                     const std::string& id) {
  std::string key;
  key.reserve(kIndexPrefix.size() + name.size() + sort_value.size() +
              id.size() + 2);
  key.append(kIndexPrefix).append(name).append("/").append(sort_value);
  key.append("#").append(id);
  return key;
}

// Removal rebuilds the key from its parts, so it needs the same sort value the entry was put with;
// another value names another key and the old entry stays.
void Index::Update(db::WriteBatch* batch, Changes* changes,
                   const std::string& name, const std::string& id,
                   const std::string& sort_value, bool remove) const {
  const std::string key = IndexKey(name, sort_value, id);
  if (remove) {
    batch->Delete(key);
  } else {
    batch->Put(key, id);
  }
  if (changes != nullptr) changes->AddIndex(name, id, false);
}

// The number must be an int64_t or a double: a plain int converts to both equally well, and the
// call would be ambiguous.
void Index::Update(db::WriteBatch* batch, Changes* changes,
                   const std::string& name, const std::string& id,
                   int64_t value, bool remove, bool descending) const {
  Update(batch, changes, name, id, LexicographicInteger(value, descending),
         remove);
}

void Index::Update(db::WriteBatch* batch, Changes* changes,
                   const std::string& name, const std::string& id,
                   double value, bool remove, bool descending) const {
  Update(batch, changes, name, id, LexicographicDouble(value, descending),
         remove);
}

void Index::Absent(db::WriteBatch* batch, Changes* changes,
                   const std::string& name, const std::string& id,
                   const std::string& sort_value) const {
  if (absent_ == AbsentEntries::kDelete) {
    Update(batch, changes, name, id, sort_value, /*remove=*/true);
  }
}

void Index::Absent(db::WriteBatch* batch, Changes* changes,
                   const std::string& name, const std::string& id,
                   int64_t value, bool descending) const {
  if (absent_ == AbsentEntries::kDelete) {
    Update(batch, changes, name, id, value, /*remove=*/true, descending);
  }
}

void Index::Absent(db::WriteBatch* batch, Changes* changes,
                   const std::string& name, const std::string& id,
                   double value, bool descending) const {
  if (absent_ == AbsentEntries::kDelete) {
    Update(batch, changes, name, id, value, /*remove=*/true, descending);
  }
}

template <typename Visit>
db::Status Index::Scan(const std::string& prefix, bool fill_cache,
                       Visit visit) const {
  // No early return may stand between this and ReleaseSnapshot, or the snapshot would stay held; a
  // visitor that stops uses break instead.
  const db::Snapshot* snapshot = db_->GetSnapshot();
  db::Status status;
  {
    db::ReadOptions options;
    options.set_snapshot(snapshot);
    if (!fill_cache) options.set_fill_cache(false);
    // The iterator lives in this inner block so that it is destroyed before the snapshot it reads
    // is released.
    std::unique_ptr<db::Iterator> it(db_->NewIterator(options));
    // Keys are sorted, so the matching records are adjacent and the first key without the prefix
    // ends the walk. A failed read also makes Valid() false, which is why the status is taken
    // after the loop.
    for (it->Seek(prefix); it->Valid() && StartsWith(it->key(), prefix);
         it->Next()) {
      if (!visit(it->key(), it->value())) break;
    }
    status = it->status();
    db_->NoteFailure(status);
  }
  db_->ReleaseSnapshot(snapshot);
  return status;
}

bool Index::Load(const std::string& name, std::vector<std::string>* ids) const {
  std::vector<std::string> found;
  const db::Status status = Scan(
      ListPrefix(name), true, [&found](const db::Slice&, const db::Slice& value) {
        found.push_back(value.ToString());
        return true;
      });
  if (!status.ok()) return false;
  ids->insert(ids->end(), std::make_move_iterator(found.begin()),
              std::make_move_iterator(found.end()));
  return true;
}

bool Index::LoadWithSortValues(
    const std::string& name,
    std::vector<std::pair<std::string, std::string>>* entries) const {
  const std::string prefix = ListPrefix(name);
  std::vector<std::pair<std::string, std::string>> found;
  const db::Status status = Scan(
      prefix, true,
      [&prefix, &found](const db::Slice& key, const db::Slice& value) {
        // The sort value lies between the prefix and "#" + id. A record
        // too short for that (never written by Update) gives an empty one.
        const size_t tail = value.size() + 1;
        // Working from the sizes, not searching for "#", matters because an encoded number can
        // hold that byte: 35 ends in 0x23, which is "#". For "index/L/v#id" the key has 12 bytes,
        // the prefix 8 and the tail 3, which leaves 1 for "v".
        const size_t length = key.size() >= prefix.size() + tail
                                  ? key.size() - prefix.size() - tail
                                  : 0;
        found.emplace_back(value.ToString(),
                           std::string(key.data() + prefix.size(), length));
        return true;
      });
  if (!status.ok()) return false;
  entries->insert(entries->end(), std::make_move_iterator(found.begin()),
                  std::make_move_iterator(found.end()));
  return true;
}

bool Index::Exists(const std::string& name, bool* exists) const {
  bool found = false;
  const db::Status status =
      Scan(ListPrefix(name), true, [&found](const db::Slice&, const db::Slice&) {
        // One record settles the answer, so the visitor stops the walk here.
        found = true;
        return false;
      });
  if (!status.ok()) return false;
  *exists = found;
  return true;
}

db::Status Index::RewriteTempId(db::WriteBatch* batch,
                                const std::string& temp_id,
                                const std::string& real_id,
                                const std::vector<std::string>& prefixes,
                                Changes* changes) const {
  // Moves land in the caller's batch only once every list was read whole:
  // half a rename would leave a list split between two names.
  db::WriteBatch moves;
  for (const std::string& prefix : prefixes) {
    const std::string old_prefix = ListPrefix(prefix + "/" + temp_id);
    const std::string new_prefix = ListPrefix(prefix + "/" + real_id);
    const db::Status status = Scan(
        old_prefix, false, [&](const db::Slice& key, const db::Slice& value) {
          // The deletion goes in before the put: if both ids were equal the two keys would be the
          // same, and the later put keeps the record. The text after the prefix, sort value and
          // id, is carried over byte for byte.
          moves.Delete(key);
          moves.Put(new_prefix + std::string(key.data() + old_prefix.size(),
                                             key.size() - old_prefix.size()),
                    value);
          return true;
        });
    if (!status.ok()) return status;
  }
  batch->Append(moves);
  if (changes != nullptr) {
    for (const std::string& prefix : prefixes) {
      changes->AddIndexTempId(prefix + "/" + temp_id, prefix + "/" + real_id);
    }
  }
  return db::Status::OK();
}

db::Status Index::DeleteIndexes(db::WriteBatch* batch,
                                const std::string& prefix) const {
  db::WriteBatch deletes;
  const db::Status status =
      Scan(std::string(kIndexPrefix) + prefix, false,
           [&deletes](const db::Slice& key, const db::Slice&) {
             deletes.Delete(key);
             return true;
           });
  if (!status.ok()) return status;
  batch->Append(deletes);
  return status;
}

db::Status Index::DeleteAllIndexes(db::WriteBatch* batch) const {
  return DeleteIndexes(batch, "");
}

bool Index::ShouldLoadIndexWithNumericSortValues(const std::string& name) {
  static constexpr std::string_view kNumericLists[] = {
      "Thread/all",         "Thread/created",       "Thread/private",
      "Thread/messages/all", "Thread/messages/unread", "Thread/unread",
      "Thread/channel/all", "Thread/shared",        "Signal/all",
      "Signal/unread",      "Thread/chat/all"};
  for (std::string_view list : kNumericLists) {
    if (name == list) return true;
  }
  const std::string_view view(name);
  return view.starts_with("Thread/workgroup") ||
         view.starts_with("Message/reply-chain");
}

std::string Index::LexicographicInteger(int64_t value, bool descending) {
  uint64_t bits = static_cast<uint64_t>(value);
  // Inverting turns the byte order around: 3 and 5 end in 0xfc and 0xfa, so 5 comes first.
  if (descending) bits = ~bits;
  return EncodeBigEndian(bits);
}

int64_t Index::InverseLexicographicInteger(const std::string& text,
                                           bool descending) {
  if (text.size() != 8) return 0;
  uint64_t bits = 0;
  // Without the cast a signed char 0xff would widen to all ones and wipe out the bytes already
  // gathered; with it, 0x01 then 0xff gives 0x01ff.
  for (char c : text) bits = (bits << 8) | static_cast<unsigned char>(c);
  if (descending) bits = ~bits;
  return static_cast<int64_t>(bits);
}

// Non-negative values get the sign bit set and so land in the upper half; for negative ones the
// subtraction reverses the order, since a larger magnitude has larger bits. 1.0 goes from
// 0x3ff0... to 0xbff0..., and -1.0 from 0xbff0... to 0x4010.... Both zeros end at 0x8000....
std::string Index::LexicographicDouble(double value, bool descending) {
  constexpr uint64_t kSignBit = uint64_t{1} << 63;
  uint64_t bits = std::bit_cast<uint64_t>(value);
  if ((bits & kSignBit) == 0) {
    bits ^= kSignBit;
  } else {
    bits = uint64_t{0} - bits;  // 2^64 - bits
  }
  if (descending) bits = ~bits;
  return EncodeBigEndian(bits);
}

}  // namespace syncer
