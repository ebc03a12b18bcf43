// The window layout saved for the next start, and its restore into the
// pending launch state.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/Browser/browser_controller_restore_state.h"
#include "desktop/mac/Desktop/Browser/launch_state.h"
#include "platform/application.h"
#include "platform/defaults.h"
#include "platform/platform.h"
#include "syncer/core/base/log.h"

namespace {

// Folds a whole tab group into one record. Each tab goes into `recorded`, so the caller skips it
// when its own window comes up later; a tab without an active object id is marked too, but adds
// nothing to `tab_object_ids`.
BrowserControllerRestoreState RecordOf(BrowserController* controller,
                                       std::set<const platform::Window*>* recorded) {
  BrowserControllerRestoreState state;
  for (platform::Window* tab : controller->window()->tabbed_windows()) {
    recorded->insert(tab);
    BrowserController* tab_controller = BrowserController::ForWindow(tab);
    if (tab_controller && !tab_controller->content_view()->active_object_id().empty()) {
      state.tab_object_ids.push_back(tab_controller->content_view()->active_object_id());
    }
  }
  // The window the caller reached first supplies the group's active object, user, rectangle and
  // miniaturized flag. `object_id` stays unset when its page has no active object.
  const std::string& active = controller->content_view()->active_object_id();
  if (!active.empty()) state.object_id = active;
  state.user_id = controller->user_id();
  state.window_content_rect = controller->window()->content_rect();
  state.window_is_miniaturized = controller->window()->is_miniaturized();
  return state;
}

std::shared_ptr<LaunchStateItem> ItemOf(const BrowserControllerRestoreState& state) {
  auto item = std::make_shared<LaunchStateItem>();
  item->tab_object_ids = state.tab_object_ids;
  item->set_object_id(state.object_id);
  item->user_id = state.user_id;
  // The rectangle and flag are captured by value because the handler can run after the `state` it
  // was built from is gone.
  item->handler = [rect = state.window_content_rect,
                   miniaturized = state.window_is_miniaturized](platform::Window* window) {
    // The saved rectangle covers the content only, so it is converted to a frame for this window
    // before it is applied.
    window->SetFrame(window->FrameRectForContentRect(rect), true);
    if (miniaturized) window->Miniaturize();
  };
  return item;
}

}  // namespace

void BrowserController::SaveLaunchStateIgnoringBrowser(const BrowserController* ignoring) {
  std::vector<BrowserControllerRestoreState> states;
  std::set<const platform::Window*> recorded;
  // Miniaturized windows are off the screen order here; they follow the
  // on-screen ones so that they are kept too.
  std::vector<platform::Window*> windows = platform::Application::Shared()->ordered_windows();
  for (platform::Window* window : platform::Application::Shared()->windows()) {
    if (window->is_miniaturized()) windows.push_back(window);
  }
  // With A in front, B a tab of A, and C behind, A's record marks A and B, B is skipped, and C
  // gives the second record.
  for (platform::Window* window : windows) {
    BrowserController* controller = ForWindow(window);
    if (!controller || controller == ignoring || recorded.count(window)) continue;
    recorded.insert(window);
    states.push_back(RecordOf(controller, &recorded));
  }
  platform::Defaults* defaults = platform::Platform::Current()->defaults();
  // Written even when `states` is empty, so saving with no windows replaces an earlier layout.
  defaults->SetString(kLaunchStateKey, BrowserControllerRestoreState::Archive(states));
  defaults->Synchronize();
}

BrowserController::RunLayout& BrowserController::ThisRunsLayout() {
  // Allocated once and not deleted, so no static destructor can end it while quit code still reads
  // it.
  static auto* layout = new RunLayout();
  return *layout;
}

void BrowserController::SaveLaunchStateAtQuit() {
  RunLayout& run = ThisRunsLayout();
  if (run.window_opened) {
    SaveLaunchState();
    return;
  }
  // Nothing of this run was shown: the last run's windows come back next.
  if (!run.taken_at_start) return;
  // RestoreLaunchState removed the key when it took the layout, so the same archive is written
  // back unchanged.
  platform::Defaults* defaults = platform::Platform::Current()->defaults();
  defaults->SetString(kLaunchStateKey, *run.taken_at_start);
  defaults->Synchronize();
}

void BrowserController::RestoreLaunchState() {
  platform::Defaults* defaults = platform::Platform::Current()->defaults();
  const std::optional<std::string> archive = defaults->GetString(kLaunchStateKey);
  if (!archive) return;
  std::string error;
  const auto states = BrowserControllerRestoreState::Unarchive(*archive, &error);
  if (!states) {
    // Left in place: the next save replaces it.
    LOG(ERROR) << "The saved window layout cannot be restored (" << error
               << "); no windows restored";
    return;
  }
  for (const BrowserControllerRestoreState& state : *states) {
    LaunchState::AddPendingItem(ItemOf(state));
  }
  // Set only after the archive was read successfully; on the early returns above it the stored
  // value is untouched and needs no putting back.
  ThisRunsLayout().taken_at_start = *archive;
  // With the key gone, a second call returns early instead of queuing the same windows twice.
  defaults->Remove(kLaunchStateKey);
  defaults->Synchronize();
}
