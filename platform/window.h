// A top-level window: its state (frame, style, title, minimum size, key and
// main status, place in the screen order, tab group, sheet, toolbar) is kept
// here, the same on every back end; the back end's WindowPeer draws it and
// reports what the user did (closed it, focused it, moved it, picked a tab).
//
// Windows are owned by whoever made them (usually a window controller); the
// application lists every live window, visible or not. Closing orders a
// window out and tells its delegate; it does not destroy it.
//
// Tab groups: windows with the same tabbing identifier may be joined into a
// group (AddTabbedWindow). One member, the selected tab, is on screen; the
// others are not visible. A group of one is dissolved, so tabbed_windows()
// is empty for a window that is in no group.
//
// Thread contract: main thread only.

#ifndef PLATFORM_WINDOW_H_
#define PLATFORM_WINDOW_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/color.h"
#include "platform/event.h"
#include "platform/geometry.h"
#include "platform/responder.h"

namespace platform {

class Toolbar;
class Window;

using WindowStyleMask = uint64_t;
inline constexpr WindowStyleMask kBorderlessWindowMask = 0;
inline constexpr WindowStyleMask kTitledWindowMask = 1 << 0;
inline constexpr WindowStyleMask kClosableWindowMask = 1 << 1;
inline constexpr WindowStyleMask kMiniaturizableWindowMask = 1 << 2;
inline constexpr WindowStyleMask kResizableWindowMask = 1 << 3;

inline constexpr uint64_t kCollectionBehaviorFullScreenPrimary = 1 << 7;

// Height of the title bar of a titled window.
inline constexpr double kTitleBarHeight = 22;

enum class TitleVisibility { kVisible = 0, kHidden = 1 };
enum class WindowOrderingMode { kBelow = -1, kOut = 0, kAbove = 1 };

// A spinning progress indicator's natural size.
inline constexpr double kSpinnerSize = 32;

// What covers a window's content while something loads, in place of the
// content (which stays underneath, still loading, and takes no input): a
// background, an image and a running spinner (none when its frame is
// empty: nothing is loading). Frames are in the content's
// coordinates, origin lower left, as laid out for `layout_size`; on content
// of another size each element keeps its offset from the centre.
struct WindowOverlay {
  Color background = kWhiteColor;
  // A PNG drawn at its own size; empty for none.
  std::string image_path;
  Rect image_frame;
  Rect spinner_frame;
  // The spinner is drawn light, for a dark background.
  bool dark = false;
  Size layout_size;

  bool operator==(const WindowOverlay&) const = default;
};

// The platform's appearance names.
inline constexpr char kAppearanceNameAqua[] = "NSAppearanceNameAqua";
inline constexpr char kAppearanceNameDarkAqua[] = "NSAppearanceNameDarkAqua";

class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;
  // The user or PerformClose asks; false keeps the window open.
  virtual bool WindowShouldClose(Window* /*window*/) { return true; }
  virtual void WindowWillClose(Window* /*window*/) {}
  virtual void WindowDidBecomeKey(Window* /*window*/) {}
  virtual void WindowDidResignKey(Window* /*window*/) {}
  virtual void WindowDidBecomeMain(Window* /*window*/) {}
  virtual void WindowDidResignMain(Window* /*window*/) {}
  virtual void WindowDidResize(Window* /*window*/) {}
  virtual void WindowDidMove(Window* /*window*/) {}
  virtual void WindowDidMiniaturize(Window* /*window*/) {}
  virtual void WindowDidDeminiaturize(Window* /*window*/) {}
  // The window joined or left a tab group, or its group changed.
  virtual void WindowTabbedWindowsDidChange(Window* /*window*/) {}
};

// What the back end does for one window. The window calls it after its own
// state changed; the peer reads the new state from the window.
class WindowPeer {
 public:
  virtual ~WindowPeer() = default;
  // Title, frame, minimum size, style, toolbar or title visibility changed.
  virtual void PropertiesChanged() = 0;
  // Puts the window on screen in front (a sheet over its parent).
  virtual void OrderFront(bool make_key) = 0;
  virtual void OrderOut() = 0;
  virtual void Miniaturize() = 0;
  virtual void Deminiaturize() = 0;
  virtual void SetFullScreen(bool full_screen) = 0;
  // Joined, left, or the selected tab of its group changed.
  virtual void TabGroupChanged() = 0;
  // The overlay came, went or changed.
  virtual void OverlayChanged() = 0;
  // The window's views as text, one per line, nested by indentation; none
  // where the back end cannot tell.
  virtual std::optional<std::string> ViewHierarchyDescription() const = 0;
};

class Window : public Responder {
 public:
  // `content_rect` in screen coordinates.
  Window(const Rect& content_rect, WindowStyleMask style);
  ~Window() override;

  // Unique among the process's windows, from 1.
  int window_number() const { return window_number_; }
  WindowStyleMask style_mask() const { return style_; }

  const std::string& title() const { return title_; }
  void SetTitle(std::string title);
  TitleVisibility title_visibility() const { return title_visibility_; }
  void SetTitleVisibility(TitleVisibility visibility);

  Rect frame() const { return frame_; }
  void SetFrame(const Rect& frame, bool display);
  Rect content_rect() const { return ContentRectForFrameRect(frame_); }
  Rect ContentRectForFrameRect(const Rect& frame) const;
  Rect FrameRectForContentRect(const Rect& content) const;
  Size content_min_size() const { return content_min_size_; }
  void SetContentMinSize(Size size);
  // Places the window's top left at `top_left` (kept on the screen) and
  // returns where the next window's top left goes; (0, 0) only reads.
  Point CascadeTopLeftFromPoint(Point top_left);
  uint64_t collection_behavior() const { return collection_behavior_; }
  void SetCollectionBehavior(uint64_t behavior) { collection_behavior_ = behavior; }

  WindowDelegate* delegate() const { return delegate_; }
  void SetDelegate(WindowDelegate* delegate) { delegate_ = delegate; }
  // The controller is the window's next responder; null for none. Not owned.
  Responder* window_controller() const { return window_controller_; }
  void SetWindowController(Responder* controller);
  // Where the chain starts; the window itself when null. Not owned.
  Responder* first_responder() const { return first_responder_; }
  void MakeFirstResponder(Responder* responder) { first_responder_ = responder; }

  Toolbar* toolbar() const { return toolbar_.get(); }
  void SetToolbar(std::unique_ptr<Toolbar> toolbar);

  // Ordering and status.
  bool is_visible() const { return visible_; }
  bool is_key() const;
  bool is_main() const;
  bool is_miniaturized() const { return miniaturized_; }
  bool is_full_screen() const { return full_screen_; }
  // Sheets and panels become key but never main.
  bool can_become_main() const { return can_become_main_; }
  void set_can_become_main(bool can) { can_become_main_ = can; }
  void MakeKeyAndOrderFront();
  void OrderFront();
  void OrderOut();
  // Asks the delegate, then closes.
  void PerformClose();
  void Close();
  void Miniaturize();
  void Deminiaturize();
  void Zoom();
  void ToggleFullScreen();

  // Tabs.
  const std::string& tabbing_identifier() const { return tabbing_identifier_; }
  void SetTabbingIdentifier(std::string identifier);
  // Puts `other` into this window's group, beside this window.
  void AddTabbedWindow(Window* other, WindowOrderingMode ordered);
  // The group in tab order; empty when the window is in none.
  std::vector<Window*> tabbed_windows() const;
  void SelectNextTab();
  void SelectPreviousTab();

  // Sheets: `sheet` goes up over this window, which takes no input until
  // EndSheet, which calls `completion` with the response.
  void BeginSheet(Window* sheet, std::function<void(int response)> completion);
  void EndSheet(Window* sheet, int response);
  Window* attached_sheet() const { return attached_sheet_; }
  Window* sheet_parent() const { return sheet_parent_; }

  // The loading cover over the content; none shows the content.
  const std::optional<WindowOverlay>& overlay() const { return overlay_; }
  void SetOverlay(std::optional<WindowOverlay> overlay);
  std::optional<std::string> ViewHierarchyDescription() const {
    return peer_->ViewHierarchyDescription();
  }

  // "NSAppearanceNameAqua" or "NSAppearanceNameDarkAqua".
  std::string effective_appearance_name() const;

  // Handles a key equivalent before the menus see it; false passes it on.
  virtual bool PerformKeyEquivalent(const Event& event);
  virtual bool IsMovableByWindowBackground() const { return false; }

  WindowPeer* peer() const { return peer_.get(); }

  // Reports from the back end.
  void PeerDidBecomeKey();
  void PeerDidMove(const Rect& frame);
  void PeerDidMiniaturize(bool miniaturized);
  void PeerSelectedTab();
  void PeerAskedToClose() { PerformClose(); }

 private:
  friend class Application;
  struct TabGroup;

  void LeaveTabGroup();
  void NotifyTabGroup(const std::shared_ptr<TabGroup>& group);
  void SetVisible(bool visible);

  const int window_number_;
  const WindowStyleMask style_;
  std::string title_;
  TitleVisibility title_visibility_ = TitleVisibility::kVisible;
  Rect frame_;
  Size content_min_size_;
  uint64_t collection_behavior_ = 0;
  WindowDelegate* delegate_ = nullptr;
  Responder* window_controller_ = nullptr;
  Responder* first_responder_ = nullptr;
  std::unique_ptr<Toolbar> toolbar_;
  bool visible_ = false;
  bool miniaturized_ = false;
  bool full_screen_ = false;
  bool can_become_main_ = true;
  bool closing_ = false;
  std::string tabbing_identifier_;
  std::shared_ptr<TabGroup> tab_group_;
  Window* attached_sheet_ = nullptr;
  Window* sheet_parent_ = nullptr;
  std::function<void(int)> sheet_completion_;
  std::optional<WindowOverlay> overlay_;
  std::unique_ptr<WindowPeer> peer_;
};

}  // namespace platform

#endif  // PLATFORM_WINDOW_H_
