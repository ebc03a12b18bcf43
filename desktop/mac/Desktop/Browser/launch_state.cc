/*
 * Keeps one process-wide slot in which null means consumed, a state distinct from an empty list.
 */
#include "desktop/mac/Desktop/Browser/launch_state.h"

#include <utility>

namespace {

// Pending from program start until consumed.
std::unique_ptr<LaunchState>& Pending() {
  // Never deleted, so no destructor runs for it at program exit.
  static auto* pending = new std::unique_ptr<LaunchState>(std::make_unique<LaunchState>());
  return *pending;
}

}  // namespace

void LaunchState::CreateNewLaunchState() { Pending() = std::make_unique<LaunchState>(); }

void LaunchState::AddPendingItem(std::shared_ptr<LaunchStateItem> item) {
  if (Pending()) Pending()->AddItem(std::move(item));
}

// Moving from a unique_ptr leaves it null, which is what marks the list consumed.
std::unique_ptr<LaunchState> LaunchState::Consume() { return std::move(Pending()); }

bool LaunchState::Consumed() { return Pending() == nullptr; }

std::optional<std::string> LaunchState::DefaultUserId() {
  if (!Pending()) return std::nullopt;
  for (const auto& item : Pending()->items()) {
    if (item->user_id) return item->user_id;
  }
  return std::nullopt;
}
