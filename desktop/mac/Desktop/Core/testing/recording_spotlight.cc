/*
 * Queues each indexer's work as closures and runs it one item at a time when the test asks. An
 * indexer joins its owner's live list in New and leaves it in its destructor, so the owner must
 * outlive its indexers. The closures hold a plain pointer to their indexer, and stopping on
 * destruction takes them off the queue before that pointer goes stale.
 */
#include "desktop/mac/Desktop/Core/testing/recording_spotlight.h"

#include <algorithm>

#include "syncer.pb.h"

namespace account_testing {

RecordingSpotlight::Indexer::~Indexer() {
  // Queued wipes run here, while the indexer is still whole, so a log ends "stop", any "wipe"
  // entries, then "gone".
  StopQueues();
  Log("gone");
  std::erase(owner_->live_, this);
}

void RecordingSpotlight::Indexer::Log(const std::string& what) {
  owner_->log.push_back(user_id_ + ": " + what);
}

void RecordingSpotlight::Indexer::Wipe(const std::function<void()>& completion) {
  Log("wipe");
  if (owner_->on_wipe) owner_->on_wipe(user_id_, delegate_);
  if (completion) completion();
}

void RecordingSpotlight::Indexer::WipeSpotlightData(
    std::function<void()> completion) {
  if (stopped_) {
    Wipe(completion);
    return;
  }
  pending_.push_back(
      {true, [this, completion = std::move(completion)] { Wipe(completion); }});
}

void RecordingSpotlight::Indexer::UpdateSpotlightFromChanges(
    const syncer::ChangesData& changes) {
  if (stopped_) return;
  const std::string what =
      "update " + std::to_string(changes.data().threads_size()) + " threads";
  pending_.push_back({false, [this, what] { Log(what); }});
}

void RecordingSpotlight::Indexer::PerformBlock(std::function<void()> block) {
  if (stopped_) return;
  pending_.push_back({false, [this, block = std::move(block)] {
                        Log("block");
                        block();
                      }});
}

void RecordingSpotlight::Indexer::StopQueues() {
  if (stopped_) return;
  Log("stop");
  // Set before the wipes run, so a completion that asks for another wipe gets it at once and a
  // nested stop returns early.
  stopped_ = true;
  std::deque<Work> cancelled;
  cancelled.swap(pending_);
  for (const Work& work : cancelled) {
    if (work.wipe) work.run();
  }
}

std::unique_ptr<SpotlightIndexer> RecordingSpotlight::New(
    const std::string& user_id, SpotlightIndexerDelegate* delegate) {
  log.push_back("new " + user_id);
  auto indexer = std::make_unique<Indexer>(this, user_id, delegate);
  live_.push_back(indexer.get());
  return indexer;
}

void RecordingSpotlight::WipeOldSpotlightData(const std::string&,
                                              const std::string& user_id) {
  log.push_back("wipe old " + user_id);
}

int RecordingSpotlight::RunPending() {
  int ran = 0;
  for (bool any = true; any;) {
    any = false;
    // Goes over a copy, since work may add or remove indexers. Each pass takes one item per
    // indexer: queues A1, A2 and B1 run as A1, B1, A2.
    for (Indexer* indexer : std::vector<Indexer*>(live_)) {
      // A block may have destroyed an indexer.
      if (std::find(live_.begin(), live_.end(), indexer) == live_.end() ||
          indexer->pending_.empty()) {
        continue;
      }
      Indexer::Work work = std::move(indexer->pending_.front());
      // Taken off the queue before it runs, because the work may stop or destroy this indexer.
      indexer->pending_.pop_front();
      work.run();
      ++ran;
      any = true;
    }
  }
  return ran;
}

}  // namespace account_testing
