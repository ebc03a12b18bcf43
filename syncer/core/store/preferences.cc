/*
 * Text values go straight to the database under a common key prefix, while the rollout state is
 * also kept parsed in rollouts_. Reading the state fills that cache on first use. Both ways of
 * changing it meet in SetRolloutStateLocked, which writes the record, then reports the change,
 * then replaces the cache.
 */
#include "syncer/core/store/preferences.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "rollouts.pb.h"
#include "syncer/core/base/proto_io.h"
#include "syncer/core/store/changes.h"
#include "syncer/db/db.h"

namespace syncer {
namespace {

constexpr char kPrefix[] = "preference/";

std::string Key(const std::string& name) { return kPrefix + name; }

}  // namespace

Preferences::Preferences(db::DB* db) : db_(db) {}

Preferences::~Preferences() = default;

bool Preferences::Set(const std::string& name, const std::string& value) {
  db::WriteOptions options;
  return db_->Put(options, Key(name), value).ok();
}

std::string Preferences::Get(const std::string& name) {
  db::ReadOptions options;
  std::string value;
  if (!db_->Get(options, Key(name), &value).ok()) return "";
  return value;
}

bool Preferences::Load(std::map<std::string, std::string>* values) {
  std::map<std::string, std::string> found;
  const db::Snapshot* snapshot = db_->GetSnapshot();
  db::Status status;
  {
    db::ReadOptions options;
    options.set_snapshot(snapshot);
    // The iterator reads through the snapshot, so this block ends its life before the snapshot is
    // released.
    std::unique_ptr<db::Iterator> it(db_->NewIterator(options));
    const db::Slice prefix(kPrefix);
    // Keys are sorted, so the names with the prefix lie together and the first key without it ends
    // the scan.
    for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix);
         it->Next()) {
      db::Slice name = it->key();
      name.remove_prefix(prefix.size());
      found[name.ToString()] = it->value().ToString();
    }
    // The loop also stops when a read fails, so only the status tells a complete scan from a
    // broken one.
    status = it->status();
    db_->NoteFailure(status);
  }
  db_->ReleaseSnapshot(snapshot);
  if (!status.ok()) return false;
  // Values were gathered in `found` first, so a failed scan has not touched the caller's map.
  for (auto& [name, value] : found) (*values)[name] = std::move(value);
  return true;
}

void Preferences::InitRollouts() {
  if (rollouts_) return;
  rollouts_ = std::make_unique<proto::rollouts::RolloutState>();
  // An absent record reads as "", which parses as the empty state.
  if (!ParseMessage(Get(kRolloutStateName), rollouts_.get())) {
    // A failed parse can leave some fields filled in; clearing gives readers the empty state
    // instead of a partial one.
    rollouts_->Clear();
  }
}

void Preferences::GetRolloutState(proto::rollouts::RolloutState* state) {
  MutexLock lock(&mu_);
  InitRollouts();
  state->CopyFrom(*rollouts_);
}

bool Preferences::SetRolloutState(const proto::rollouts::RolloutState& state,
                                  Changes* changes) {
  MutexLock lock(&write_mu_);
  return SetRolloutStateLocked(state, changes);
}

bool Preferences::SetRolloutStateLocked(
    const proto::rollouts::RolloutState& state, Changes* changes) {
  // Readers keep the old state, under mu_ only, while the database writes.
  if (!Set(kRolloutStateName, SerializeMessage(state))) return false;
  if (changes != nullptr) changes->SetRolloutState(state);
  MutexLock lock(&mu_);
  // The cache is still absent if the state is set before anything has read it.
  if (!rollouts_) {
    rollouts_ = std::make_unique<proto::rollouts::RolloutState>();
  }
  rollouts_->CopyFrom(state);
  return true;
}

bool Preferences::EnableRollout(const std::string& name) {
  MutexLock write_lock(&write_mu_);
  // The cache cannot change until write_lock is released: every writer holds
  // it, and a reader only loads a cache that is still absent.
  proto::rollouts::RolloutState state;
  // This takes mu_ and lets it go again before SetRolloutStateLocked needs it.
  GetRolloutState(&state);
  const google::protobuf::FieldDescriptor* field =
      state.GetDescriptor()->FindFieldByName(name);
  if (field == nullptr || field->is_repeated() ||
      field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_BOOL) {
    return false;
  }
  const google::protobuf::Reflection* reflection = state.GetReflection();
  // A flag that is already on costs no database write.
  if (reflection->GetBool(state, field)) return false;
  reflection->SetBool(&state, field, true);
  Changes changes(Changes::Source::CLIENT);
  return SetRolloutStateLocked(state, &changes);
}

}  // namespace syncer
