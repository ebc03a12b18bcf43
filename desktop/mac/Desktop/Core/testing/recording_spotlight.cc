#include "desktop/mac/Desktop/Core/testing/recording_spotlight.h"

#include <algorithm>

#include "syncer.pb.h"

namespace account_testing {

RecordingSpotlight::Indexer::~Indexer() {
  Log("gone");
  std::erase(owner_->live_, this);
}

void RecordingSpotlight::Indexer::Log(const std::string& what) {
  owner_->log.push_back(user_id_ + ": " + what);
}

void RecordingSpotlight::Indexer::WipeSpotlightData(
    std::function<void()> completion) {
  Log("wipe");
  if (completion) PerformBlock(std::move(completion));
}

void RecordingSpotlight::Indexer::UpdateSpotlightFromChanges(
    const syncer::ChangesData& changes) {
  Log("update " + std::to_string(changes.data().threads_size()) + " threads");
}

void RecordingSpotlight::Indexer::PerformBlock(std::function<void()> block) {
  if (!stopped_) pending_.push_back(std::move(block));
}

void RecordingSpotlight::Indexer::StopQueues() {
  Log("stop");
  stopped_ = true;
  pending_.clear();
}

std::unique_ptr<SpotlightIndexer> RecordingSpotlight::New(
    const std::string& user_id, SpotlightIndexerDelegate*) {
  log.push_back("new " + user_id);
  auto indexer = std::make_unique<Indexer>(this, user_id);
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
    for (Indexer* indexer : std::vector<Indexer*>(live_)) {
      // A block may have destroyed an indexer.
      if (std::find(live_.begin(), live_.end(), indexer) == live_.end() ||
          indexer->pending_.empty()) {
        continue;
      }
      std::function<void()> block = std::move(indexer->pending_.front());
      indexer->pending_.pop_front();
      indexer->Log("block");
      block();
      ++ran;
      any = true;
    }
  }
  return ran;
}

}  // namespace account_testing
