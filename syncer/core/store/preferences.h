// Named text values kept in the account database, and the cached feature
// flags.
//
// Records are "preference/" + name = value, written one by one (never batched
// with other writes). The user's feature flags (proto.rollouts.RolloutState,
// stored under "rollout_state") are parsed once and then served from memory.
// One object exists per account, owned by the database facade.
//
// Thread contract: any thread. Every handler and window reads the flags, so
// readers never wait behind a database write: write_mu_ serialises the
// writers of the rollout state (read, change, write to the database), and
// mu_, held only to copy a state in or out, guards the cache. A writer
// publishes its state into the cache only after the database took it, so the
// cache never runs ahead of the database. Lock order: write_mu_, then mu_.
// Set, Get and Load take no lock; they rely on the database's own safety.

#ifndef SYNCER_CORE_STORE_PREFERENCES_H_
#define SYNCER_CORE_STORE_PREFERENCES_H_

#include <map>
#include <memory>
#include <string>

#include "syncer/core/base/mutex.h"

namespace proto::rollouts {
class RolloutState;
}  // namespace proto::rollouts

namespace syncer {

namespace db {
class DB;
}  // namespace db

class Changes;

class Preferences {
 public:
  // The preference that holds the binary rollout state.
  static constexpr char kRolloutStateName[] = "rollout_state";

  // `db` is not owned and must outlive this object.
  explicit Preferences(db::DB* db);
  ~Preferences();

  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  // True when the write succeeded.
  bool Set(const std::string& name, const std::string& value);
  // The stored value; "" when absent or unreadable.
  std::string Get(const std::string& name);
  // Sets (*values)[name] for every stored preference, read through one
  // snapshot. False when the read failed; `values` is then left as it was.
  bool Load(std::map<std::string, std::string>* values);

  void GetRolloutState(proto::rollouts::RolloutState* state);
  // Stores the state; once the database took it, hands a copy to `changes`
  // (may be null) and makes it the flags in force. False when the write
  // failed: the flags in force stay as they were (the servers send the state
  // again with the next sync).
  bool SetRolloutState(const proto::rollouts::RolloutState& state,
                       Changes* changes);
  // Turns the boolean flag named `name` on and stores the state. False when
  // the state has no boolean field of that name, the flag is already on, or
  // the write failed.
  bool EnableRollout(const std::string& name);

 private:
  // Loads the cache from the database on first use. Requires mu_.
  void InitRollouts();
  // Requires write_mu_.
  bool SetRolloutStateLocked(const proto::rollouts::RolloutState& state,
                             Changes* changes);

  db::DB* const db_;
  Mutex write_mu_;  // held by rollout-state writers across their write
  Mutex mu_;
  std::unique_ptr<proto::rollouts::RolloutState> rollouts_;  // guarded by mu_
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_PREFERENCES_H_
