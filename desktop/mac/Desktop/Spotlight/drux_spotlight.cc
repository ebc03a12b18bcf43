/*
 * Plans a change set on the calling thread and writes it to the index from the queue, chunk by
 * chunk. ProcessItemChunk splits a chunk into deletions and writes, the latter built by MakeItem;
 * index errors are logged and stop nothing. A wipe waits in a map under its id, and whoever takes
 * the entry out, the queued operation or StopQueues, runs it, so it runs once. Index calls and
 * wipe completions happen without `mu_` held.
 */
#include "desktop/mac/Desktop/Spotlight/drux_spotlight.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "desktop/mac/Desktop/Spotlight/spotlight_source.h"
#include "platform/operation_queue.h"
#include "syncer.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/utf8.h"

namespace {

constexpr int kPresentation = 5;
constexpr int kSpreadsheet = 1;

}  // namespace

// The domain is built from the member `user_id_`, as the parameter has been moved from by then;
// this relies on `user_id_` being declared first. User "42" gets the domain "42/thread".
DruxSpotlight::DruxSpotlight(std::string user_id, Parts parts)
    : user_id_(std::move(user_id)),
      domain_identifier_(user_id_ + "/thread"),
      index_(parts.index),
      source_(std::move(parts.source)),
      translate_(std::move(parts.translate)),
      clock_(parts.clock),
      content_type_(std::move(parts.content_type)),
      queue_(std::move(parts.queue)) {}

// Queued blocks capture `this`, so they must have ended before the members go.
DruxSpotlight::~DruxSpotlight() { StopQueues(); }

void DruxSpotlight::WipeSpotlightData(std::function<void()> completion) {
  LOG(INFO) << "Starting Spotlight data wipe for " << user_id_ << "...";
  {
    syncer::MutexLock lock(&mu_);
    if (!stopped_) {
      // In queue order, behind what is planned so far; a stop runs it
      // instead of dropping it.
      const uint64_t id = next_wipe_id_++;
      // The entry and its operation are added under one lock, so StopQueues sees both or neither.
      unstarted_wipes_.emplace(id, std::move(completion));
      queue_->AddOperation([this, id] { RunQueuedWipe(id); });
      return;
    }
  }
  // Stopped: nothing queued can run any more, so the wipe is the last word.
  WipeNow(completion);
}

void DruxSpotlight::RunQueuedWipe(uint64_t id) {
  std::function<void()> completion;
  {
    syncer::MutexLock lock(&mu_);
    const auto it = unstarted_wipes_.find(id);
    if (it == unstarted_wipes_.end()) return;
    // Moved out so that the lock is free while the wipe runs; a completion that calls PerformBlock
    // takes `mu_` itself.
    completion = std::move(it->second);
    unstarted_wipes_.erase(it);
  }
  WipeNow(completion);
}

void DruxSpotlight::UpdateSpotlightFromChanges(
    const syncer::ChangesData& changes) {
  // Stopped: no chunk could be queued, so the store is not read for a plan.
  if (queue_stopped()) return;
  // The chunks share one plan, which lives until the last of them is gone, well after this call
  // has returned.
  auto items = std::make_shared<const std::vector<SpotlightUpdateItem>>(
      SpotlightUpdates::Plan(changes, source_.get()));
  // 120 items give the ranges 0 to 50, 50 to 100 and 100 to 120; an empty plan queues nothing.
  for (size_t start = 0; start < items->size(); start += kChunkSize) {
    const size_t end = std::min(items->size(), start + kChunkSize);
    PerformBlock([this, items, start, end] {
      ProcessItemChunk({items->begin() + static_cast<std::ptrdiff_t>(start),
                        items->begin() + static_cast<std::ptrdiff_t>(end)});
    });
  }
}

void DruxSpotlight::PerformBlock(std::function<void()> block) {
  syncer::MutexLock lock(&mu_);
  // Checked under the same lock as the use below, since `queue_` is null once StopQueues has moved
  // it out.
  if (stopped_) return;
  queue_->AddOperation(std::move(block));
}

void DruxSpotlight::StopQueues() {
  std::unique_ptr<platform::OperationQueue> queue;
  {
    syncer::MutexLock lock(&mu_);
    // A later call, such as the destructor's after an explicit stop, ends here.
    if (stopped_) return;
    stopped_ = true;
    queue_->CancelAllOperations();
    queue = std::move(queue_);
  }
  // Outside the lock: the running block may still hand in blocks, which
  // are dropped now.
  queue->WaitUntilAllOperationsAreFinished();
  // What is left was cancelled before its turn: a signed-out account's
  // items must not stay behind.
  std::map<uint64_t, std::function<void()>> wipes;
  {
    syncer::MutexLock lock(&mu_);
    wipes.swap(unstarted_wipes_);
  }
  // The ids only grow and the map is sorted by them, so the wipes run in the order they were asked
  // for.
  for (const auto& [id, completion] : wipes) WipeNow(completion);
}

bool DruxSpotlight::queue_stopped() const {
  syncer::MutexLock lock(&mu_);
  return stopped_;
}

void DruxSpotlight::ProcessItemChunk(
    const std::vector<SpotlightUpdateItem>& chunk) {
  // Read once, so the whole chunk is titled and logged alike.
  const bool debug = source_->DebugEnabled();
  std::vector<SpotlightItem> writes;
  std::vector<std::string> deletions;
  for (const SpotlightUpdateItem& update : chunk) {
    if (update.deleted) {
      // Must match the key that MakeItem builds, or the deletion would miss the item.
      deletions.push_back(user_id_ + "/" + update.thread_id);
    } else {
      writes.push_back(MakeItem(update, debug));
    }
  }
  if (!writes.empty()) {
    if (debug) LOG(DATA) << "Indexing " << writes.size() << " items";
    const int64_t start = clock_->NowMicros();
    const IndexStatus status = index_->IndexItems(writes);
    if (debug) {
      LOG(DATA) << "Indexed " << writes.size() << " items in "
                << ElapsedMs(start) << "ms";
    }
    PresentError(status);
  }
  if (!deletions.empty()) {
    if (debug) LOG(DATA) << "Deleting " << deletions.size() << " items";
    const int64_t start = clock_->NowMicros();
    const IndexStatus status = index_->DeleteItems(deletions);
    if (debug) {
      LOG(DATA) << "Deleted " << deletions.size() << " items in "
                << ElapsedMs(start) << "ms";
    }
    PresentError(status);
  }
}

SpotlightItem DruxSpotlight::MakeItem(const SpotlightUpdateItem& update,
                                      bool debug) {
  SpotlightItem item;
  item.unique_id = user_id_ + "/" + update.thread_id;
  item.domain = domain_identifier_;
  item.identifier = item.unique_id;
  item.title = debug ? update.title + " DKV" : update.title;
  item.kind = Kind(update.mini_app_mode);
  item.content_type = content_type_;
  if (!update.document_id) {
    // Title and kind are known without it; there is no thumbnail to find.
    LOG(WARN) << "Spotlight item " << item.unique_id
              << " has no document id; indexed without a thumbnail";
    return item;
  }
  std::optional<std::string> thumbnail = source_->ThumbnailData(*update.document_id);
  // The description stays unset here, and the debug badge is left out as well.
  if (!thumbnail || thumbnail->empty()) return item;
  // Bytes that are not valid UTF-8 become an empty description, which is still set; in debug mode
  // it then holds the badge alone.
  std::string description =
      syncer::IsValidUtf8(*thumbnail) ? std::move(*thumbnail) : std::string();
  if (debug) description += kDebugBadge;
  item.content_description = std::move(description);
  return item;
}

// Mode 5 is slides and 1 a spreadsheet; any other value counts as a document.
std::string DruxSpotlight::Kind(int mini_app_mode) const {
  if (mini_app_mode == kPresentation) return translate_("Drux Slides");
  if (mini_app_mode == kSpreadsheet) return translate_("Drux Spreadsheet");
  return translate_("Drux Document");
}

// The completion runs even when the deletion failed, so a caller waiting for it is not left
// hanging. It may be empty.
void DruxSpotlight::WipeNow(const std::function<void()>& completion) {
  PresentError(index_->DeleteDomain(domain_identifier_));
  LOG(INFO) << "Spotlight data wipe complete for " << user_id_ << ".";
  if (completion) completion();
}

void DruxSpotlight::PresentError(const IndexStatus& status) {
  if (status.ok()) return;
  LOG(ERROR) << "Spotlight error: " << status.message();
}

int64_t DruxSpotlight::ElapsedMs(int64_t start_micros) const {
  // Rounds to the nearest millisecond: 1,499 microseconds give 1 and 1,500 give 2.
  return std::llround(static_cast<double>(clock_->NowMicros() - start_micros) /
                      1000.0);
}
