// The Spotlight index's stand-in for the accounts' tests: indexers record
// what they are asked, in one log shared by all of them, and queue their
// blocks and completions until the test runs them (RunPending), as the
// indexer's serial queue would.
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
    Indexer(RecordingSpotlight* owner, std::string user_id)
        : owner_(owner), user_id_(std::move(user_id)) {}
    ~Indexer() override;

    void WipeSpotlightData(std::function<void()> completion) override;
    void UpdateSpotlightFromChanges(const syncer::ChangesData& changes) override;
    void PerformBlock(std::function<void()> block) override;
    void StopQueues() override;

   private:
    friend class RecordingSpotlight;
    void Log(const std::string& what);

    RecordingSpotlight* const owner_;
    const std::string user_id_;
    std::deque<std::function<void()>> pending_;
    bool stopped_ = false;
  };

  std::unique_ptr<SpotlightIndexer> New(
      const std::string& user_id, SpotlightIndexerDelegate* delegate) override;
  void WipeOldSpotlightData(const std::string& data_directory,
                            const std::string& user_id) override;
  void WipeAllSpotlightData() override { log.push_back("wipe all"); }

  // Runs every live indexer's queued blocks, in order; returns how many.
  int RunPending();

  // "new <user>", "wipe old <user>", "<user>: wipe", "<user>: update <n>
  // threads", "<user>: block", "<user>: stop", "<user>: gone", "wipe all".
  std::vector<std::string> log;

 private:
  std::vector<Indexer*> live_;
};

}  // namespace account_testing

#endif  // DESKTOP_MAC_DESKTOP_CORE_TESTING_RECORDING_SPOTLIGHT_H_
