/*
 * Stands in for the real index by logging each write call and applying it to a map in memory. A
 * call is logged before the failure switch is looked at, so failed calls show up in the log but
 * change no items. The gate and the waiting test share one condition variable, and its waits
 * release `mu_`, so other calls can go on while IndexItems is held.
 */
#include "desktop/mac/Desktop/Spotlight/testing/recording_spotlight_index.h"

namespace spotlight_testing {

IndexStatus RecordingSpotlightIndex::IndexItems(
    const std::vector<SpotlightItem>& items) {
  std::unique_lock<std::mutex> lock(mu_);
  calls_.push_back("index " + std::to_string(items.size()));
  batch_sizes_.push_back(items.size());
  held_ = gate_closed_;
  // Wakes WaitUntilHeldAtGate, which watches `held_`.
  changed_.notify_all();
  changed_.wait(lock, [this] { return !gate_closed_; });
  held_ = false;
  // Read after the gate, so a failure switched on while the call is held still applies to it.
  if (fail_) return IndexStatus::Error("recorded failure");
  for (const SpotlightItem& item : items) items_[item.unique_id] = item;
  return IndexStatus::Ok();
}

// Deletions do not stop at the gate, so one can finish while an IndexItems call is held; the held
// items are stored after it.
IndexStatus RecordingSpotlightIndex::DeleteItems(
    const std::vector<std::string>& unique_ids) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back("delete " + std::to_string(unique_ids.size()));
  batch_sizes_.push_back(unique_ids.size());
  if (fail_) return IndexStatus::Error("recorded failure");
  for (const std::string& id : unique_ids) items_.erase(id);
  return IndexStatus::Ok();
}

IndexStatus RecordingSpotlightIndex::DeleteDomain(const std::string& domain) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back("delete domain " + domain);
  if (fail_) return IndexStatus::Error("recorded failure");
  std::erase_if(items_, [&](const auto& entry) {
    return entry.second.domain == domain;
  });
  return IndexStatus::Ok();
}

IndexStatus RecordingSpotlightIndex::DeleteAll() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back("delete all");
  if (fail_) return IndexStatus::Error("recorded failure");
  items_.clear();
  return IndexStatus::Ok();
}

std::vector<std::string> RecordingSpotlightIndex::calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::map<std::string, SpotlightItem> RecordingSpotlightIndex::items() const {
  std::lock_guard<std::mutex> lock(mu_);
  return items_;
}

std::vector<size_t> RecordingSpotlightIndex::batch_sizes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return batch_sizes_;
}

void RecordingSpotlightIndex::set_fail(bool fail) {
  std::lock_guard<std::mutex> lock(mu_);
  fail_ = fail;
}

void RecordingSpotlightIndex::CloseGate() {
  std::lock_guard<std::mutex> lock(mu_);
  gate_closed_ = true;
}

void RecordingSpotlightIndex::OpenGate() {
  std::lock_guard<std::mutex> lock(mu_);
  gate_closed_ = false;
  changed_.notify_all();
}

// Returns at once if a call is already held. Keep the gate closed until this returns, as `held_`
// is cleared when the call moves on.
void RecordingSpotlightIndex::WaitUntilHeldAtGate() {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [this] { return held_; });
}

}  // namespace spotlight_testing
