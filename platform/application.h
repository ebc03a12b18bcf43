// The application object: the one instance the shell asks for windows,
// menus, events, activation and modal runs, in place of the platform's
// application class. Subclasses override SendEvent (to see or replace every
// event) and ValidateUserInterfaceItem.
//
// Event road: the back end hands each event to DispatchEvent, which runs the
// local monitors, then SendEvent. The base SendEvent handles a key-down as a
// key equivalent: first the key window's PerformKeyEquivalent, then the main
// menu (validated, then sent as an action through the responder chain).
// DispatchEvent tells the back end whether the event was used, so that
// unused keys reach the focused widget.
//
// Responder chain for an action without a target: the key window's first
// responder and its next responders, the key window and its controller, the
// same for the main window when it is another one, the application, then
// its delegate.
//
// Incoming URLs, files, reopens and activities wait until launching has
// finished, then go to the delegate in the order they came.
//
// Thread contract: main thread only.

#ifndef PLATFORM_APPLICATION_H_
#define PLATFORM_APPLICATION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event.h"
#include "platform/incoming.h"
#include "platform/responder.h"
#include "platform/url.h"
#include "platform/user_info.h"

namespace platform {

class Desktop;
class Menu;
class MenuItem;
class NotificationCenter;
class PreviewPanel;
class UserInterfaceItem;
class Window;

enum class TerminateReply { kCancel = 0, kNow = 1 };

// The application's delegate; also the last responder of the chain.
class ApplicationDelegate : public Responder {
 public:
  virtual void ApplicationWillFinishLaunching() {}
  virtual void ApplicationDidFinishLaunching() {}
  virtual void ApplicationWillBecomeActive() {}
  virtual void ApplicationDidBecomeActive() {}
  virtual void ApplicationWillResignActive() {}
  virtual void ApplicationDidResignActive() {}
  virtual TerminateReply ApplicationShouldTerminate() { return TerminateReply::kNow; }
  virtual void ApplicationWillTerminate() {}
  // The user started the program again. True lets the platform bring back
  // a minimised window when none is visible.
  virtual bool ApplicationShouldHandleReopen(bool /*has_visible_windows*/) {
    return true;
  }
  // Texts that ParseIncomingUrl accepted, in the order they came.
  virtual void ApplicationOpenUrls(const std::vector<std::string>& /*urls*/) {}
  virtual void ApplicationOpenFiles(const std::vector<std::string>& /*paths*/) {}
  virtual bool ApplicationWillContinueUserActivity(const std::string& /*type*/) {
    return false;
  }
  virtual bool ApplicationContinueUserActivity(const UserActivity& /*activity*/) {
    return false;
  }
};

class Application : public Responder {
 public:
  // Installs itself as Shared(); `desktop` must outlive it.
  explicit Application(Desktop* desktop);
  ~Application() override;

  // The installed application; a fatal check when there is none.
  static Application* Shared();
  // Null when none is installed.
  static Application* SharedIfAny();

  Desktop* desktop() const { return desktop_; }
  ApplicationDelegate* delegate() const { return delegate_; }
  // Not owned.
  void SetDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }

  // Finishes launching and runs the main loop until Terminate.
  void Run();
  // Tells the delegate of the start and delivers what waited; Run does it.
  void FinishLaunching();
  bool is_running() const { return running_; }
  bool did_finish_launching() const { return launched_; }
  // Asks the delegate, then stops the main loop.
  void Terminate();

  // Events.
  bool DispatchEvent(const Event& event);
  virtual void SendEvent(const Event& event);
  // The event being handled, or null.
  const Event* current_event() const { return current_event_; }
  ModifierFlags ModifierFlagsNow() const;
  // Each monitor sees every event of a type in `types` before SendEvent; it
  // returns the event to pass on (possibly another one) or none to swallow it.
  using EventMonitor = std::function<std::optional<Event>(const Event&)>;
  int AddLocalMonitor(std::vector<EventType> types, EventMonitor monitor);
  void RemoveMonitor(int id);

  // Windows: every live one in the order they were made, and the visible
  // ones front to back.
  const std::vector<Window*>& windows() const { return windows_; }
  const std::vector<Window*>& ordered_windows() const { return screen_order_; }
  Window* key_window() const { return key_window_; }
  Window* main_window() const { return main_window_; }
  Window* WindowWithNumber(int number) const;

  // Every window's miniaturising, deminiaturising, becoming main and
  // resigning main, told after its delegate (NSWindow's notifications).
  enum class WindowEvent {
    kDidMiniaturize,
    kDidDeminiaturize,
    kDidBecomeMain,
    kDidResignMain,
  };
  using WindowObserver = std::function<void(Window* window, WindowEvent event)>;
  int AddWindowObserver(WindowObserver observer);
  void RemoveWindowObserver(int id);

  // Activation.
  bool is_active() const { return active_; }
  bool is_hidden() const { return hidden_; }
  void Activate(bool ignoring_other_apps);
  void Hide();
  void Unhide();
  void UnhideWithoutActivation();

  // Menus.
  Menu* main_menu() const { return main_menu_.get(); }
  void SetMainMenu(std::unique_ptr<Menu> menu);
  Menu* services_menu() const { return services_menu_; }
  void set_services_menu(Menu* menu) { services_menu_ = menu; }
  Menu* windows_menu() const { return windows_menu_; }
  void set_windows_menu(Menu* menu);
  Menu* help_menu() const { return help_menu_; }
  void set_help_menu(Menu* menu) { help_menu_ = menu; }

  // Actions.
  Responder* TargetForAction(std::string_view action) const;
  // The chain as described above, first responder first.
  std::vector<Responder*> ResponderChain() const;
  // False when no responder answers it.
  bool SendAction(std::string_view action, UserInterfaceItem* sender);
  // Whether `item` is enabled: its target's validation, false without one.
  bool ValidateItem(UserInterfaceItem* item);
  // Validates every item of `menu` (not its submenus).
  void ValidateMenu(Menu* menu);

  // Modal runs of the main loop, in the modal-panel mode.
  int RunModal();
  void StopModal(int response);
  void AbortModal();

  // The launcher badge.
  void SetBadgeLabel(std::optional<std::string> label);
  const std::optional<std::string>& badge_label() const { return badge_label_; }

  NotificationCenter* notification_center() const { return notifications_.get(); }
  PreviewPanel* preview_panel();

  // The activity the program publishes now, if any.
  const UserActivity* current_user_activity() const {
    return current_activity_ ? &*current_activity_ : nullptr;
  }
  void SetCurrentUserActivity(std::optional<UserActivity> activity) {
    current_activity_ = std::move(activity);
  }

  // Incoming. An interceptor sees URLs of its scheme before the delegate
  // and takes them (an authentication session waiting for its callback).
  void HandleIncoming(const IncomingMessage& message);
  // `scheme` in lower case.
  int AddUrlInterceptor(std::string scheme, std::function<void(const Url&)> take);
  void RemoveUrlInterceptor(int id);

  // Reports from the back end.
  void PeerDidChangeActive(bool active);
  // The user's session is ending (log-out, shut-down): the program quits as
  // from the menu, so the delegate saves what it keeps.
  void PeerSessionWillEnd();
  void PeerWindowDidBecomeKey(Window* window);

 protected:
  // The platform's own actions (hide:, terminate:, arrangeInFront:, ...).
  void RegisterStandardActions();

 private:
  friend class Window;
  struct Monitor {
    int id;
    std::vector<EventType> types;
    EventMonitor monitor;
  };
  struct Interceptor {
    int id;
    std::string scheme;
    std::function<void(const Url&)> take;
  };
  struct Observer {
    int id;
    WindowObserver observer;
  };

  void AddWindow(Window* window);
  void RemoveWindow(Window* window);
  void WindowOrderedFront(Window* window, bool make_key);
  void WindowOrderedOut(Window* window);
  void SetKeyWindow(Window* window);
  void UpdateWindowsMenu();
  void Deliver(const IncomingMessage& message);
  void AppendChain(Window* window, std::vector<Responder*>* chain) const;
  void NotifyWindowObservers(Window* window, WindowEvent event);

  Desktop* const desktop_;
  Application* const previous_;
  ApplicationDelegate* delegate_ = nullptr;
  bool running_ = false;
  bool launched_ = false;
  bool active_ = false;
  bool hidden_ = false;
  const Event* current_event_ = nullptr;
  bool event_handled_ = false;
  std::vector<Monitor> monitors_;
  int next_id_ = 1;
  std::vector<Window*> windows_;
  std::vector<Window*> screen_order_;
  Window* key_window_ = nullptr;
  Window* main_window_ = nullptr;
  std::unique_ptr<Menu> main_menu_;
  Menu* services_menu_ = nullptr;
  Menu* windows_menu_ = nullptr;
  Menu* help_menu_ = nullptr;
  size_t windows_menu_fixed_items_ = 0;
  std::optional<std::string> badge_label_;
  std::unique_ptr<NotificationCenter> notifications_;
  std::unique_ptr<PreviewPanel> preview_panel_;
  std::optional<UserActivity> current_activity_;
  std::vector<IncomingMessage> pending_incoming_;
  std::vector<Interceptor> interceptors_;
  std::vector<Observer> window_observers_;
};

}  // namespace platform

#endif  // PLATFORM_APPLICATION_H_
