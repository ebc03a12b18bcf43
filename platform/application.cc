/*
 * Keeps the program's windows, menus, monitors and activation state, and routes events, actions
 * and incoming messages through them. An event passes the local monitors and then SendEvent, which
 * can turn a key-down into an action for the responder chain. When a window is ordered or removed,
 * the front-to-back list changes first, then the key and main windows, then the windows menu,
 * because each step reads the one before. Monitors, URL interceptors and window observers draw
 * their ids from one counter, so an id belongs to one entry across the three lists.
 */
#include "platform/application.h"

#include <algorithm>
#include <utility>

#include "platform/desktop.h"
#include "platform/main_loop.h"
#include "platform/menu.h"
#include "platform/modal.h"
#include "platform/panels.h"
#include "platform/platform.h"
#include "platform/preview_panel.h"
#include "platform/toolbar.h"
#include "platform/user_notifications.h"
#include "platform/window.h"
#include "syncer/core/base/log.h"

namespace platform {
namespace {

// The application constructed last. Each one remembers its predecessor and puts it back on
// destruction, so nested applications must be destroyed in reverse order.
Application* g_shared = nullptr;

// The windows menu's own items: the window list and the separator above it.
constexpr char kSelectWindowAction[] = "selectWindow:";

bool Contains(const std::vector<EventType>& types, EventType type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

Application::Application(Desktop* desktop)
    : desktop_(desktop),
      previous_(g_shared),
      notifications_(std::make_unique<NotificationCenter>(
          desktop->notification_presenter())) {
  g_shared = this;
  RegisterStandardActions();
}

Application::~Application() {
  preview_panel_.reset();
  // The menu is a member and outlives this body, so the observer, which captures this object, is
  // detached first.
  if (main_menu_) main_menu_->set_change_observer(nullptr);
  g_shared = previous_;
}

Application* Application::Shared() {
  CHECK(g_shared != nullptr);
  return g_shared;
}

Application* Application::SharedIfAny() { return g_shared; }

void Application::Run() {
  FinishLaunching();
  // Set after launching, so is_running() is still false while the delegate hears of the launch.
  running_ = true;
  Platform::Current()->main_loop()->Run();
  running_ = false;
}

// Runs once; later calls return at once. Waiting messages reach the delegate after
// ApplicationWillFinishLaunching and before ApplicationDidFinishLaunching. launched_ is set before
// they are delivered, so a message that comes in during delivery goes straight to Deliver and is
// not left in a queue that nobody empties again.
void Application::FinishLaunching() {
  if (launched_) return;
  if (delegate_ != nullptr) delegate_->ApplicationWillFinishLaunching();
  launched_ = true;
  std::vector<IncomingMessage> pending = std::move(pending_incoming_);
  pending_incoming_.clear();
  for (const IncomingMessage& message : pending) Deliver(message);
  if (delegate_ != nullptr) delegate_->ApplicationDidFinishLaunching();
}

void Application::Terminate() {
  if (delegate_ != nullptr &&
      delegate_->ApplicationShouldTerminate() == TerminateReply::kCancel) {
    return;
  }
  if (delegate_ != nullptr) delegate_->ApplicationWillTerminate();
  Platform::Current()->main_loop()->Quit();
}

void Application::PeerSessionWillEnd() { Terminate(); }

// Returns true when a monitor swallowed the event or SendEvent marked it as handled. A monitor may
// hand back a different event, and the monitors after it are matched against the type of that one,
// not of the original.
bool Application::DispatchEvent(const Event& event) {
  std::optional<Event> passed = event;
  // A copy, since a monitor may add or remove monitors while it runs. One removed that way still
  // sees the present event.
  const std::vector<Monitor> monitors = monitors_;
  for (const Monitor& monitor : monitors) {
    if (!Contains(monitor.types, passed->type)) continue;
    passed = monitor.monitor(*passed);
    if (!passed) return true;
  }
  // Handling an event can dispatch another, for instance inside a modal run, so the outer event
  // and its result are saved and put back. current_event_ points into this call's own copy and
  // must not be kept beyond it.
  const Event* outer_event = current_event_;
  const bool outer_handled = event_handled_;
  current_event_ = &*passed;
  event_handled_ = false;
  SendEvent(*passed);
  const bool handled = event_handled_;
  current_event_ = outer_event;
  event_handled_ = outer_handled;
  return handled;
}

void Application::SendEvent(const Event& event) {
  if (event.type != EventType::kKeyDown || event.window_number < 0) return;
  if (key_window_ != nullptr && key_window_->PerformKeyEquivalent(event)) {
    event_handled_ = true;
    return;
  }
  if (!main_menu_) return;
  MenuItem* item = main_menu_->FindKeyEquivalent(event);
  // A matching item that fails validation leaves event_handled_ false, so the back end may still
  // give the key to the focused widget.
  if (item == nullptr || !ValidateItem(item)) return;
  event_handled_ = SendAction(item->action(), item);
}

ModifierFlags Application::ModifierFlagsNow() const {
  return desktop_->CurrentModifierFlags();
}

int Application::AddLocalMonitor(std::vector<EventType> types,
                                 EventMonitor monitor) {
  const int id = next_id_++;
  monitors_.push_back({id, std::move(types), std::move(monitor)});
  return id;
}

void Application::RemoveMonitor(int id) {
  std::erase_if(monitors_, [id](const Monitor& m) { return m.id == id; });
}

Window* Application::WindowWithNumber(int number) const {
  for (Window* window : windows_) {
    if (window->window_number() == number) return window;
  }
  return nullptr;
}

// Uses UnhideWithoutActivation because Unhide calls back into this method and would activate
// twice. The active state changes at once; if the back end reports the same state later,
// PeerDidChangeActive ignores it.
void Application::Activate(bool /*ignoring_other_apps*/) {
  if (hidden_) UnhideWithoutActivation();
  desktop_->ActivateApplication();
  PeerDidChangeActive(true);
}

void Application::Hide() {
  if (hidden_) return;
  hidden_ = true;
  desktop_->SetApplicationHidden(true);
  PeerDidChangeActive(false);
}

void Application::Unhide() {
  UnhideWithoutActivation();
  Activate(false);
}

void Application::UnhideWithoutActivation() {
  if (!hidden_) return;
  hidden_ = false;
  desktop_->SetApplicationHidden(false);
}

// Takes ownership of the menu; null removes it, and the desktop is told in either case. The
// services, windows and help pointers are not owned and may point into the old menu, so they are
// cleared, and a caller has to set them again after this call.
void Application::SetMainMenu(std::unique_ptr<Menu> menu) {
  if (main_menu_) main_menu_->set_change_observer(nullptr);
  main_menu_ = std::move(menu);
  services_menu_ = windows_menu_ = help_menu_ = nullptr;
  if (main_menu_) {
    main_menu_->set_change_observer(
        [this] { desktop_->MainMenuChanged(main_menu_.get()); });
  }
  desktop_->MainMenuChanged(main_menu_.get());
}

void Application::set_windows_menu(Menu* menu) {
  windows_menu_ = menu;
  UpdateWindowsMenu();
}

Responder* Application::TargetForAction(std::string_view action) const {
  if (action.empty()) return nullptr;
  for (Responder* responder : ResponderChain()) {
    if (responder->RespondsToAction(action)) return responder;
  }
  return nullptr;
}

std::vector<Responder*> Application::ResponderChain() const {
  std::vector<Responder*> chain;
  if (key_window_ != nullptr) AppendChain(key_window_, &chain);
  if (main_window_ != nullptr && main_window_ != key_window_) {
    AppendChain(main_window_, &chain);
  }
  chain.push_back(const_cast<Application*>(this));
  if (delegate_ != nullptr) chain.push_back(delegate_);
  return chain;
}

// Follows the links from the first responder, then adds the window and its successors if that walk
// did not pass through the window, as when there is no first responder. The test against the chain
// so far stops a circle of links, and also stops the main window's walk at a responder that the
// key window's walk already added.
void Application::AppendChain(Window* window,
                              std::vector<Responder*>* chain) const {
  bool reached_window = false;
  for (Responder* r = window->first_responder(); r != nullptr;
       r = r->next_responder()) {
    if (std::find(chain->begin(), chain->end(), r) != chain->end()) break;
    chain->push_back(r);
    if (r == window) reached_window = true;
  }
  if (reached_window) return;
  for (Responder* r = window; r != nullptr; r = r->next_responder()) {
    if (std::find(chain->begin(), chain->end(), r) != chain->end()) break;
    chain->push_back(r);
  }
}

// A toolbar item with a target of its own bypasses the chain: if that target does not answer the
// action, the action is refused and not offered to others. A null sender is allowed, because the
// cast then gives null and the chain is used.
bool Application::SendAction(std::string_view action, UserInterfaceItem* sender) {
  if (auto* tool = dynamic_cast<ToolbarItem*>(sender);
      tool != nullptr && tool->target != nullptr) {
    if (!tool->target->RespondsToAction(action)) return false;
    tool->target->PerformAction(action, sender);
    return true;
  }
  Responder* target = TargetForAction(action);
  if (target == nullptr) return false;
  target->PerformAction(action, sender);
  return true;
}

// Picks the target by the same rules as SendAction, so an item is enabled only if its action would
// find a responder and that responder agrees. A menu item without an action is enabled only when
// it opens a submenu.
bool Application::ValidateItem(UserInterfaceItem* item) {
  auto* menu_item = dynamic_cast<MenuItem*>(item);
  if (menu_item != nullptr && menu_item->action().empty()) {
    return menu_item->submenu() != nullptr;
  }
  Responder* target = nullptr;
  if (auto* tool = dynamic_cast<ToolbarItem*>(item);
      tool != nullptr && tool->target != nullptr) {
    target = tool->target->RespondsToAction(item->action()) ? tool->target : nullptr;
  } else {
    target = TargetForAction(item->action());
  }
  if (target == nullptr) return false;
  return menu_item != nullptr ? target->ValidateMenuItem(menu_item)
                              : target->ValidateUserInterfaceItem(item);
}

void Application::ValidateMenu(Menu* menu) {
  for (size_t i = 0; i < menu->size(); ++i) {
    MenuItem* item = menu->item(i);
    // A separator can carry an action, as the one from UpdateWindowsMenu does, so it is skipped by
    // kind and not by its empty action.
    if (item->is_separator()) continue;
    item->set_enabled(ValidateItem(item));
  }
}

int Application::RunModal() { return Platform::Current()->main_loop()->RunModal(); }

void Application::StopModal(int response) {
  Platform::Current()->main_loop()->StopModal(response);
}

void Application::AbortModal() { StopModal(kModalResponseAbort); }

void Application::SetBadgeLabel(std::optional<std::string> label) {
  // An empty label counts as no label, so badge_label() never holds an empty string.
  if (label && label->empty()) label.reset();
  badge_label_ = std::move(label);
  desktop_->SetBadgeLabel(badge_label_);
}

PreviewPanel* Application::preview_panel() {
  // Made at first use and kept until the application is destroyed.
  if (!preview_panel_) preview_panel_ = std::make_unique<PreviewPanel>();
  return preview_panel_.get();
}

void Application::HandleIncoming(const IncomingMessage& message) {
  if (!launched_) {
    pending_incoming_.push_back(message);
    return;
  }
  Deliver(message);
}

int Application::AddUrlInterceptor(std::string scheme,
                                   std::function<void(const Url&)> take) {
  const int id = next_id_++;
  interceptors_.push_back({id, std::move(scheme), std::move(take)});
  return id;
}

void Application::RemoveUrlInterceptor(int id) {
  std::erase_if(interceptors_, [id](const Interceptor& i) { return i.id == id; });
}

// Checks the values of one message and hands on what passes. In URL and file messages a bad value
// is logged by its length only and skipped, while the others go on; an activity is dropped as a
// whole. If the first of three URLs is malformed and the second has an intercepted scheme, the
// delegate gets a list with just the third. It is not called with an empty list.
void Application::Deliver(const IncomingMessage& message) {
  switch (message.kind) {
    case IncomingKind::kOpenUrls: {
      std::vector<std::string> urls;
      for (const std::string& text : message.values) {
        std::optional<Url> url = ParseIncomingUrl(text);
        if (!url) {
          LOG(ERROR) << "Incoming URL refused: not a URL (" << text.size()
                     << " bytes)";
          continue;
        }
        // When two interceptors share a scheme, the one added first takes the URL.
        auto it = std::find_if(
            interceptors_.begin(), interceptors_.end(),
            [&](const Interceptor& i) { return i.scheme == url->scheme(); });
        if (it != interceptors_.end()) {
          // Copied before the call, since the handler may remove its own interceptor and would
          // then destroy the function it is running in.
          std::function<void(const Url&)> take = it->take;
          take(*url);
          continue;
        }
        urls.push_back(text);
      }
      if (!urls.empty() && delegate_ != nullptr) delegate_->ApplicationOpenUrls(urls);
      return;
    }
    case IncomingKind::kOpenFiles: {
      std::vector<std::string> paths;
      for (const std::string& path : message.values) {
        if (path.empty() || path[0] != '/') {
          LOG(ERROR) << "Incoming file refused: not an absolute path ("
                     << path.size() << " bytes)";
          continue;
        }
        paths.push_back(path);
      }
      if (!paths.empty() && delegate_ != nullptr) delegate_->ApplicationOpenFiles(paths);
      return;
    }
    case IncomingKind::kReopen: {
      Activate(true);
      const bool has_visible = !screen_order_.empty();
      if (delegate_ != nullptr &&
          !delegate_->ApplicationShouldHandleReopen(has_visible)) {
        return;
      }
      if (has_visible) return;
      // With nothing on screen, a single window comes back: the first miniaturised one in order of
      // creation, not the one last used.
      for (Window* window : windows_) {
        if (window->is_miniaturized()) {
          window->MakeKeyAndOrderFront();
          return;
        }
      }
      return;
    }
    case IncomingKind::kActivity: {
      // An activity is exactly three values: type, title and web page address, of which the
      // address may be empty.
      if (message.values.size() != 3) return;
      UserActivity activity;
      activity.activity_type = message.values[0];
      activity.title = message.values[1];
      if (!message.values[2].empty()) {
        if (!ParseIncomingUrl(message.values[2])) {
          LOG(ERROR) << "Incoming activity refused: its web page is not a URL";
          return;
        }
        activity.webpage_url = message.values[2];
      }
      if (delegate_ == nullptr ||
          !delegate_->ApplicationWillContinueUserActivity(activity.activity_type)) {
        return;
      }
      delegate_->ApplicationContinueUserActivity(activity);
      return;
    }
  }
}

// Does nothing when the state is unchanged, so several callers can report the same activation and
// the delegate hears of it once. active_ flips between the two delegate calls: is_active() gives
// the old value in the Will callback and the new one in the Did callback.
void Application::PeerDidChangeActive(bool active) {
  if (active_ == active) return;
  if (delegate_ != nullptr) {
    if (active) {
      delegate_->ApplicationWillBecomeActive();
    } else {
      delegate_->ApplicationWillResignActive();
    }
  }
  active_ = active;
  if (delegate_ != nullptr) {
    if (active) {
      delegate_->ApplicationDidBecomeActive();
    } else {
      delegate_->ApplicationDidResignActive();
    }
  }
}

void Application::PeerWindowDidBecomeKey(Window* window) {
  PeerDidChangeActive(true);
  if (window != nullptr) window->PeerDidBecomeKey();
}

void Application::RegisterStandardActions() {
  SetAction("hide:", [this](UserInterfaceItem*) { Hide(); });
  // Other programs' windows are not ours to hide here.
  SetAction("hideOtherApplications:", [](UserInterfaceItem*) {});
  SetAction("unhideAllApplications:", [this](UserInterfaceItem*) { Unhide(); });
  SetAction("terminate:", [this](UserInterfaceItem*) { Terminate(); });
  SetAction("arrangeInFront:", [this](UserInterfaceItem*) {
    // Raising from back to front keeps the relative order: with A, B, C from the front, C is
    // raised first and A last, which gives A, B, C again. The list is copied because
    // WindowOrderedFront rewrites screen_order_.
    const std::vector<Window*> order(screen_order_.rbegin(), screen_order_.rend());
    for (Window* window : order) window->OrderFront();
    if (key_window_ != nullptr) key_window_->MakeKeyAndOrderFront();
  });
  SetAction("orderFrontStandardAboutPanel:",
            [this](UserInterfaceItem*) { desktop_->ShowAboutPanel({}); });
  SetAction("runPageLayout:", [this](UserInterfaceItem*) { desktop_->RunPageLayout(); });
  SetAction(kSelectWindowAction, [this](UserInterfaceItem* sender) {
    if (sender == nullptr) return;
    // The tag holds the window number that UpdateWindowsMenu stored. Looking it up, instead of
    // keeping a pointer in the item, means that a window that is gone is simply not found.
    if (Window* window = WindowWithNumber(static_cast<int>(sender->tag()))) {
      window->MakeKeyAndOrderFront();
    }
  });
}

void Application::AddWindow(Window* window) { windows_.push_back(window); }

void Application::RemoveWindow(Window* window) {
  std::erase(windows_, window);
  std::erase(screen_order_, window);
  // Cleared before SetKeyWindow runs, so the window being removed is not taken for the old key or
  // main window and gets no resign callbacks.
  if (key_window_ == window) key_window_ = nullptr;
  if (main_window_ == window) main_window_ = nullptr;
  if (key_window_ == nullptr && !screen_order_.empty()) {
    SetKeyWindow(screen_order_.front());
  } else if (main_window_ == nullptr) {
    // The key window stays as it is; the call serves to choose a new main window.
    SetKeyWindow(key_window_);
  }
  UpdateWindowsMenu();
}

void Application::WindowOrderedFront(Window* window, bool make_key) {
  // Erased before it is inserted, so a window that was already on screen is not listed twice.
  std::erase(screen_order_, window);
  screen_order_.insert(screen_order_.begin(), window);
  window->SetVisible(true);
  // One tab of a group is on screen at a time; the new one is visible
  // before the old one goes, so the group's frame never empties.
  for (Window* tab : window->tabbed_windows()) {
    if (tab != window && tab->visible_) {
      std::erase(screen_order_, tab);
      tab->SetVisible(false);
      tab->peer()->OrderOut();
    }
  }
  window->peer()->OrderFront(make_key);
  // A window that did not ask to become key still does so when there is no key window, or when the
  // key window is no longer visible. The latter happens when the key window was the tab hidden
  // just above.
  if (make_key || key_window_ == nullptr) {
    SetKeyWindow(window);
  } else if (key_window_ != nullptr && !key_window_->visible_) {
    SetKeyWindow(window);
  }
  UpdateWindowsMenu();
}

void Application::WindowOrderedOut(Window* window) {
  // Read before SetVisible changes it, so the peer is ordered out only if the window was on
  // screen.
  const bool was_visible = window->visible_;
  std::erase(screen_order_, window);
  window->SetVisible(false);
  if (was_visible) window->peer()->OrderOut();
  // Losing either role passes key status to the frontmost window left, or to none, and
  // SetKeyWindow settles the main window from there.
  if (key_window_ == window || main_window_ == window) {
    SetKeyWindow(screen_order_.empty() ? nullptr : screen_order_.front());
  }
  UpdateWindowsMenu();
}

// Sets the key window and derives the main window from it: the new key window if it can become
// main, else the present main window while it is visible, else the frontmost one that can. So when
// a panel that cannot become main takes key status from a visible document window, the document
// stays main.
void Application::SetKeyWindow(Window* window) {
  auto first_main = [this]() -> Window* {
    for (Window* w : screen_order_) {
      if (w->can_become_main()) return w;
    }
    return nullptr;
  };
  Window* new_main = main_window_;
  if (window != nullptr && window->can_become_main()) {
    new_main = window;
  } else if (new_main == nullptr || !new_main->visible_) {
    new_main = first_main();
  }
  Window* old_key = key_window_;
  Window* old_main = main_window_;
  // Both fields change before the first callback, so a delegate or observer that asks for the key
  // or main window sees the new pair. The old window is told that it resigned before the new one
  // is told that it took over.
  key_window_ = window;
  main_window_ = new_main;
  if (old_key != window) {
    if (old_key != nullptr && old_key->delegate() != nullptr) {
      old_key->delegate()->WindowDidResignKey(old_key);
    }
    if (window != nullptr && window->delegate() != nullptr) {
      window->delegate()->WindowDidBecomeKey(window);
    }
  }
  if (old_main != new_main) {
    if (old_main != nullptr && old_main->delegate() != nullptr) {
      old_main->delegate()->WindowDidResignMain(old_main);
    }
    if (old_main != nullptr) {
      NotifyWindowObservers(old_main, WindowEvent::kDidResignMain);
    }
    if (new_main != nullptr && new_main->delegate() != nullptr) {
      new_main->delegate()->WindowDidBecomeMain(new_main);
    }
    if (new_main != nullptr) {
      NotifyWindowObservers(new_main, WindowEvent::kDidBecomeMain);
    }
  }
}

int Application::AddWindowObserver(WindowObserver observer) {
  const int id = next_id_++;
  window_observers_.push_back({id, std::move(observer)});
  return id;
}

void Application::RemoveWindowObserver(int id) {
  std::erase_if(window_observers_,
                [id](const Observer& observer) { return observer.id == id; });
}

void Application::NotifyWindowObservers(Window* window, WindowEvent event) {
  // An observer may add or remove observers.
  const std::vector<Observer> observers = window_observers_;
  for (const Observer& observer : observers) observer.observer(window, event);
}

// Rebuilds the window list at the end of the windows menu. Items are recognised by
// kSelectWindowAction, so the program's own items stay where they are, and must not use that
// action or they would be removed here.
void Application::UpdateWindowsMenu() {
  if (windows_menu_ == nullptr) return;
  // Goes backwards so that a removal does not shift the items still to be visited. The test comes
  // before the decrement: a size of 3 visits 2, 1, 0, and a size of 0 skips the body, though the
  // index is unsigned.
  for (size_t i = windows_menu_->size(); i-- > 0;) {
    MenuItem* item = windows_menu_->item(i);
    if (item->action() == kSelectWindowAction) windows_menu_->RemoveItem(item);
  }
  std::vector<Window*> listed;
  for (Window* window : windows_) {
    // A tabbed window is listed even when it is not visible, because only one tab of a group is on
    // screen at a time.
    if ((window->style_mask() & kTitledWindowMask) && window->can_become_main() &&
        (window->is_visible() || window->is_miniaturized() ||
         !window->tabbed_windows().empty())) {
      listed.push_back(window);
    }
  }
  if (listed.empty()) return;
  auto separator = MenuItem::Separator();
  // The action only marks the separator, so that the next rebuild finds and removes it with the
  // window items.
  separator->set_action(kSelectWindowAction);
  windows_menu_->AddItem(std::move(separator));
  for (Window* window : listed) {
    auto item = std::make_unique<MenuItem>(window->title(), kSelectWindowAction, "");
    item->set_tag(window->window_number());
    // The mark follows the main window, not the key window, so it stays on a document while a
    // panel is key.
    item->set_state(window == main_window_ ? ControlState::kOn : ControlState::kOff);
    windows_menu_->AddItem(std::move(item));
  }
}

}  // namespace platform
