// The writes of one group of objects, gathered before a single commit.
//
// The network apply stages each server object's records here instead of
// committing a batch per object, and commits the group at once. While the
// group is staged, reads made on the staging thread through
// PendingWrites::Get see the database as it will be after the commit, so
// every object of the group reads what the objects before it wrote (their
// stored copies, their roots' checksum records, a thread its member record).
// Only the last write of a key is committed, in key order.
//
// Thread contract: made, used and destroyed on one thread (the store's
// writer, under its write mutex). Other threads never see staged records:
// the overlay is visible only to reads on the staging thread.

#ifndef SYNCER_CORE_STORE_PENDING_WRITES_H_
#define SYNCER_CORE_STORE_PENDING_WRITES_H_

#include <unordered_map>
#include <vector>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "syncer/db/db.h"

namespace syncer {

class PendingWrites : public db::WriteBatch::Handler {
 public:
  // Becomes the overlay of `db` for reads on this thread until destroyed.
  explicit PendingWrites(db::DB* db);
  ~PendingWrites() override;

  PendingWrites(const PendingWrites&) = delete;
  PendingWrites& operator=(const PendingWrites&) = delete;

  // Stages the records of `batch`, in order; the batch is kept until the
  // commit (the staged records point into it).
  void Stage(std::unique_ptr<db::WriteBatch> batch);
  bool empty() const { return records_.empty(); }
  // Writes the final state of every staged key in one batch.
  db::Status Commit();

  // A get on `db` that sees the records staged on this thread for it.
  static db::Status Get(db::DB* db, const db::Slice& key, std::string* value);
  // Whether a staged record decides `key`: *present tells which way.
  static bool Staged(db::DB* db, const db::Slice& key, bool* present);

  void Put(const db::Slice& key, const db::Slice& value) override;
  void Delete(const db::Slice& key) override;

 private:
  db::DB* const db_;
  PendingWrites* const previous_;
  // Lookups by slice without making a string.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>()(key);
    }
  };
  std::vector<std::unique_ptr<db::WriteBatch>> batches_;
  // Views into batches_; nullopt: deleted.
  std::unordered_map<std::string_view, std::optional<std::string_view>, Hash>
      records_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_PENDING_WRITES_H_
