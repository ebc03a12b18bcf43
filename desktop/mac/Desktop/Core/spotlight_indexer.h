// What an account's engine owner needs of the system search index: the
// indexer of one account's documents, and the operations that work without
// one. The index itself comes with its own library; until then the program
// runs without one (no factory) and tests use a recording stand-in.
//
// Thread contract: an indexer is made, used and destroyed on the main
// thread; it runs its blocks, and the completions it is given, in order on
// a serial queue of its own, which StopQueues stops: indexing not yet
// started is dropped, but a wipe once asked for always runs to its end (on
// the stopping thread when its turn had not come). Its delegate is asked on
// that queue. Destroying an indexer stops its queue and waits for the block
// that runs, so no block outlives it.

#ifndef DESKTOP_MAC_DESKTOP_CORE_SPOTLIGHT_INDEXER_H_
#define DESKTOP_MAC_DESKTOP_CORE_SPOTLIGHT_INDEXER_H_

#include <functional>
#include <memory>
#include <string>

namespace syncer {
class ChangesData;
class Database;
}  // namespace syncer

class SpotlightIndexerDelegate {
 public:
  virtual ~SpotlightIndexerDelegate() = default;
  // Whether the indexer logs what it does (the user default
  // "core-spotlight-debug").
  virtual bool SpotlightDebugEnabled() = 0;
  // The account's store, which outlives the indexer.
  virtual syncer::Database* SpotlightDatabase() = 0;
};

class SpotlightIndexer {
 public:
  virtual ~SpotlightIndexer() = default;

  // Removes every item of the account in queue order; then runs
  // `completion` (may be empty) on the indexer's queue, or on the thread
  // that stopped the queue before the wipe's turn, or at once on the
  // caller's thread once the queue is stopped. Never dropped.
  virtual void WipeSpotlightData(std::function<void()> completion) = 0;
  // Plans the items a change set adds, changes or removes.
  virtual void UpdateSpotlightFromChanges(const syncer::ChangesData& changes) = 0;
  // Runs `block` on the indexer's queue after what is planned so far.
  virtual void PerformBlock(std::function<void()> block) = 0;
  virtual void StopQueues() = 0;
};

// Makes indexers, and removes what an older version of the index left.
class SpotlightIndexers {
 public:
  virtual ~SpotlightIndexers() = default;

  // `delegate` is not owned and outlives the indexer.
  virtual std::unique_ptr<SpotlightIndexer> New(
      const std::string& user_id, SpotlightIndexerDelegate* delegate) = 0;
  // The files of an older index of the account under `data_directory`.
  virtual void WipeOldSpotlightData(const std::string& data_directory,
                                    const std::string& user_id) = 0;
  // Every item of every account, signed in or not.
  virtual void WipeAllSpotlightData() = 0;
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_SPOTLIGHT_INDEXER_H_
