/*
 * Runs one browser window: its toolbar, tabs, loading cover, user activity and the page's content
 * view. Open controllers are owned by a process-wide list, but lookups go through the
 * application's windows and their window controller, so clearing that pointer takes a window out
 * of every lookup before the controller is destroyed. A new window waits behind a show timer; the
 * page's render or the timeout, whichever comes first, brings it up covered, and the cover goes
 * once the page has painted. Closing updates the account and the defaults first, then hands the
 * controller to the main loop for release and schedules the leak checks.
 */
#include "desktop/mac/Desktop/Browser/browser_controller.h"

#include <cmath>
#include <string>
#include <utility>

#include "desktop/mac/Desktop/Browser/browser_loading_view.h"
#include "desktop/mac/Desktop/Browser/browser_window_opener.h"
#include "desktop/mac/Desktop/Browser/movable_window.h"
#include "desktop/mac/Desktop/Browser/window_controllers.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "desktop/mac/Desktop/WebView/content_web_view.h"
#include "id.pb.h"
#include "platform/alert.h"
#include "platform/application.h"
#include "platform/crash_reporter.h"
#include "platform/defaults.h"
#include "platform/desktop.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/toolbar.h"
#include "platform/web_view.h"
#include "syncer.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"
#include "users_common.pb.h"

namespace {

constexpr char kWindowTitle[] = "Drux";
constexpr char kBackForwardItem[] = "BackForwardControl";
constexpr char kTitleItem[] = "TitleItem";
constexpr char kAddTabItem[] = "AddTabItem";
constexpr char kBackForwardAction[] = "backForwardButtonPressed:";
constexpr char kNewWindowForTabAction[] = "newWindowForTab:";
constexpr char kNewWindowWithActiveFolderAction[] = "newWindowWithActiveFolder";
constexpr char kToggleDevToolsAction[] = "toggleDevTools";
constexpr platform::WindowStyleMask kStyle =
    platform::kTitledWindowMask | platform::kClosableWindowMask |
    platform::kMiniaturizableWindowMask | platform::kResizableWindowMask;

// Controllers whose windows are open; each owns its controller.
std::vector<std::unique_ptr<BrowserController>>& OpenControllers() {
  // Allocated once and never deleted, so no destructor runs on it at process exit. ReleaseAll is
  // what empties it.
  static auto* open = new std::vector<std::unique_ptr<BrowserController>>();
  return *open;
}

// When the first window of the process asked to be shown, in microseconds.
std::optional<int64_t>& LaunchTimeMicros() {
  static std::optional<int64_t> launch;
  return launch;
}

// Holds the presentation beyond the call that showed the alert. A later alert replaces it, and
// ReleaseAll drops it.
std::unique_ptr<platform::Presentation>& LeakAlert() {
  static auto* alert = new std::unique_ptr<platform::Presentation>();
  return *alert;
}

int64_t NowMicros() { return platform::Platform::Current()->monotonic_clock()->NowMicros(); }

platform::Defaults* UserDefaults() { return platform::Platform::Current()->defaults(); }

// Null without an application container, so callers have to check the result before using the
// account.
Syncer* SyncerFor(const std::string& user_id) {
  Application* container = Application::instance();
  return container ? container->SyncerForUserId(user_id) : nullptr;
}

void SetCrashReporterValue(const std::string& key, const std::string& value) {
  platform::Application* app = platform::Application::SharedIfAny();
  if (app) app->desktop()->crash_reporter()->SetCustomValue(key, value);
}

// An empty id, as a window without an active object has, is answered here and never reaches the id
// parser.
proto::id::Type TypeOf(const std::string& id) {
  return id.empty() ? syncer::ID::kUnknownType : syncer::ID::Type(id);
}

// Keeps the order of the given windows and drops those without a browser controller, so the caller
// picks the order by the list it passes.
std::vector<BrowserController*> BrowserControllersIn(
    const std::vector<platform::Window*>& windows) {
  std::vector<BrowserController*> controllers;
  for (platform::Window* window : windows) {
    if (BrowserController* controller = BrowserController::ForWindow(window)) {
      controllers.push_back(controller);
    }
  }
  return controllers;
}

std::vector<BrowserController*> AllBrowserControllers() {
  return BrowserControllersIn(platform::Application::Shared()->windows());
}

}  // namespace

// --- Construction ---------------------------------------------------------------

BrowserController* BrowserController::Create(const Services& services, std::string user_id) {
  // The list owns the controller and the returned pointer is only borrowed. It stays valid until
  // the main loop releases a closed window's controller, or until ReleaseAll.
  std::unique_ptr<BrowserController> controller(
      new BrowserController(services, std::move(user_id)));
  BrowserController* raw = controller.get();
  OpenControllers().push_back(std::move(controller));
  ThisRunsLayout().window_opened = true;
  return raw;
}

BrowserController::BrowserController(const Services& services, std::string user_id)
    : services_(services) {
  // Counts up for the whole process and is not reset by ReleaseAll, so the first window gets 1 and
  // no index is given out twice.
  static int64_t new_window_index = 0;
  BuildWindow();
  // Windows of one account share the identifier, which is what AppKit groups tabs by. It is set
  // before the parameter is moved into the content view.
  window_->SetTabbingIdentifier(user_id);
  content_view_ = std::make_unique<ContentView>(services_.content_views, ++new_window_index,
                                                std::move(user_id));
  content_view_->set_delegate(this);
  content_view_->SetWindow(window_.get());
  // The menus' commands reach the page through its content view.
  window_->MakeFirstResponder(content_view_.get());
  RegisterActions();
  ActivateAccount();
  WindowControllers::WindowControllerDidCreateWindowWithWebView(window_.get());
}

// Detaches the window and the content view from this object before the members go, so that neither
// calls back into a controller being destroyed. The show timer goes early for the same reason: its
// callback holds a plain this pointer.
BrowserController::~BrowserController() {
  ReleasePreviewPanel();
  show_timer_.reset();
  if (window_) {
    window_->MakeFirstResponder(nullptr);
    window_->SetDelegate(nullptr);
    window_->SetWindowController(nullptr);
  }
  // A closing page is heard a while longer, without this window.
  content_view_->set_delegate(nullptr);
  content_view_->SetWindow(nullptr);
  services_.content_views->Release(std::move(content_view_));
}

void BrowserController::BuildWindow() {
  // Worked out before the new window exists, so the cascade starts from an older browser window
  // and not from this one.
  const platform::Rect rect = NewWindowContentRect();
  window_ = std::make_unique<MovableWindow>(rect, kStyle);
  window_->SetDelegate(this);
  window_->SetWindowController(this);
  window_->SetTitle(kWindowTitle);
  window_->SetCollectionBehavior(platform::kCollectionBehaviorFullScreenPrimary);
  window_->SetToolbar(BuildToolbar());
  // An origin of exactly 0,0 is taken to mean that no position was chosen. A rect with any other
  // origin keeps its place.
  if (rect.origin == platform::Point{0, 0}) window_->CascadeTopLeftFromPoint(kCascadeTopLeft);
  window_->SetContentMinSize(kMinContentSize);
  window_->SetTitleVisibility(platform::TitleVisibility::kHidden);
}

std::unique_ptr<platform::Toolbar> BrowserController::BuildToolbar() {
  auto toolbar = std::make_unique<platform::Toolbar>(kToolbarIdentifier);
  toolbar->display_mode = platform::ToolbarDisplayMode::kIconOnly;
  auto back_forward = std::make_unique<platform::ToolbarItem>(
      kBackForwardItem, platform::ToolbarItemKind::kSegmented);
  // Segment 0 is back and segment 1 is forward. BackForwardButtonPressed, UpdateCanGoBack and
  // UpdateCanGoForward rely on these positions, so the order here and the indexes there must
  // change together.
  back_forward->segments = {{"NSGoBackTemplate", false}, {"NSGoForwardTemplate", false}};
  back_forward->set_action(kBackForwardAction);
  back_forward->target = this;
  toolbar->AddItem(std::move(back_forward));
  // This flexible space and the one after the title share the free width, which keeps the title
  // between the back and forward control and the add button.
  toolbar->AddItem(std::make_unique<platform::ToolbarItem>(
      "NSToolbarFlexibleSpaceItem", platform::ToolbarItemKind::kFlexibleSpace));
  auto title = std::make_unique<platform::ToolbarItem>(kTitleItem, platform::ToolbarItemKind::kLabel);
  title->label = kWindowTitle;
  toolbar->AddItem(std::move(title));
  toolbar->AddItem(std::make_unique<platform::ToolbarItem>(
      "NSToolbarFlexibleSpaceItem", platform::ToolbarItemKind::kFlexibleSpace));
  auto add_tab = std::make_unique<platform::ToolbarItem>(kAddTabItem,
                                                         platform::ToolbarItemKind::kButton);
  add_tab->image_name = "NSAddTemplate";
  add_tab->min_size = add_tab->max_size = {32, 32};
  add_tab->set_action(kNewWindowForTabAction);
  add_tab->target = this;
  toolbar->AddItem(std::move(add_tab));
  return toolbar;
}

void BrowserController::RegisterActions() {
  SetAction(kNewWindowForTabAction, [this](platform::UserInterfaceItem*) { NewWindowForTab(); });
  SetAction(kNewWindowWithActiveFolderAction,
            [this](platform::UserInterfaceItem*) { NewWindowWithActiveFolder(); });
  SetAction(kBackForwardAction, [this](platform::UserInterfaceItem* sender) {
    // Only a toolbar item carries a selected segment; the action does nothing for another kind of
    // sender.
    auto* item = dynamic_cast<platform::ToolbarItem*>(sender);
    if (item) BackForwardButtonPressed(item->selected_segment);
  });
  SetAction(kToggleDevToolsAction,
            [this](platform::UserInterfaceItem* sender) { ToggleDevTools(sender); });
  SetAction("logViewHierarchy", [this](platform::UserInterfaceItem*) { LogViewHierarchy(); });
  SetAction("logLayerHierarchy", [this](platform::UserInterfaceItem*) { LogLayerHierarchy(); });
}

// WillBecomeActive is called only for an account that is not active yet, so a second window does
// not repeat it. The metric is recorded for each window. UpdateAccountOnClose is the counterpart
// when the account's last window closes.
void BrowserController::ActivateAccount() {
  Syncer* syncer = SyncerFor(user_id());
  if (!syncer) return;
  if (!syncer->active()) syncer->WillBecomeActive();
  syncer->RecordMetric(kOpenWindowMetric, {{"user_id", user_id()}});
}

platform::Window* BrowserController::window() const { return window_.get(); }

// --- Registry -------------------------------------------------------------------

BrowserController* BrowserController::ForWindow(const platform::Window* window) {
  // Null also for a window that is closing, because WindowWillClose has cleared its window
  // controller by then.
  if (!window) return nullptr;
  return dynamic_cast<BrowserController*>(window->window_controller());
}

// The account is compared as well as the object, so a window of another account showing the same
// id is passed over. An object open in the document editor counts like the active one.
BrowserController* BrowserController::InstanceForObjectId(const std::string& object_id,
                                                          const std::string& user_id) {
  for (BrowserController* controller : AllBrowserControllers()) {
    const ContentView* view = controller->content_view();
    if (controller->user_id() == user_id &&
        (view->active_object_id() == object_id ||
         view->active_document_editor_id() == object_id)) {
      return controller;
    }
  }
  return nullptr;
}

BrowserController* BrowserController::InstanceForMoleObjectId(const std::string& object_id,
                                                              const std::string& user_id) {
  for (BrowserController* controller : AllBrowserControllers()) {
    if (controller->user_id() == user_id &&
        controller->content_view()->mole_object_ids().contains(object_id)) {
      return controller;
    }
  }
  return nullptr;
}

// Searches ordered_windows and not windows, so the account's first window in that order is the one
// returned.
BrowserController* BrowserController::InstanceForUserId(const std::string& user_id) {
  for (BrowserController* controller :
       BrowserControllersIn(platform::Application::Shared()->ordered_windows())) {
    if (controller->user_id() == user_id) return controller;
  }
  return nullptr;
}

size_t BrowserController::WindowCount() { return AllBrowserControllers().size(); }

// The loop works on a snapshot of controllers. Closing a window only posts the release of its
// controller to the main loop, so the pointers still to be visited stay valid. The launch state is
// saved afterwards, when the closed windows no longer count.
void BrowserController::CloseWindowsForUserId(const std::string& user_id) {
  for (BrowserController* controller : AllBrowserControllers()) {
    if (controller->user_id() == user_id) controller->window()->Close();
  }
  SaveLaunchState();
}

void BrowserController::IsAnyWebViewEditing(std::function<void(bool)> callback) {
  const std::vector<BrowserController*> controllers = AllBrowserControllers();
  // Nobody to ask: nobody is typing, and the caller must still hear so.
  if (controllers.empty()) {
    callback(false);
    return;
  }
  // Shared by all the page callbacks, which may answer in any order. One yes settles the question
  // at once, while a no needs every page: with three windows, no and yes calls back with true at
  // the second answer and ignores the third, and three times no calls back with false at the last.
  struct Answers {
    bool done = false;
    size_t no_count = 0;
    size_t asked = 0;
    std::function<void(bool)> callback;
  };
  auto answers = std::make_shared<Answers>();
  // Set before the first page is asked, so that an early answer cannot be mistaken for the last
  // one.
  answers->asked = controllers.size();
  answers->callback = std::move(callback);
  for (BrowserController* controller : controllers) {
    controller->content_view()->web_view()->ActiveElementContentEditable(
        [answers](bool editable) {
          if (answers->done) return;
          if (editable) {
            answers->done = true;
            answers->callback(true);
          } else if (++answers->no_count == answers->asked) {
            answers->done = true;
            answers->callback(false);
          }
        });
  }
}

std::optional<std::string> BrowserController::LastWindowUserId() {
  return UserDefaults()->GetString(kLastWindowUserIdKey);
}

// Tries three sources in turn: the first browser window in the application's order, shifted by one
// step, then the rect stored when the last window closed, then a constant.
platform::Rect BrowserController::NewWindowContentRect() {
  for (platform::Window* window : platform::Application::Shared()->ordered_windows()) {
    if (!ForWindow(window)) continue;
    platform::Rect rect = window->content_rect();
    rect.origin.x += kCascadeStep;
    // Screen coordinates on the Mac grow upwards, so subtracting moves the new window down.
    rect.origin.y -= kCascadeStep;
    return rect;
  }
  const std::optional<std::string> stored = UserDefaults()->GetString(kDefaultWindowContentRectKey);
  if (stored) {
    const std::optional<platform::Rect> rect = platform::RectFromString(*stored);
    // A string that does not parse, or a rect without width or height, falls through to the
    // constant; it would give a window nobody can see.
    if (rect && rect->size.width != 0 && rect->size.height != 0) return *rect;
  }
  return kFallbackContentRect;
}

// A window counts as leaked when it is a MovableWindow still listed by the application, but is
// neither visible nor attached to a controller. WindowWillClose clears the controller, so a closed
// window that something keeps alive ends up here.
std::vector<platform::Window*> BrowserController::LeakedWindows() {
  std::vector<platform::Window*> leaked;
  for (platform::Window* window : platform::Application::Shared()->windows()) {
    if (dynamic_cast<MovableWindow*>(window) && !window->is_visible() &&
        !window->window_controller()) {
      leaked.push_back(window);
    }
  }
  return leaked;
}

void BrowserController::CheckForWindowLeaksInteractive() {
  const std::vector<platform::Window*> leaked = LeakedWindows();
  if (leaked.empty()) {
    LOG(INFO) << "No leaked windows found.";
    return;
  }
  platform::Alert alert;
  alert.style = platform::AlertStyle::kWarning;
  alert.message_text = "Possible Leaked Windows";
  alert.AddButton("Bummer");
  std::string text =
      "There are some invisible-yet-reacheable windows, which may be leaking. Fire up Xcode "
      "and use the Memory Graph inspector to see what's going on.\n\nLeaked windows:";
  for (platform::Window* window : leaked) {
    text += "\n - <MovableWindow " + std::to_string(window->window_number()) + ">";
  }
  alert.informative_text = std::move(text);
  LeakAlert() = platform::Application::Shared()->desktop()->ShowAlert(
      alert, nullptr, [](int, std::string) {});
}

void BrowserController::CheckForWindowLeaksSilent() {
  const std::vector<platform::Window*> leaked = LeakedWindows();
  if (leaked.empty()) return;
  Application* container = Application::instance();
  Syncer* syncer = container ? container->DefaultSyncer() : nullptr;
  // The count is recorded on the default account, so without an application container or such an
  // account nothing is reported.
  if (!syncer) return;
  syncer->RecordMetric(kLeakedWindowsMetric,
                       {{"leaked_window_count", std::to_string(leaked.size())},
                        {"window_count", std::to_string(WindowCount())}});
}

void BrowserController::ReleaseAll() {
  // The list is taken out before the controllers are destroyed, so code that runs during their
  // destruction finds an empty list and not one being cleared. The explicit clear is there because
  // a moved-from vector has no guaranteed content.
  std::vector<std::unique_ptr<BrowserController>> open = std::move(OpenControllers());
  OpenControllers().clear();
  open.clear();
  LeakAlert().reset();
  LaunchTimeMicros().reset();
  ThisRunsLayout() = {};
}

// --- Showing ------------------------------------------------------------------------

double BrowserController::ShowTimeout() const {
  // Picks one of three waits. Another window with an active object replaces the default, and a
  // low-power display soon after launch overrides both, because it is tested last.
  double timeout = kShowTimeoutSeconds;
  for (BrowserController* other : AllBrowserControllers()) {
    if (other != this && !other->content_view()->active_object_id().empty()) {
      timeout = kShowTimeoutWithObjectSeconds;
      break;
    }
  }
  const int64_t now = NowMicros();
  // The first call sets the launch time, so the first window measures zero elapsed time. The clock
  // counts microseconds, hence the factor: a limit of 10 seconds would be 10,000,000.
  if (!LaunchTimeMicros()) LaunchTimeMicros() = now;
  const bool early = now - *LaunchTimeMicros() < kLowPowerLaunchSeconds * 1e6;
  if (early && platform::Application::Shared()->desktop()->WindowDisplayIsLowPower(*window_)) {
    timeout = kShowTimeoutLowPowerSeconds;
  }
  return timeout;
}

// Arms the race between the render and the timeout. Whichever comes first resets the timer, and
// that tells the other one that the window is already up.
void BrowserController::ShowWindowOnAppRender() {
  const double timeout = ShowTimeout();
  show_timer_ = platform::Platform::Current()->main_loop()->ScheduleTimer(
      timeout, false, platform::TimerMode::kDefault, [this] { ShowWindowOnAppRenderTimeout(); });
  // Kept apart from the timer because a render that arrives after the timeout still logs its time
  // from this start.
  show_timer_start_micros_ = NowMicros();
}

void BrowserController::ShowWindowOnAppRenderTimeout() {
  LOG(INFO) << "Showed window after timeout in " << MillisecondsSinceShowTimerStart() << "ms";
  show_timer_.reset();
  // The cover goes on before the window is ordered front, so an unfinished page is not seen.
  // ContentViewDidRenderApp takes it off when the render comes at last.
  SetLoading(true);
  OrderFrontUnlessMiniaturized();
}

bool BrowserController::show_timer_pending() const {
  return show_timer_ && show_timer_->IsValid();
}

void BrowserController::CancelShowTimer() { show_timer_.reset(); }

void BrowserController::ContentViewDidRenderApp(ContentView* view) {
  // Runs before SetLoading, which takes the focus away again while the cover is up. Uncovering
  // then gives it back to the content view.
  window_->MakeFirstResponder(view);
  if (show_timer_pending()) {
    LOG(INFO) << "Showed window after render in " << MillisecondsSinceShowTimerStart() << "ms";
    show_timer_.reset();
    // A page paints only once its window is on screen, well after it
    // rendered: the window comes covered until its page is drawn.
    SetLoading(true);
    OrderFrontUnlessMiniaturized();
  } else {
    LOG(INFO) << "Render finished in " << MillisecondsSinceShowTimerStart()
              << "ms, but window had already been shown.";
  }
  // Reached on both paths, because a window shown earlier by the timeout, or opened as a covered
  // tab, still has its cover to lose.
  UncoverOnceDrawn();
}

void BrowserController::UncoverOnceDrawn() {
  if (!loading_view_) return;
  // The paint may come after the controller is gone. The callback is bound to a weak pointer so
  // that it does not run on a destroyed controller.
  content_view_->web_view()->view()->AfterNextPaint(platform::BindWeak(
      weak_factory_.GetWeakPtr(), [](BrowserController* controller) {
        controller->SetLoading(false);
      }));
}

void BrowserController::OrderFrontUnlessMiniaturized() {
  // Ordering a miniaturized window front would pull it out of the Dock, so it is left there.
  if (!window_->is_miniaturized()) window_->MakeKeyAndOrderFront();
}

double BrowserController::MillisecondsSinceShowTimerStart() const {
  // Microseconds to whole milliseconds, rounded to the nearest: 1,234,567 gives 1234.567 and is
  // reported as 1235.
  return std::round((NowMicros() - show_timer_start_micros_) / 1000.0);
}

void BrowserController::SetLoading(bool loading) {
  if (loading) {
    // Covering twice is harmless: the existing cover stays, with the size and the theme it was
    // created with.
    if (!loading_view_) {
      const platform::Rect content = window_->content_rect();
      loading_view_ = std::make_unique<BrowserLoadingView>(
          window_.get(), platform::Rect{{0, 0}, content.size}, IsDark());
    }
    content_view_hidden_ = true;
    // A hidden view answers no commands; the window and this controller do.
    if (window_->first_responder() == content_view_.get()) window_->MakeFirstResponder(nullptr);
    return;
  }
  loading_view_.reset();
  content_view_hidden_ = false;
  // The page gets the focus back only if the window has no first responder, so a focus that moved
  // elsewhere in the meantime is kept.
  if (window_->first_responder() == nullptr) window_->MakeFirstResponder(content_view_.get());
}

void BrowserController::ToggleDevTools(platform::UserInterfaceItem* sender) {
  // Uncovered first, because the content view is hidden under the cover and the command is meant
  // for it.
  SetLoading(false);
  content_view_->PerformAction(kToggleDevToolsAction, sender);
}

void BrowserController::LogViewHierarchy() const { LogHierarchy("View Hierarchy:\n"); }

// The back end draws no layers of its own: its widget tree is what is drawn.
void BrowserController::LogLayerHierarchy() const {
  LogHierarchy("Layer hierarchy for <ContentView " +
               std::to_string(content_view_->window_index()) + ">:\n");
}

void BrowserController::LogHierarchy(const std::string& heading) const {
  const std::optional<std::string> tree = window_->ViewHierarchyDescription();
  if (!tree) {
    LOG(WARN) << "Could not get view hierarchy";
    return;
  }
  LOG(INFO) << heading << *tree;
}

// Decides the look of the loading cover, which comes before the page can say what its theme is.
// Without an account, a database or a stored user the answer is light.
bool BrowserController::IsDark() const {
  Syncer* syncer = SyncerFor(user_id());
  syncer::Database* database = syncer ? syncer->database() : nullptr;
  if (!database) return false;
  syncer::User user;
  if (!database->LoadObject(user_id(), &user, true)) return false;
  // A user without stored preferences follows the system, so the window's effective appearance
  // decides for that user too.
  const auto theme = user.has_user_preferences() ? user.user_preferences().color_theme()
                                                 : proto::users::UserPreferences::SYSTEM;
  switch (theme) {
    case proto::users::UserPreferences::DARK:
    case proto::users::UserPreferences::HIGH_CONTRAST_DARK:
      return true;
    case proto::users::UserPreferences::SYSTEM:
    case proto::users::UserPreferences::HIGH_CONTRAST_SYSTEM:
      return window_->effective_appearance_name() == platform::kAppearanceNameDarkAqua;
    default:
      return false;
  }
}

// --- Tabs ---------------------------------------------------------------------------

ContentView* BrowserController::AddTabToWindow(BrowserController* other) {
  // A controller that already belongs to this very window is not grouped with itself; its content
  // view is returned as it is.
  if (other->window() != window()) {
    window_->AddTabbedWindow(other->window(), platform::WindowOrderingMode::kAbove);
    other->window()->MakeKeyAndOrderFront();
  }
  return other->content_view();
}

ContentView* BrowserController::AddTabWithObjectId(const std::optional<std::string>& object_id,
                                                   bool show_loading) {
  if (!services_.opener) return nullptr;
  BrowserController* tab = services_.opener->NewWindowWithObjectId(object_id, user_id(), {});
  if (!tab) return nullptr;
  if (show_loading) {
    tab->SetLoading(true);
    // AddTabToWindow brings the tab to the front right away, so there is nothing left for a show
    // timer to do. The cover set just before stays until the page has rendered and painted.
    tab->CancelShowTimer();
  }
  return AddTabToWindow(tab);
}

void BrowserController::NewWindowForTab() { AddTabWithObjectId(std::nullopt, true); }

void BrowserController::NewWindowWithActiveFolder() {
  if (!services_.opener) return;
  const std::string& active = content_view_->active_object_id();
  std::optional<std::string> folder;
  // Only a folder is carried over. With a thread or nothing active, the new window opens without
  // an object.
  if (TypeOf(active) == proto::id::FOLDER) folder = active;
  services_.opener->NewWindowWithObjectId(folder, user_id(), {});
}

void BrowserController::OpenWindowWithObjectId(const std::string& object_id,
                                                const std::optional<std::string>& secret_path,
                                                bool in_background) {
  if (!services_.opener) return;
  BrowserController* tab =
      services_.opener->NewWindowWithObjectId(object_id, user_id(), secret_path);
  if (!tab) return;
  if (!in_background) {
    AddTabToWindow(tab);
    return;
  }
  // A pending timer would order the tab front at its timeout or at the page's render, and so take
  // the focus from the current tab. Without it the tab joins the group and stays behind.
  tab->CancelShowTimer();
  window_->AddTabbedWindow(tab->window(), platform::WindowOrderingMode::kAbove);
}

bool BrowserController::FocusExistingWindowWithObjectId(
    const std::string& object_id, const std::string& thread_id,
    const std::optional<std::string>& secret_path) {
  if (!services_.opener) return false;
  BrowserController* found =
      services_.opener->FocusExistingWindowWithObjectId(thread_id, user_id(), secret_path);
  if (!found) return false;
  // The window is searched for by thread, so when the object is something other than the thread
  // itself, the window found still has to be told which object to go to.
  if (object_id != thread_id) found->content_view()->SetNextObjectId(object_id);
  return true;
}

void BrowserController::ContentViewOpenWindowWithObjectId(
    ContentView* /*view*/, const std::string& object_id,
    const std::optional<std::string>& secret_path, bool in_background) {
  OpenWindowWithObjectId(object_id, secret_path, in_background);
}

bool BrowserController::ContentViewFocusExistingWindowWithObjectId(
    ContentView* /*view*/, const std::string& object_id, const std::string& thread_id,
    const std::optional<std::string>& secret_path) {
  return FocusExistingWindowWithObjectId(object_id, thread_id, secret_path);
}

void BrowserController::WindowTabbedWindowsDidChange(platform::Window* /*window*/) {
  UpdateTabBarVisibility();
}

void BrowserController::UpdateTabBarVisibility() {
  const bool tabbed = !window_->tabbed_windows().empty();
  // The toolbar is touched only when the window enters or leaves a tab group, not when a group
  // goes from, say, two tabs to three.
  if (tabbed == tab_bar_visible_) return;
  tab_bar_visible_ = tabbed;
  // The group's own bar offers an add button; two would confuse.
  if (platform::ToolbarItem* add_tab = window_->toolbar()->ItemWithIdentifier(kAddTabItem)) {
    add_tab->enabled = !tabbed;
    window_->toolbar()->NoteChanged();
  }
}

// --- Back and forward -------------------------------------------------------------

void BrowserController::BackForwardButtonPressed(int segment) {
  // Any other value, such as one for no selection, does nothing.
  if (segment == 0) content_view_->GoBack();
  if (segment == 1) content_view_->GoForward();
}

void BrowserController::UpdateCanGoBack(bool can_go_back) {
  platform::ToolbarItem* item = window_->toolbar()->ItemWithIdentifier(kBackForwardItem);
  // Relies on the item and its two segments from BuildToolbar; removing either there would break
  // this lookup.
  item->segments[0].enabled = can_go_back;
  window_->toolbar()->NoteChanged();
}

void BrowserController::UpdateCanGoForward(bool can_go_forward) {
  platform::ToolbarItem* item = window_->toolbar()->ItemWithIdentifier(kBackForwardItem);
  item->segments[1].enabled = can_go_forward;
  window_->toolbar()->NoteChanged();
}

// --- Foreground object ---------------------------------------------------------------

void BrowserController::ContentViewActiveObjectIdDidChange(ContentView* view) {
  SaveLaunchState();
  const std::string& active = content_view_->active_object_id();
  const proto::id::Type type = TypeOf(active);
  // Only threads and folders have a user activity. For another type, or no object, the activity is
  // withdrawn.
  const char* activity_type = type == proto::id::THREAD   ? kThreadActivityType
                              : type == proto::id::FOLDER ? kFolderActivityType
                                                          : nullptr;
  if (!activity_type) {
    InvalidateUserActivity();
  } else {
    // Going from one thread to another keeps the activity and changes its title, while going from
    // a thread to a folder replaces it. The old one is invalidated while it still has its old
    // title, because InvalidateUserActivity compares titles to recognize it.
    if (!user_activity_ || user_activity_->activity_type != activity_type) {
      InvalidateUserActivity();
      user_activity_.emplace();
      user_activity_->activity_type = activity_type;
    }
    user_activity_->title = active;
    user_activity_->needs_save = true;
  }
  // A window in the background only updates its own activity. It is published when the window
  // becomes main, in WindowDidBecomeMain.
  if (window_->is_main()) {
    platform::Application::Shared()->SetCurrentUserActivity(user_activity_);
    SetCrashReporterValue(kMainWindowObjectIdKey, view->active_object_id());
  }
}

void BrowserController::UpdateUserActivityState() {
  if (!user_activity_) return;
  user_activity_->title = content_view_->active_object_id();
  user_activity_->needs_save = true;
}

void BrowserController::InvalidateUserActivity() {
  if (!user_activity_) return;
  platform::Application* app = platform::Application::Shared();
  const platform::UserActivity* current = app->current_user_activity();
  // The application holds one current activity for all windows. It is cleared only if type and
  // title match this window's and the window is main, so another window's activity is left in
  // place.
  if (current && current->activity_type == user_activity_->activity_type &&
      current->title == user_activity_->title && window_->is_main()) {
    app->SetCurrentUserActivity(std::nullopt);
  }
  user_activity_.reset();
}

// --- Window delegate ---------------------------------------------------------------

bool BrowserController::WindowShouldClose(platform::Window* /*window*/) {
  // The window is still open at this point and would be saved with the rest, so it has to be left
  // out by name.
  SaveLaunchStateIgnoringBrowser(this);
  return true;
}

void BrowserController::WindowDidBecomeMain(platform::Window* /*window*/) {
  const std::string& active = content_view_->active_object_id();
  if (!active.empty()) {
    if (services_.opener) services_.opener->ClearNotificationsForObjectId(active);
    SetCrashReporterValue(kMainWindowObjectIdKey, active);
  }
  // Passed on even when empty, so that a window without an activity clears the one left by the
  // window that was main before.
  platform::Application::Shared()->SetCurrentUserActivity(user_activity_);
  content_view_->WindowDidBecomeMain();
}

void BrowserController::WindowWillClose(platform::Window* /*window*/) {
  const std::string user = user_id();
  // Runs while the window still has its content rect and its controller. The steps below take the
  // window apart.
  UpdateAccountOnClose(user);
  InvalidateUserActivity();
  content_view_->WindowWillClose();
  show_timer_.reset();
  // The closed window is no browser window any more, for the lookups and
  // the closes that follow before the controller goes.
  window_->SetWindowController(nullptr);
  // Released on the main loop: this call runs inside the window's close.
  auto& open = OpenControllers();
  for (auto it = open.begin(); it != open.end(); ++it) {
    // After ReleaseAll has emptied the list no entry matches, and nothing is posted.
    if (it->get() != this) continue;
    // Taken out of its unique_ptr before the erase, which would otherwise delete the controller in
    // the middle of its own method. The shared pointer keeps the posted closure copyable and
    // deletes the controller once the closure is gone.
    std::shared_ptr<BrowserController> released(it->release());
    open.erase(it);
    platform::Platform::Current()->main_loop()->Post([released] {});
    break;
  }
  ScheduleLeakChecks(services_, user);
}

// Looks for other windows, of any account and of this one. If a window of the same account
// remains, nothing changes. If only other accounts have windows, this account becomes inactive. If
// no window remains, the rect and the user are stored as well.
void BrowserController::UpdateAccountOnClose(const std::string& user_id) {
  bool other_window = false;
  bool other_window_of_user = false;
  for (BrowserController* other : AllBrowserControllers()) {
    if (other == this) continue;
    other_window = true;
    if (other->user_id() == user_id) {
      other_window_of_user = true;
      // Stopping early is fine, since both answers are known to be true by now.
      break;
    }
  }
  if (!other_window_of_user) {
    if (Syncer* syncer = SyncerFor(user_id)) syncer->WillBecomeInactive();
  }
  if (other_window) return;
  platform::Defaults* defaults = UserDefaults();
  // Read back by NewWindowContentRect for the next window opened when there is none to cascade
  // from.
  defaults->SetString(kDefaultWindowContentRectKey,
                      platform::RectToString(window_->content_rect()));
  defaults->SetString(kLastWindowUserIdKey, user_id);
  defaults->Synchronize();
  if (Application* container = Application::instance()) {
    container->UpdateDefaultUserId(user_id);
  }
}

void BrowserController::ScheduleLeakChecks(const Services& services,
                                           const std::string& user_id) {
  // An empty developer id is ruled out first, as it would otherwise match an empty user id.
  const bool developer = !services.developer_user_id.empty() &&
                         user_id == services.developer_user_id;
  // The task runs after this controller is gone, so it captures no this pointer, only the flag and
  // a weak pointer to the content views.
  platform::WeakPtr<ContentViews> views =
      services.content_views ? services.content_views->GetWeakPtr() : nullptr;
  // The delay lets the posted release of the controller run first; checking at once would take a
  // window still on its way out for a leak.
  platform::Platform::Current()->main_loop()->PostDelayed(
      kLeakCheckDelaySeconds, [developer, views] {
        // The application may have gone during the delay, and the checks below ask it for its
        // windows.
        if (!platform::Application::SharedIfAny()) return;
        if (developer) {
          CheckForWindowLeaksInteractive();
          if (ContentViews* live = views.get()) ContentView::CheckForWebViewLeaksInteractive(live);
        } else {
          CheckForWindowLeaksSilent();
          if (ContentViews* live = views.get()) ContentView::CheckForWebViewLeaksSilent(live);
        }
      });
}
