// The Spotlight index's stand-in for the accounts' tests: indexers record
// what they do, in one log shared by all of them, and queue their work as
// the real indexer does, until the test runs it (RunPending): wipes and
// their completions, index writes and blocks, in the order asked. A stop
// drops the queued writes and blocks but runs the queued wipes, and a wipe
// asked after a stop runs at once; destroying an indexer stops it.
//
// Thread contract: main thread (the test's) only.

#ifndef DESKTOP_MAC_DESKTOP_CORE_TESTING_RECORDING_SPOTLIGHT_H_
#define DESKTOP_MAC_DESKTOP_CORE_TESTING_RECORDING_SPOTLIGHT_H_

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Core/spotlight_indexer.h"

namespace account_testing {

class RecordingSpotlight : public SpotlightIndexers {
 public:
  class Indexer : public SpotlightIndexer {
   public:
    Indexer(RecordingSpotlight* owner, std::string user_id,
            SpotlightIndexerDelegate* delegate)
        : owner_(owner), user_id_(std::move(user_id)), delegate_(delegate) {}
    ~Indexer() override;

    void WipeSpotlightData(std::function<void()> completion) override;
    void UpdateSpotlightFromChanges(const syncer::ChangesData& changes) override;
    void PerformBlock(std::function<void()> block) override;
    void StopQueues() override;

   private:
    friend class RecordingSpotlight;
    struct Work {
      bool wipe = false;
      std::function<void()> run;
    };

    void Log(const std::string& what);
    void Wipe(const std::function<void()>& completion);

    RecordingSpotlight* const owner_;
    const std::string user_id_;
    SpotlightIndexerDelegate* const delegate_;
    std::deque<Work> pending_;
    bool stopped_ = false;
  };

  std::unique_ptr<SpotlightIndexer> New(
      const std::string& user_id, SpotlightIndexerDelegate* delegate) override;
  void WipeOldSpotlightData(const std::string& data_directory,
                            const std::string& user_id) override;
  void WipeAllSpotlightData() override { log.push_back("wipe all"); }

  // Runs every live indexer's queued work, in order; returns how much.
  int RunPending();

  // "new <user>", "wipe old <user>", "<user>: wipe", "<user>: update <n>
  // threads", "<user>: block", "<user>: stop", "<user>: gone", "wipe all".
  // A wipe, a write or a block is logged when it runs.
  std::vector<std::string> log;
  // Told as each wipe runs, before its completion: the indexer's user id
  // and delegate.
  std::function<void(const std::string& user_id,
                     SpotlightIndexerDelegate* delegate)>
      on_wipe;

 private:
  std::vector<Indexer*> live_;
};

}  // namespace account_testing

#endif  // DESKTOP_MAC_DESKTOP_CORE_TESTING_RECORDING_SPOTLIGHT_H_
