/*
 * Keeps the list of account windows and hands the engine's updates to those they concern. A
 * broadcast copies the pointers it will visit, then looks each one up in the live list just before
 * calling it, because an earlier window's handler may have removed it.
 */
#include "desktop/mac/Desktop/Core/window_registry.h"

#include <algorithm>

#include "syncer.pb.h"

// A second Add of the same window changes nothing, so it hears a broadcast once.
void WindowRegistry::Add(AccountWindow* window) {
  if (!Contains(window)) windows_.push_back(window);
}

void WindowRegistry::Remove(AccountWindow* window) {
  std::erase(windows_, window);
}

bool WindowRegistry::Contains(const AccountWindow* window) const {
  return std::find(windows_.begin(), windows_.end(), window) != windows_.end();
}

std::vector<AccountWindow*> WindowRegistry::WindowsOf(
    const std::string& user_id) const {
  std::vector<AccountWindow*> windows;
  for (AccountWindow* window : windows_) {
    if (window->user_id() == user_id) windows.push_back(window);
  }
  return windows;
}

void WindowRegistry::UpdateFromNetwork(const syncer::ChangesData& changes,
                                       const std::string& user_id) {
  // Lives only for this call: a window must not keep the pointer it is given.
  NetworkUpdate update{changes, {}};
  for (AccountWindow* window : WindowsOf(user_id)) {
    // Contains compares pointers only, so it must come first: a window that has left may be
    // destroyed and must not be dereferenced.
    if (Contains(window) && window->page_initialized()) {
      window->UpdateFromNetworkShared(&update);
    }
  }
}

void WindowRegistry::UpdateWithTransientSections(
    const syncer::TransientSections& sections, const std::string& user_id) {
  for (AccountWindow* window : WindowsOf(user_id)) {
    if (Contains(window) &&
        window->presence_session_id() != sections.session_id()) {
      window->UpdateWithTransientSections(sections);
    }
  }
}

void WindowRegistry::UpdateUnsavedChanges(const syncer::UnsavedChanges& summary,
                                          const std::string& user_id) {
  for (AccountWindow* window : WindowsOf(user_id)) {
    if (Contains(window)) window->UpdateUnsavedChanges(summary);
  }
}

void WindowRegistry::UpdateLinkedAccountData(const std::string& user_id) {
  // Copied because a handler may change windows_, which would invalidate the loop's iterators.
  const std::vector<AccountWindow*> windows = windows_;
  for (AccountWindow* window : windows) {
    if (Contains(window) && window->user_id() != user_id) {
      window->UpdateLinkedAccountData(user_id);
    }
  }
}
