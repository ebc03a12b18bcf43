// The document indexer of one account: turns the engine's change sets into
// index writes and deletions (spotlight_updates.h), cut into chunks of 50
// that run one at a time, in planning order, on a serial queue of its own.
// Items are keyed "<user id>/<thread id>" under the domain
// "<user id>/thread", so one domain deletion removes the account's items.
//
// Thread contract: made, stopped and destroyed on the main thread;
// UpdateSpotlightFromChanges and PerformBlock may be called from any thread
// (the initial indexing plans on the queue). `mu_` guards the queue
// pointer, the stopped flag and the wipes not yet started. StopQueues drops
// the indexing not yet started and waits for the running block; a wipe asked
// before it still runs (on the stopping thread when its turn had not come),
// and one asked afterwards runs on the caller's thread, so nothing queued can
// write after it and no wipe asked for is lost.

#ifndef DESKTOP_MAC_DESKTOP_SPOTLIGHT_DRUX_SPOTLIGHT_H_
#define DESKTOP_MAC_DESKTOP_SPOTLIGHT_DRUX_SPOTLIGHT_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/mac/Desktop/Core/spotlight_indexer.h"
#include "desktop/mac/Desktop/Spotlight/spotlight_index.h"
#include "desktop/mac/Desktop/Spotlight/spotlight_updates.h"
#include "syncer/core/base/mutex.h"

class SpotlightSource;

namespace platform {
class OperationQueue;
}  // namespace platform

namespace syncer {
class Clock;
}  // namespace syncer

class DruxSpotlight : public SpotlightIndexer {
 public:
  static constexpr char kQueueName[] = "Spotlight Operation Queue";
  static constexpr size_t kChunkSize = 50;
  static constexpr char kDebugBadge[] =
      "<div style='position:absolute;top:4px;right:4px;font-family:system-ui;"
      "font-size: 14px;background-color:rgba(204, 255, 170, 0.8);"
      "border-radius:3px;padding:1px 3px;z-index:1000'>CS</div>";

  using Translate = std::function<std::string(std::string_view)>;

  // What the indexer works with; `index` and `clock` are not owned and
  // outlive it.
  struct Parts {
    SpotlightIndex* index = nullptr;
    std::unique_ptr<SpotlightSource> source;
    std::unique_ptr<platform::OperationQueue> queue;  // serial
    Translate translate;
    const syncer::Clock* clock = nullptr;
    std::string content_type;
  };

  DruxSpotlight(std::string user_id, Parts parts);
  ~DruxSpotlight() override;

  DruxSpotlight(const DruxSpotlight&) = delete;
  DruxSpotlight& operator=(const DruxSpotlight&) = delete;

  void WipeSpotlightData(std::function<void()> completion) override;
  void UpdateSpotlightFromChanges(const syncer::ChangesData& changes) override;
  void PerformBlock(std::function<void()> block) override;
  void StopQueues() override;

  const std::string& user_id() const { return user_id_; }
  const std::string& domain_identifier() const { return domain_identifier_; }
  // Once true, nothing queued before StopQueues starts any more.
  bool queue_stopped() const;

 private:
  void ProcessItemChunk(const std::vector<SpotlightUpdateItem>& chunk);
  SpotlightItem MakeItem(const SpotlightUpdateItem& update, bool debug);
  std::string Kind(int mini_app_mode) const;
  // Runs the wipe `id` unless another thread took it; queue or stop.
  void RunQueuedWipe(uint64_t id);
  void WipeNow(const std::function<void()>& completion);
  void PresentError(const IndexStatus& status);
  int64_t ElapsedMs(int64_t start_micros) const;

  const std::string user_id_;
  const std::string domain_identifier_;
  SpotlightIndex* const index_;
  const std::unique_ptr<SpotlightSource> source_;
  const Translate translate_;
  const syncer::Clock* const clock_;
  const std::string content_type_;

  mutable syncer::Mutex mu_;
  std::unique_ptr<platform::OperationQueue> queue_;  // guarded by mu_
  bool stopped_ = false;                             // guarded by mu_
  // Wipes queued and not yet started, by the order they were asked in, with
  // their completions.
  std::map<uint64_t, std::function<void()>> unstarted_wipes_;  // guarded by mu_
  uint64_t next_wipe_id_ = 0;                                  // guarded by mu_
};

#endif  // DESKTOP_MAC_DESKTOP_SPOTLIGHT_DRUX_SPOTLIGHT_H_
