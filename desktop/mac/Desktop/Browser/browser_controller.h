// The controller of one main window: it builds the window (a MovableWindow
// with its toolbar), fills it with one ContentView running one account's web
// application, and puts the window on screen when the page has rendered, or
// after a short time-out with a loading overlay. Windows of one account join
// one tab group (their tabbing identifier is the user id); each tab keeps
// its own controller.
//
// The class operations are the program's only registry of main windows:
// they walk the platform's window lists (all windows, and the visible ones
// front to back) for windows whose controller is a BrowserController.
//
// Ownership: Create hands the controller to a process-wide list of open
// controllers, which owns it until its window closes; it is destroyed on
// the main loop after that, and hands its content view to the content
// views' registry, which keeps a closing one until its page was heard for
// the last time. ReleaseAll ends every controller (program end, tests).
//
// Thread contract: main thread only; no locks.

#ifndef DESKTOP_MAC_DESKTOP_BROWSER_BROWSER_CONTROLLER_H_
#define DESKTOP_MAC_DESKTOP_BROWSER_BROWSER_CONTROLLER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/WebView/content_view.h"
#include "platform/geometry.h"
#include "platform/preview_panel.h"
#include "platform/responder.h"
#include "platform/user_info.h"
#include "platform/weak_ptr.h"
#include "platform/window.h"

class BrowserLoadingView;
class BrowserWindowOpener;
class ContentViews;
class MovableWindow;

namespace platform {
class Presentation;
class Timer;
}  // namespace platform

class BrowserController : public platform::Responder,
                          public platform::WindowDelegate,
                          public platform::PreviewPanelController,
                          public ContentViewDelegate {
 public:
  struct Services {
    ContentViews* content_views = nullptr;
    // The application delegate's window operations; null opens nothing.
    BrowserWindowOpener* opener = nullptr;
    // Closing this account's windows alerts about leaked windows instead of
    // recording a metric; empty selects nobody.
    std::string developer_user_id;
  };

  static constexpr char kDefaultWindowContentRectKey[] =
      "browser-controller-default-window-content-rect";
  static constexpr char kLastWindowUserIdKey[] = "browser-controller-last-window-user-id";
  static constexpr char kMainWindowObjectIdKey[] = "main_window_object_id";
  static constexpr char kToolbarIdentifier[] = "BrowserControllerToolbar";
  static constexpr char kOpenWindowMetric[] = "open_window";
  static constexpr char kLeakedWindowsMetric[] = "mac_leaked_windows";
  static constexpr char kThreadActivityType[] = "com.drux.desktop.thread";
  static constexpr char kFolderActivityType[] = "com.drux.desktop.folder";
  static constexpr double kCascadeStep = 23;
  static constexpr platform::Rect kFallbackContentRect{{0, 0}, {1024, 768}};
  static constexpr platform::Point kCascadeTopLeft{50, 50};
  static constexpr platform::Size kMinContentSize{600, 300};
  static constexpr double kShowTimeoutSeconds = 2.0;
  static constexpr double kShowTimeoutWithObjectSeconds = 0.5;
  static constexpr double kShowTimeoutLowPowerSeconds = 0.25;
  static constexpr double kLowPowerLaunchSeconds = 10;
  static constexpr double kLeakCheckDelaySeconds = 1.0;

  // A controller for `user_id` whose window is built but not shown.
  static BrowserController* Create(const Services& services, std::string user_id);
  ~BrowserController() override;

  BrowserController(const BrowserController&) = delete;
  BrowserController& operator=(const BrowserController&) = delete;

  // --- Registry ----------------------------------------------------------------

  static BrowserController* ForWindow(const platform::Window* window);
  // The first window of `user_id` (application order) whose page shows
  // `object_id` in front or in its active document editor.
  static BrowserController* InstanceForObjectId(const std::string& object_id,
                                                const std::string& user_id);
  // The first window of `user_id` with `object_id` open in a chat mole.
  static BrowserController* InstanceForMoleObjectId(const std::string& object_id,
                                                    const std::string& user_id);
  // The front-most window of `user_id`.
  static BrowserController* InstanceForUserId(const std::string& user_id);
  static size_t WindowCount();
  static void CloseWindowsForUserId(const std::string& user_id);
  // Calls `callback` once: true as soon as a window's page has an editable
  // focus, false when every window answered no, or at once without windows.
  static void IsAnyWebViewEditing(std::function<void(bool)> callback);
  static std::optional<std::string> LastWindowUserId();
  static platform::Rect NewWindowContentRect();
  // Invisible main windows that no controller holds.
  static std::vector<platform::Window*> LeakedWindows();
  static void CheckForWindowLeaksInteractive();
  static void CheckForWindowLeaksSilent();
  // Ends every controller without closing its window's account, and the
  // run's window state (program end, tests).
  static void ReleaseAll();

  // --- Window layout for the next start (browser_controller_launch_state.cc) ---

  static constexpr char kLaunchStateKey[] = "browser-controller-launch-state";
  // Stores the layout of the open windows, front to back; `ignoring`'s
  // window (closing) is not recorded as a window of its own.
  static void SaveLaunchStateIgnoringBrowser(const BrowserController* ignoring);
  static void SaveLaunchState() { SaveLaunchStateIgnoringBrowser(nullptr); }
  // Turns the stored layout into pending launch items, once.
  static void RestoreLaunchState();
  // At quit: SaveLaunchState once this run has opened a window. Before
  // that (a start that ends at its alert, in the sign-in window or in a
  // first download) the stored layout stays as the start found it.
  static void SaveLaunchStateAtQuit();

  // --- Window ---------------------------------------------------------------------

  platform::Window* window() const;
  ContentView* content_view() const { return content_view_.get(); }
  const std::string& user_id() const { return content_view_->user_id(); }

  void ShowWindowOnAppRender();
  void ShowWindowOnAppRenderTimeout();
  bool show_timer_pending() const;
  void CancelShowTimer();
  void SetLoading(bool loading);
  const BrowserLoadingView* loading_view() const { return loading_view_.get(); }
  bool content_view_hidden() const { return content_view_hidden_; }
  bool IsDark() const;

  // --- Tabs -----------------------------------------------------------------------

  ContentView* AddTabWithObjectId(const std::optional<std::string>& object_id,
                                  bool show_loading = false);
  ContentView* AddTabToWindow(BrowserController* other);
  void NewWindowForTab();
  void NewWindowWithActiveFolder();
  bool tab_bar_visible() const { return tab_bar_visible_; }

  // --- Debug menu -----------------------------------------------------------------

  // Takes the loading overlay away, then opens or closes the page's
  // inspector.
  void ToggleDevTools(platform::UserInterfaceItem* sender);
  // The window's views (or widgets) at INFO; a WARN line where the back end
  // cannot tell them.
  void LogViewHierarchy() const;
  void LogLayerHierarchy() const;

  // --- Content view's calls -------------------------------------------------------

  void ContentViewDidRenderApp(ContentView* view) override;
  // The shared preview panel is driven by the content view's managers
  // (browser_controller_preview_panel.cc).
  bool AcceptsPreviewPanelControl(platform::PreviewPanel* panel) override;
  void BeginPreviewPanelControl(platform::PreviewPanel* panel) override;
  void EndPreviewPanelControl(platform::PreviewPanel* panel) override;
  // The panel lets go of this controller (and its content view's preview).
  void ReleasePreviewPanel();
  void ContentViewActiveObjectIdDidChange(ContentView* view) override;
  void OpenWindowWithObjectId(const std::string& object_id,
                              const std::optional<std::string>& secret_path,
                              bool in_background);
  bool FocusExistingWindowWithObjectId(const std::string& object_id,
                                       const std::string& thread_id,
                                       const std::optional<std::string>& secret_path);
  void ContentViewOpenWindowWithObjectId(ContentView* view, const std::string& object_id,
                                         const std::optional<std::string>& secret_path,
                                         bool in_background) override;
  bool ContentViewFocusExistingWindowWithObjectId(
      ContentView* view, const std::string& object_id, const std::string& thread_id,
      const std::optional<std::string>& secret_path) override;
  void UpdateCanGoBack(bool can_go_back) override;
  void UpdateCanGoForward(bool can_go_forward) override;
  void BackForwardButtonPressed(int segment);

  // The activity the window publishes; none without a thread or folder.
  const std::optional<platform::UserActivity>& user_activity() const {
    return user_activity_;
  }
  void UpdateUserActivityState();

  // --- platform::WindowDelegate ---------------------------------------------------

  bool WindowShouldClose(platform::Window* window) override;
  void WindowWillClose(platform::Window* window) override;
  void WindowDidBecomeMain(platform::Window* window) override;
  void WindowTabbedWindowsDidChange(platform::Window* window) override;

 private:
  BrowserController(const Services& services, std::string user_id);

  void BuildWindow();
  std::unique_ptr<platform::Toolbar> BuildToolbar();
  void RegisterActions();
  void ActivateAccount();
  double ShowTimeout() const;
  void OrderFrontUnlessMiniaturized();
  // Takes the loading view away once the page has been drawn under it.
  void UncoverOnceDrawn();
  double MillisecondsSinceShowTimerStart() const;
  void SetMainWindowObjectId(const std::string& object_id);
  void UpdateTabBarVisibility();
  void UpdateAccountOnClose(const std::string& user_id);
  void InvalidateUserActivity();
  void LogHierarchy(const std::string& heading) const;
  static void ScheduleLeakChecks(const Services& services, const std::string& user_id);
  // This run's own layout replaces the stored one at quit once it opened a
  // window; until then RestoreLaunchState's take is kept to be put back.
  struct RunLayout {
    bool window_opened = false;
    std::optional<std::string> taken_at_start;
  };
  static RunLayout& ThisRunsLayout();

  const Services services_;
  std::unique_ptr<MovableWindow> window_;
  std::unique_ptr<ContentView> content_view_;
  std::unique_ptr<BrowserLoadingView> loading_view_;
  std::unique_ptr<platform::Timer> show_timer_;
  int64_t show_timer_start_micros_ = 0;
  bool content_view_hidden_ = false;
  bool tab_bar_visible_ = false;
  std::optional<platform::UserActivity> user_activity_;
  platform::WeakPtrFactory<BrowserController> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_BROWSER_BROWSER_CONTROLLER_H_
