/*
 * A thread-local pointer heads a chain of overlays, linked through previous_ from the innermost
 * outwards. Stage replays a batch into records_ through the Put and Delete callbacks, so a later
 * record for a key replaces the earlier one. Get and Staged walk the chain before the database is
 * asked, and Commit turns the map into one sorted batch.
 */
#include "syncer/core/store/pending_writes.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "syncer/core/base/log.h"

namespace syncer {
namespace {

thread_local PendingWrites* current = nullptr;

}  // namespace

PendingWrites::PendingWrites(db::DB* db) : db_(db), previous_(current) {
  current = this;
}

PendingWrites::~PendingWrites() {
  // Overlays must end in the reverse order of their making, or the chain would point at a
  // destroyed one.
  CHECK(current == this);
  current = previous_;
}

void PendingWrites::Stage(std::unique_ptr<db::WriteBatch> batch) {
  const db::Status status = batch->Iterate(this);
  CHECK(status.ok());  // our own batches are well formed
  // Moving the pointer leaves the batch itself in place, so the views just taken stay valid.
  batches_.push_back(std::move(batch));
}

void PendingWrites::Put(const db::Slice& key, const db::Slice& value) {
  records_.insert_or_assign(std::string_view(key.data(), key.size()),
                            std::string_view(value.data(), value.size()));
}

void PendingWrites::Delete(const db::Slice& key) {
  records_.insert_or_assign(std::string_view(key.data(), key.size()),
                            std::nullopt);
}

db::Status PendingWrites::Commit() {
  // The hash map has no useful order, so the views are copied out and sorted by key bytes.
  std::vector<std::pair<std::string_view, std::optional<std::string_view>>>
      sorted(records_.begin(), records_.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  db::WriteBatch batch;
  for (const auto& [key, value] : sorted) {
    const db::Slice k(key.data(), key.size());
    if (value.has_value()) {
      batch.Put(k, db::Slice(value->data(), value->size()));
    } else {
      batch.Delete(k);
    }
  }
  return db_->Write(db::WriteOptions(), &batch);
}

bool PendingWrites::Staged(db::DB* db, const db::Slice& key, bool* present) {
  for (PendingWrites* p = current; p != nullptr; p = p->previous_) {
    // An overlay for another database, or one without this key, passes the question outwards.
    if (p->db_ != db) continue;
    auto it = p->records_.find(std::string_view(key.data(), key.size()));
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
    auto it = p->records_.find(std::string_view(key.data(), key.size()));
    if (it == p->records_.end()) continue;
    // A staged deletion must answer here; going on would find the value the database still holds.
    if (!it->second.has_value()) return db::Status::NotFound(key);
    value->assign(it->second->data(), it->second->size());
    return db::Status::OK();
  }
  return db->Get(db::ReadOptions(), key, value);
}

}  // namespace syncer
