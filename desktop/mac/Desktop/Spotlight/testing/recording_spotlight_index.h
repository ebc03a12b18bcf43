// A document index for tests: keeps the items in memory and records every
// call in order. Switches make calls fail, and a gate holds IndexItems
// until the test opens it, to play a slow chunk.
//
// Thread contract: any thread; `mu_` guards everything.

#ifndef DESKTOP_MAC_DESKTOP_SPOTLIGHT_TESTING_RECORDING_SPOTLIGHT_INDEX_H_
#define DESKTOP_MAC_DESKTOP_SPOTLIGHT_TESTING_RECORDING_SPOTLIGHT_INDEX_H_

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Spotlight/spotlight_index.h"

namespace spotlight_testing {

class RecordingSpotlightIndex : public SpotlightIndex {
 public:
  IndexStatus IndexItems(const std::vector<SpotlightItem>& items) override;
  IndexStatus DeleteItems(const std::vector<std::string>& unique_ids) override;
  IndexStatus DeleteDomain(const std::string& domain) override;
  IndexStatus DeleteAll() override;

  // "index <n>", "delete <n>", "delete domain <domain>", "delete all".
  std::vector<std::string> calls() const;
  // The items held, by unique id.
  std::map<std::string, SpotlightItem> items() const;
  // The sizes of the IndexItems and DeleteItems calls, in order.
  std::vector<size_t> batch_sizes() const;

  void set_fail(bool fail);
  // While closed, IndexItems waits (after recording that it started).
  void CloseGate();
  void OpenGate();
  // Waits until an IndexItems call waits at the closed gate.
  void WaitUntilHeldAtGate();

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<size_t> batch_sizes_;
  std::map<std::string, SpotlightItem> items_;
  bool fail_ = false;
  bool gate_closed_ = false;
  bool held_ = false;
};

}  // namespace spotlight_testing

#endif  // DESKTOP_MAC_DESKTOP_SPOTLIGHT_TESTING_RECORDING_SPOTLIGHT_INDEX_H_
