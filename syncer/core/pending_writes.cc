/*
 * Stages batches in memory so that code on the same thread can read its writes before they reach
 * the database. Apply replays a batch into records_, where the last write to a key wins and
 * nullopt marks a deletion, and Commit writes the result as one batch. Live objects form a
 * per-thread stack, which Staged and Get search from the newest down, passing over those for other
 * databases.
 */
#include "syncer/core/pending_writes.h"

#include <string_view>

#include "syncer/core/log.h"

namespace syncer {
namespace {

thread_local PendingWrites* current = nullptr;

}  // namespace

PendingWrites::PendingWrites(db::DB* db) : db_(db), previous_(current) {
  current = this;
}

// Objects must be destroyed in reverse order of creation, on the thread that made them. Records
// not committed by then are dropped.
PendingWrites::~PendingWrites() {
  CHECK(current == this);
  current = previous_;
}

void PendingWrites::Apply(const db::WriteBatch& batch) {
  const db::Status status = batch.Iterate(this);
  CHECK(status.ok());  // our own batches are well formed
}

void PendingWrites::Put(const db::Slice& key, const db::Slice& value) {
  records_[key.ToString()] = value.ToString();
}

void PendingWrites::Delete(const db::Slice& key) {
  records_[key.ToString()] = std::nullopt;
}

db::Status PendingWrites::Commit() {
  db::WriteBatch batch;
  for (const auto& [key, value] : records_) {
    if (value.has_value()) {
      batch.Put(key, *value);
    } else {
      batch.Delete(key);
    }
  }
  return db_->Write(db::WriteOptions(), &batch);
}

bool PendingWrites::Staged(db::DB* db, const db::Slice& key, bool* present) {
  for (PendingWrites* p = current; p != nullptr; p = p->previous_) {
    if (p->db_ != db) continue;
    auto it = p->records_.find(key.ToString());
    if (it == p->records_.end()) continue;
    *present = it->second.has_value();
    return true;
  }
  return false;
}

db::Status PendingWrites::Get(db::DB* db, const db::Slice& key,
                              std::string* value) {
  for (PendingWrites* p = current; p != nullptr; p = p->previous_) {
    if (p->db_ != db) continue;
    auto it = p->records_.find(key.ToString());
    if (it == p->records_.end()) continue;
    // A staged deletion hides the stored value, so the lookup must end here and not fall through
    // to the database.
    if (!it->second.has_value()) return db::Status::NotFound(key);
    *value = *it->second;
    return db::Status::OK();
  }
  return db->Get(db::ReadOptions(), key, value);
}

}  // namespace syncer
