/*
 * Keeps named lists of ids as database records whose keys carry the list name and a sort value, so
 * that a prefix scan yields a list already in key order. Writers only add puts and deletes to the
 * caller's batch, and nothing is stored until that batch is written. Reads and bulk rewrites go
 * through Scan, which sees the database as of one snapshot and so misses whatever still sits in a
 * batch. Numeric sort values are first encoded as 8-byte strings meant for bytewise comparison.
 */
#include "syncer/core/index.h"

#include <bit>
#include <memory>
#include <string_view>

#include "syncer/core/changes.h"

namespace syncer {
namespace {

constexpr std::string_view kIndexPrefix = "index/";

std::string EncodeBigEndian(uint64_t value) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<char>(value & 0xff);
    value >>= 8;
  }
  return out;
}

// The closing slash keeps a scan for "Signal/all" from also matching a list named "Signal/allx".
std::string ListPrefix(const std::string& name) {
  return std::string(kIndexPrefix) + name + "/";
}

bool StartsWith(const db::Slice& key, const std::string& prefix) {
  return key.starts_with(db::Slice(prefix));
}

}  // namespace

std::string IndexKey(const std::string& name, const std::string& sort_value,
                     const std::string& id) {
  return ListPrefix(name) + sort_value + "#" + id;
}

// The sort value is part of the key, so an entry filed under an older value is not found or
// replaced here. To move an id, remove it with the old sort value and add it with the new one.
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

// The inner block destroys the iterator before the snapshot it reads from is released. The scan
// stops early when visit returns false.
template <typename Visit>
void Index::Scan(const std::string& prefix, bool fill_cache,
                 Visit visit) const {
  const db::Snapshot* snapshot = db_->GetSnapshot();
  {
    db::ReadOptions options;
    options.set_snapshot(snapshot);
    if (!fill_cache) options.set_fill_cache(false);
    std::unique_ptr<db::Iterator> it(db_->NewIterator(options));
    for (it->Seek(prefix); it->Valid() && StartsWith(it->key(), prefix);
         it->Next()) {
      if (!visit(it->key(), it->value())) break;
    }
  }
  db_->ReleaseSnapshot(snapshot);
}

void Index::Load(const std::string& name, std::vector<std::string>* ids) const {
  Scan(ListPrefix(name), true, [ids](const db::Slice&, const db::Slice& value) {
    ids->push_back(value.ToString());
    return true;
  });
}

void Index::LoadWithSortValues(
    const std::string& name,
    std::vector<std::pair<std::string, std::string>>* entries) const {
  const std::string prefix = ListPrefix(name);
  Scan(prefix, true,
       [&prefix, entries](const db::Slice& key, const db::Slice& value) {
         // The sort value lies between the prefix and "#" + id. A record
         // too short for that (never written by Update) gives an empty one.
         const size_t tail = value.size() + 1;
         // With prefix "index/a/" and key "index/a/XY#id1" this is 14 - 8 - 4 = 2. Searching for
         // "#" would not do, since an encoded number can contain that byte (35, for one).
         const size_t length = key.size() >= prefix.size() + tail
                                   ? key.size() - prefix.size() - tail
                                   : 0;
         entries->emplace_back(value.ToString(),
                               std::string(key.data() + prefix.size(), length));
         return true;
       });
}

bool Index::Exists(const std::string& name) const {
  bool found = false;
  Scan(ListPrefix(name), true, [&found](const db::Slice&, const db::Slice&) {
    found = true;
    return false;
  });
  return found;
}

// Renames the lists that belong to a temporary id and keeps their sort values and member ids: with
// prefix "P", "index/P/t1/S#m" becomes "index/P/r9/S#m".
void Index::RewriteTempId(db::WriteBatch* batch, const std::string& temp_id,
                          const std::string& real_id,
                          const std::vector<std::string>& prefixes,
                          Changes* changes) const {
  for (const std::string& prefix : prefixes) {
    const std::string old_prefix = ListPrefix(prefix + "/" + temp_id);
    const std::string new_prefix = ListPrefix(prefix + "/" + real_id);
    Scan(old_prefix, false,
         [&](const db::Slice& key, const db::Slice& value) {
           batch->Delete(key);
           batch->Put(new_prefix + std::string(key.data() + old_prefix.size(),
                                               key.size() - old_prefix.size()),
                      value);
           return true;
         });
    if (changes != nullptr) {
      changes->AddIndexTempId(prefix + "/" + temp_id, prefix + "/" + real_id);
    }
  }
}

// No slash is added, so the prefix may end inside a name: "Thread/mess" covers both
// "Thread/messages/all" and "Thread/messages/unread".
void Index::DeleteIndexes(db::WriteBatch* batch,
                          const std::string& prefix) const {
  Scan(std::string(kIndexPrefix) + prefix, false,
       [batch](const db::Slice& key, const db::Slice&) {
         batch->Delete(key);
         return true;
       });
}

void Index::DeleteAllIndexes(db::WriteBatch* batch) const {
  DeleteIndexes(batch, "");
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

// Big-endian bytes sort like the numbers for values from zero up, and inverting the bits reverses
// that order. Ascending, 5 is seven 0x00 bytes and 0x05; descending, seven 0xFF bytes and 0xFA.
std::string Index::LexicographicInteger(int64_t value, bool descending) {
  uint64_t bits = static_cast<uint64_t>(value);
  if (descending) bits = ~bits;
  return EncodeBigEndian(bits);
}

// `descending` must match the encoding call. Text that is not 8 bytes long gives 0, which looks
// the same as an encoded zero.
int64_t Index::InverseLexicographicInteger(const std::string& text,
                                           bool descending) {
  if (text.size() != 8) return 0;
  uint64_t bits = 0;
  for (char c : text) bits = (bits << 8) | static_cast<unsigned char>(c);
  if (descending) bits = ~bits;
  return static_cast<int64_t>(bits);
}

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
