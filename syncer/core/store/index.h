// Persistent sorted lists of object ids, kept in the account database.
//
// Each named list ("Thread/all", "Message/" + thread id, ...) is a run of
// records "index/" + name + "/" + sort value + "#" + id whose value is the id,
// so leveldb's key order is the list's order. Numeric sort values are 8 bytes
// (LexicographicInteger, or the double encoding) so that byte order is number
// order. The type hooks decide which lists an object belongs to.
//
// Writes only go into the caller's batch, so an object write and all its index
// changes commit together; reads walk one snapshot, so a list read is
// consistent while writers commit. Every walk checks its iterator's status:
// a failed read is reported, never taken for the end of a list.
//
// Thread contract: Index holds only the database handle (not owned) and takes
// no lock; any thread. Objects are cheap and may be made on the stack.

#ifndef SYNCER_CORE_STORE_INDEX_H_
#define SYNCER_CORE_STORE_INDEX_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "syncer/db/db.h"

namespace syncer {

class Changes;

// "index/" + name + "/" + sort value + "#" + id.
std::string IndexKey(const std::string& name, const std::string& sort_value,
                     const std::string& id);

class Index {
 public:
  // How an entry whose rule does not hold is written. A list that only its
  // own object's hook writes holds an entry exactly while the rule holds
  // for the stored version, which is unindexed before the new one is
  // indexed: deleting the entry a rule does not hold for deletes nothing,
  // and the list does not change.
  enum class AbsentEntries {
    kSkip,    // nothing written, nothing reported
    kDelete,  // the plain form: deleted and reported as Update does
  };

  explicit Index(db::DB* db, AbsentEntries absent = AbsentEntries::kSkip)
      : db_(db), absent_(absent) {}

  // Puts the entry (or, with `remove`, its deletion) into `batch`, and
  // reports the list as changed (not in place) for `id` in `changes`.
  void Update(db::WriteBatch* batch, Changes* changes, const std::string& name,
              const std::string& id, const std::string& sort_value,
              bool remove) const;
  void Update(db::WriteBatch* batch, Changes* changes, const std::string& name,
              const std::string& id, int64_t value, bool remove,
              bool descending) const;
  void Update(db::WriteBatch* batch, Changes* changes, const std::string& name,
              const std::string& id, double value, bool remove,
              bool descending) const;

  // An entry whose rule does not hold, in a list only its own object's hook
  // writes: left alone, or in the plain form deleted and reported.
  void Absent(db::WriteBatch* batch, Changes* changes, const std::string& name,
              const std::string& id, const std::string& sort_value) const;
  void Absent(db::WriteBatch* batch, Changes* changes, const std::string& name,
              const std::string& id, int64_t value, bool descending) const;
  void Absent(db::WriteBatch* batch, Changes* changes, const std::string& name,
              const std::string& id, double value, bool descending) const;

  // The list reads walk one snapshot and answer whether the read succeeded;
  // after a failed read the output is left as it was.

  // Appends the list's ids in order.
  bool Load(const std::string& name, std::vector<std::string>* ids) const;
  // Appends the list's (id, sort value) pairs in order.
  bool LoadWithSortValues(
      const std::string& name,
      std::vector<std::pair<std::string, std::string>>* entries) const;
  // Sets `*exists` to whether the list has at least one entry.
  bool Exists(const std::string& name, bool* exists) const;

  // The walks that feed the caller's batch return the read's status. When a
  // read fails they put nothing into the batch and report nothing, so a
  // caller that writes the batch anyway still commits no half of them.

  // For each prefix P, moves every list P + "/" + temp id to P + "/" + real
  // id (reading the committed database, writing into `batch`) and reports the
  // rename in `changes`, whether or not anything moved.
  db::Status RewriteTempId(db::WriteBatch* batch, const std::string& temp_id,
                           const std::string& real_id,
                           const std::vector<std::string>& prefixes,
                           Changes* changes) const;

  // Deletes every record whose key begins with "index/" + `prefix`; no
  // separator is added ("Thread" also takes "ThreadMember/...").
  db::Status DeleteIndexes(db::WriteBatch* batch,
                           const std::string& prefix) const;
  db::Status DeleteAllIndexes(db::WriteBatch* batch) const;

  // Whether the user interface receives the list's sort values as numbers.
  static bool ShouldLoadIndexWithNumericSortValues(const std::string& name);

  // The 8-byte big-endian two's-complement pattern of `value`, every bit
  // inverted when descending. Orders values of one sign; negative values sort
  // after non-negative ones ascending.
  static std::string LexicographicInteger(int64_t value, bool descending);
  // The inverse; a text of any length other than 8 gives 0.
  static int64_t InverseLexicographicInteger(const std::string& text,
                                             bool descending);
  // 8 bytes that order all non-NaN doubles numerically; +0.0 and -0.0 are
  // equal.
  static std::string LexicographicDouble(double value, bool descending);

 private:
  // Calls `visit` with each record whose key begins with `prefix`, reading one
  // snapshot; `visit` returns false to stop. Returns the iterator's status:
  // a failed read ends the walk early and must not pass for its end.
  template <typename Visit>
  db::Status Scan(const std::string& prefix, bool fill_cache,
                  Visit visit) const;

  db::DB* const db_;
  const AbsentEntries absent_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_INDEX_H_
