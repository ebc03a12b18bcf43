/*
 * Keeps top-level windows in step with three partners: the back end's peer, an optional delegate
 * and the shared Application. Property setters such as SetTitle and SetFrame store the new value
 * and then tell the peer, while ordering requests go to Application, which decides what is key,
 * main and visible. Reports from the back end come in through the PeerDid methods, which compare
 * them with the stored state first, so an echo of the window's own change ends there. Tab groups
 * and sheets link windows by unowned pointers, so every path that ends such a link must clear both
 * sides.
 */
#include "platform/window.h"

#include <algorithm>
#include <utility>

#include "platform/application.h"
#include "platform/desktop.h"
#include "platform/modal.h"
#include "platform/toolbar.h"
#include "syncer/core/base/log.h"

namespace platform {
namespace {

// Only the constructor advances this, so a closed or destroyed window's number is not handed out
// again. It has no lock and relies on the main-thread rule.
int g_next_window_number = 1;

}  // namespace

// Shared by its members through their tab_group_ pointers, so it goes away when the last one lets
// go. The vector holds unowned pointers in tab order, and each window listed here has tab_group_
// pointing back.
struct Window::TabGroup {
  std::vector<Window*> windows;
};

Window::Window(const Rect& content_rect, WindowStyleMask style)
    : window_number_(g_next_window_number++), style_(style) {
  // Reads style_, which the initializer list has already set; a titled window gets a frame taller
  // than its content.
  frame_ = FrameRectForContentRect(content_rect);
  set_next_responder(nullptr);
  SetAction("performClose:", [this](UserInterfaceItem*) { PerformClose(); });
  SetAction("performMiniaturize:", [this](UserInterfaceItem*) { Miniaturize(); });
  SetAction("performZoom:", [this](UserInterfaceItem*) { Zoom(); });
  SetAction("toggleFullScreen:", [this](UserInterfaceItem*) { ToggleFullScreen(); });
  SetAction("selectNextTab:", [this](UserInterfaceItem*) { SelectNextTab(); });
  SetAction("selectPreviousTab:", [this](UserInterfaceItem*) { SelectPreviousTab(); });
  SetAction("makeKeyAndOrderFront:",
            [this](UserInterfaceItem*) { MakeKeyAndOrderFront(); });
  Application::Shared()->AddWindow(this);
  // Created last because the peer reads its state from the window, so frame and style must be in
  // place by now.
  peer_ = Desktop::Current()->NewWindowPeer(this);
}

Window::~Window() {
  // A sheet and its parent point at each other without owning, so whichever dies first clears the
  // other's pointer.
  if (attached_sheet_ != nullptr) attached_sheet_->sheet_parent_ = nullptr;
  if (sheet_parent_ != nullptr) sheet_parent_->attached_sheet_ = nullptr;
  // Calls the peer and the delegate, so peer_ must still exist here and the delegate must be alive
  // or null.
  LeaveTabGroup();
  Application::Shared()->RemoveWindow(this);
  peer_.reset();
}

void Window::SetTitle(std::string title) {
  title_ = std::move(title);
  peer_->PropertiesChanged();
  Application::Shared()->UpdateWindowsMenu();
}

void Window::SetTitleVisibility(TitleVisibility visibility) {
  title_visibility_ = visibility;
  peer_->PropertiesChanged();
}

void Window::SetFrame(const Rect& frame, bool /*display*/) {
  // Both comparisons need the old frame, so they come before the assignment; the delegate then
  // hears only of what changed.
  const bool resized = frame.size != frame_.size;
  const bool moved = frame.origin != frame_.origin;
  frame_ = frame;
  peer_->PropertiesChanged();
  if (delegate_ != nullptr && resized) delegate_->WindowDidResize(this);
  if (delegate_ != nullptr && moved) delegate_->WindowDidMove(this);
}

Rect Window::ContentRectForFrameRect(const Rect& frame) const {
  Rect content = frame;
  if (style_ & kTitledWindowMask) content.size.height -= kTitleBarHeight;
  return content;
}

// The origin is the lower left corner, so only the height grows and the title bar lands above the
// content: a titled window with content 300 high gets a frame 322 high at the same origin.
Rect Window::FrameRectForContentRect(const Rect& content) const {
  Rect frame = content;
  if (style_ & kTitledWindowMask) frame.size.height += kTitleBarHeight;
  return frame;
}

void Window::SetContentMinSize(Size size) {
  content_min_size_ = size;
  peer_->PropertiesChanged();
}

Point Window::CascadeTopLeftFromPoint(Point top_left) {
  if (top_left.x == 0 && top_left.y == 0) {
    return Point{frame_.x(), frame_.max_y()};
  }
  Rect frame = frame_;
  frame.origin.x = top_left.x;
  // Y grows upwards, so the origin lies one frame height below the wanted top.
  frame.origin.y = top_left.y - frame.height();
  // Kept on the screen: the top left first, since the title bar must stay
  // reachable.
  const Rect screen = Desktop::Current()->MainScreenVisibleFrame();
  // Later checks win when the window is larger than the screen. On a screen from 0 to 1000, a
  // window 1200 wide is first pushed to x = -200 and then back to 0, so its left edge shows.
  // Vertically the top edge is checked last for the same reason.
  if (frame.max_x() > screen.max_x()) frame.origin.x = screen.max_x() - frame.width();
  if (frame.x() < screen.x()) frame.origin.x = screen.x();
  if (frame.y() < screen.y()) frame.origin.y = screen.y();
  if (frame.max_y() > screen.max_y()) frame.origin.y = screen.max_y() - frame.height();
  SetFrame(frame, true);
  // One title bar height right and down, so the next window leaves this one's title bar showing.
  return Point{frame.x() + kTitleBarHeight, frame.max_y() - kTitleBarHeight};
}

void Window::SetWindowController(Responder* controller) {
  window_controller_ = controller;
  set_next_responder(controller);
}

void Window::SetToolbar(std::unique_ptr<Toolbar> toolbar) {
  toolbar_ = std::move(toolbar);
  if (toolbar_) {
    toolbar_->set_change_observer([this] { peer_->PropertiesChanged(); });
  }
  peer_->PropertiesChanged();
}

bool Window::is_key() const { return Application::Shared()->key_window() == this; }

bool Window::is_main() const { return Application::Shared()->main_window() == this; }

void Window::MakeKeyAndOrderFront() {
  if (miniaturized_) Deminiaturize();
  Application::Shared()->WindowOrderedFront(this, true);
}

void Window::OrderFront() { Application::Shared()->WindowOrderedFront(this, false); }

void Window::OrderOut() { Application::Shared()->WindowOrderedOut(this); }

void Window::PerformClose() {
  // These conditions guard only the user's way of closing; Close() itself also works on a window
  // without the closable bit or with a sheet up.
  if (!(style_ & kClosableWindowMask) || attached_sheet_ != nullptr) return;
  if (delegate_ != nullptr && !delegate_->WindowShouldClose(this)) return;
  Close();
}

void Window::Close() {
  // A delegate may call Close() again from WindowWillClose; the flag turns that nested call into a
  // no-op.
  if (closing_) return;
  closing_ = true;
  if (delegate_ != nullptr) delegate_->WindowWillClose(this);
  if (attached_sheet_ != nullptr) EndSheet(attached_sheet_, kModalResponseAbort);
  // Must come before OrderOut: the neighbouring tab takes over only while this window is still
  // visible.
  LeaveTabGroup();
  OrderOut();
  closing_ = false;
}

void Window::Miniaturize() {
  if (miniaturized_) return;
  peer_->Miniaturize();
  // If the peer has already reported the change from inside its own call, this second report finds
  // the flag set and does nothing.
  PeerDidMiniaturize(true);
}

void Window::Deminiaturize() {
  if (!miniaturized_) return;
  peer_->Deminiaturize();
  PeerDidMiniaturize(false);
}

void Window::Zoom() {
  SetFrame(Desktop::Current()->MainScreenVisibleFrame(), true);
}

void Window::ToggleFullScreen() {
  full_screen_ = !full_screen_;
  peer_->SetFullScreen(full_screen_);
}

void Window::SetTabbingIdentifier(std::string identifier) {
  tabbing_identifier_ = std::move(identifier);
}

void Window::AddTabbedWindow(Window* other, WindowOrderingMode ordered) {
  CHECK(other != nullptr);
  if (other == this) return;
  // Done before tab_group_ is tested: if the two windows were a group of their own, leaving
  // dissolves it and resets this window's tab_group_ too, and a new group is needed.
  other->LeaveTabGroup();
  if (!tab_group_) {
    tab_group_ = std::make_shared<TabGroup>();
    tab_group_->windows.push_back(this);
  }
  auto& members = tab_group_->windows;
  auto at = std::find(members.begin(), members.end(), this);
  // With tabs A, B and a call on A, kBelow gives C, A, B; any other mode gives A, C, B.
  if (ordered != WindowOrderingMode::kBelow) ++at;
  members.insert(at, other);
  other->tab_group_ = tab_group_;
  // The new tab sits behind the selected one until it is made key.
  other->frame_ = frame_;
  if (other->visible_) Application::Shared()->WindowOrderedOut(other);
  NotifyTabGroup(tab_group_);
}

std::vector<Window*> Window::tabbed_windows() const {
  if (!tab_group_) return {};
  return tab_group_->windows;
}

void Window::SelectNextTab() {
  const std::vector<Window*> tabs = tabbed_windows();
  if (tabs.empty()) return;
  auto it = std::find(tabs.begin(), tabs.end(), this);
  const size_t index = static_cast<size_t>(it - tabs.begin());
  // Wraps round: from index 2 of 3 tabs, (2 + 1) % 3 selects index 0.
  tabs[(index + 1) % tabs.size()]->MakeKeyAndOrderFront();
}

void Window::SelectPreviousTab() {
  const std::vector<Window*> tabs = tabbed_windows();
  if (tabs.empty()) return;
  auto it = std::find(tabs.begin(), tabs.end(), this);
  const size_t index = static_cast<size_t>(it - tabs.begin());
  // The size is added first because the index is unsigned and must not drop below zero: from index
  // 0 of 3 tabs, (0 + 3 - 1) % 3 selects index 2.
  tabs[(index + tabs.size() - 1) % tabs.size()]->MakeKeyAndOrderFront();
}

void Window::BeginSheet(Window* sheet, std::function<void(int)> completion) {
  CHECK(sheet != nullptr && sheet != this);
  // One sheet at a time; a second one must wait for EndSheet.
  CHECK(attached_sheet_ == nullptr);
  attached_sheet_ = sheet;
  sheet->sheet_parent_ = this;
  sheet->sheet_completion_ = std::move(completion);
  sheet->set_can_become_main(false);
  sheet->MakeKeyAndOrderFront();
}

void Window::EndSheet(Window* sheet, int response) {
  if (sheet == nullptr || sheet != attached_sheet_) return;
  // Both links are cleared and the completion moved to a local before anything else runs, so the
  // completion, called last, can already begin another sheet on this window.
  attached_sheet_ = nullptr;
  sheet->sheet_parent_ = nullptr;
  std::function<void(int)> completion = std::move(sheet->sheet_completion_);
  sheet->OrderOut();
  if (visible_) MakeKeyAndOrderFront();
  if (completion) completion(response);
}

void Window::SetOverlay(std::optional<WindowOverlay> overlay) {
  if (overlay == overlay_) return;
  overlay_ = std::move(overlay);
  peer_->OverlayChanged();
}

std::string Window::effective_appearance_name() const {
  return Desktop::Current()->EffectiveAppearanceName();
}

bool Window::PerformKeyEquivalent(const Event& /*event*/) { return false; }

void Window::PeerDidBecomeKey() {
  if (!visible_ || is_key()) return;
  MakeKeyAndOrderFront();
}

void Window::PeerDidMove(const Rect& frame) {
  // SetFrame stores the frame before telling the peer, so a report of that same frame stops here.
  // A new frame is stored without calling the peer, which already has it.
  if (frame == frame_) return;
  const bool resized = frame.size != frame_.size;
  frame_ = frame;
  if (delegate_ != nullptr && resized) delegate_->WindowDidResize(this);
  if (delegate_ != nullptr) delegate_->WindowDidMove(this);
}

void Window::PeerDidMiniaturize(bool miniaturized) {
  if (miniaturized_ == miniaturized) return;
  miniaturized_ = miniaturized;
  Application* application = Application::Shared();
  if (miniaturized) {
    application->WindowOrderedOut(this);
    if (delegate_ != nullptr) delegate_->WindowDidMiniaturize(this);
    application->NotifyWindowObservers(
        this, Application::WindowEvent::kDidMiniaturize);
  } else {
    if (delegate_ != nullptr) delegate_->WindowDidDeminiaturize(this);
    application->NotifyWindowObservers(
        this, Application::WindowEvent::kDidDeminiaturize);
  }
}

void Window::PeerSelectedTab() { MakeKeyAndOrderFront(); }

// Takes this window out of its group, dissolves a group left with one member, and passes the place
// on screen to a neighbour. Does nothing for a window in no group.
void Window::LeaveTabGroup() {
  if (!tab_group_) return;
  std::shared_ptr<TabGroup> group = std::move(tab_group_);
  auto& members = group->windows;
  auto at = std::find(members.begin(), members.end(), this);
  const size_t index = static_cast<size_t>(at - members.begin());
  members.erase(at);
  peer_->TabGroupChanged();
  if (delegate_ != nullptr) delegate_->WindowTabbedWindowsDidChange(this);
  // The tab that slid into the freed index, or the last one. From A, B, C, when B leaves, index 1
  // is now C; when C leaves, index 2 is cut to 1, which is B. Picked before the group can be freed
  // below, as members refers into it.
  Window* successor = members.empty()
                          ? nullptr
                          : members[std::min(index, members.size() - 1)];
  if (members.size() == 1) {
    members.front()->tab_group_.reset();
    group.reset();
  }
  // The tab that was on screen hands the place to its neighbour.
  if (visible_ && successor != nullptr) {
    const bool was_key = is_key();
    successor->frame_ = frame_;
    Application::Shared()->WindowOrderedFront(successor, was_key);
  }
  if (group) {
    // A surviving group tells all its members; a dissolved one has only the successor left to
    // tell.
    NotifyTabGroup(group);
  } else if (successor != nullptr) {
    successor->peer_->TabGroupChanged();
    if (successor->delegate_ != nullptr) {
      successor->delegate_->WindowTabbedWindowsDidChange(successor);
    }
  }
}

void Window::NotifyTabGroup(const std::shared_ptr<TabGroup>& group) {
  // A copy, so a delegate that adds or removes tabs during the loop does not disturb the
  // iteration.
  const std::vector<Window*> members = group->windows;
  for (Window* window : members) {
    window->peer_->TabGroupChanged();
    if (window->delegate_ != nullptr) {
      window->delegate_->WindowTabbedWindowsDidChange(window);
    }
  }
}

// No method of Window calls this; it is there for Application, a friend, which handles the
// ordering.
void Window::SetVisible(bool visible) { visible_ = visible; }

}  // namespace platform
