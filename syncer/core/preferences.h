// Named text values kept in the account database, and the cached feature
// flags.
//
// Records are "preference/" + name = value, written one by one (never batched
// with other writes). The user's feature flags (proto.rollouts.RolloutState,
// stored under "rollout_state") are parsed once and then served from memory.
// One object exists per account, owned by the database facade.
//
// Thread contract: any thread. mu_ guards the cached rollout state, and a new
// state is written to the database and to the cache under it in one step, so
// that concurrent setters cannot leave the two disagreeing. Set, Get and Load
// take no lock; they rely on the database's own safety.

#ifndef SYNCER_CORE_PREFERENCES_H_
#define SYNCER_CORE_PREFERENCES_H_

#include <map>
#include <memory>
#include <string>

#include "syncer/core/mutex.h"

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
  // snapshot.
  void Load(std::map<std::string, std::string>* values);

  void GetRolloutState(proto::rollouts::RolloutState* state);
  // Stores the state, hands a copy to `changes` (may be null) and caches it.
  // A failed database write is not reported: the flags in force are the ones
  // the servers sent, and the next sync stores them again.
  void SetRolloutState(const proto::rollouts::RolloutState& state,
                       Changes* changes);
  // Turns the boolean flag named `name` on and stores the state, all under
  // the cache's lock. False when the state has no boolean field of that name,
  // or the flag is already on.
  bool EnableRollout(const std::string& name);

 private:
  // Loads the cache from the database on first use. Requires mu_.
  void InitRollouts();
  void SetRolloutStateLocked(const proto::rollouts::RolloutState& state,
                             Changes* changes);

  db::DB* const db_;
  Mutex mu_;
  std::unique_ptr<proto::rollouts::RolloutState> rollouts_;  // guarded by mu_
};

}  // namespace syncer

#endif  // SYNCER_CORE_PREFERENCES_H_
