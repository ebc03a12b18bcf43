/*
 * Connects the program's toolkit-neutral desktop interface to GTK 3. Init registers one
 * process-wide GTK application, builds the notification and system services, takes over GDK's
 * event stream and installs the object as the current desktop; the destructor undoes these steps.
 * From then on each GDK event is translated, offered to the application object and, unless it was
 * a key press used there, handed on to GTK. Window frames add themselves to a list that event
 * routing, menu rebuilds and hiding walk through. The methods look up the application object when
 * called, since it may not exist yet.
 */
#include "platform/gtk/gtk_desktop.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <cstring>

#include "platform/application.h"
#include "platform/bundle_info.h"
#include "platform/gtk/gtk_events.h"
#include "platform/gtk/gtk_notifications.h"
#include "platform/gtk/gtk_system_services.h"
#include "platform/gtk/gtk_window_peer.h"
#include "platform/linux/linux_software_updater.h"
#include "platform/window.h"
#include "syncer/core/base/log.h"

namespace platform {
namespace {

GtkDesktop* g_desktop = nullptr;

// GLib runs this from the main loop, not in signal context, so ordinary code may run here.
// Returning G_SOURCE_CONTINUE keeps the source for a second signal and keeps its id valid for the
// destructor.
gboolean OnTerminateSignal(gpointer) {
  if (Application* application = Application::SharedIfAny()) application->Terminate();
  return G_SOURCE_CONTINUE;
}

// The session manager says the session is about to end (log-out, shut-down).
void OnSessionEnding(GApplication*, gpointer) {
  if (Application* application = Application::SharedIfAny()) application->PeerSessionWillEnd();
}

}  // namespace

GtkDesktop::GtkDesktop(CrashReporter* crash_reporter) : crash_reporter_(crash_reporter) {}

GtkDesktop::~GtkDesktop() {
  // The pending idle callback holds a bare pointer to this object, so it has to go before the
  // object does.
  if (menu_rebuild_source_ != 0) g_source_remove(menu_rebuild_source_);
  for (unsigned source : signal_sources_) {
    if (source != 0) g_source_remove(source);
  }
  notifications_.reset();
  if (page_setup_ != nullptr) g_object_unref(page_setup_);
  if (print_settings_ != nullptr) g_object_unref(print_settings_);
  if (application_ != nullptr) {
    // HandleEvent was installed with this object as its data; GTK's own dispatch takes its place
    // before that pointer goes stale.
    gdk_event_handler_set(+[](GdkEvent* event, gpointer) { gtk_main_do_event(event); },
                          nullptr, nullptr);
    // Drops this desktop's reference only. The static one in Init keeps the application alive for
    // the next desktop in the same process.
    g_object_unref(application_);
  }
  // After a failed Init nothing was installed, and the current desktop must stay as it is.
  if (installed_) Desktop::Install(previous_);
  g_desktop = nullptr;
}

// Both early checks come before anything is installed, so a false return leaves the current
// desktop and the event handler untouched.
bool GtkDesktop::Init() {
  if (!gtk_init_check(nullptr, nullptr)) {
    LOG(ERROR) << "No display to show windows on";
    return false;
  }
  const BundleInfo& info = MainBundleInfo();
  if (!g_application_id_is_valid(info.identifier.c_str())) {
    LOG(ERROR) << "The bundle identifier is not a valid application id: " << info.identifier;
    return false;
  }
  // One per process: a registered application stays exported on the bus
  // until the process ends. The program keeps one instance itself
  // (platform/linux/instance_socket).
  static GtkApplication* shared = nullptr;
  if (shared == nullptr) {
    GtkApplication* made =
        gtk_application_new(info.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
    // Told of the session's end, so that quitting at log-out saves as the
    // menu's Quit does; without a session manager nothing is told.
    g_object_set(made, "register-session", TRUE, nullptr);
    g_signal_connect(made, "query-end", G_CALLBACK(OnSessionEnding), nullptr);
    GError* error = nullptr;
    // Registration emits the application's startup, where GTK acts on register-session, so the
    // property and the handler are set before it. On failure `shared` stays null and a later Init
    // tries again.
    if (!g_application_register(G_APPLICATION(made), nullptr, &error)) {
      LOG(ERROR) << "GTK application not registered: " << error->message;
      g_error_free(error);
      g_object_unref(made);
      return false;
    }
    shared = made;
    g_set_prgname(info.identifier.c_str());
    g_set_application_name(
        (info.display_name.empty() ? info.name : info.display_name).c_str());
  }
  // A reference of this desktop's own, given back in the destructor.
  application_ = GTK_APPLICATION(g_object_ref(shared));
  notifications_ = std::make_unique<GtkNotificationPresenter>(info.identifier);
  services_ = std::make_unique<GtkSystemServices>();
  gdk_event_handler_set(HandleEvent, this, nullptr);
  signal_sources_[0] = g_unix_signal_add(SIGTERM, OnTerminateSignal, nullptr);
  signal_sources_[1] = g_unix_signal_add(SIGINT, OnTerminateSignal, nullptr);
  // The desktop that was current until now is kept, so that the destructor can put it back.
  previous_ = Desktop::Install(this);
  installed_ = true;
  g_desktop = this;
  return true;
}

void GtkDesktop::HandleEvent(GdkEvent* event, void* data) {
  auto* desktop = static_cast<GtkDesktop*>(data);
  Application* application = Application::SharedIfAny();
  // Without an application object or a window there is nothing to route, so GTK gets the event
  // directly.
  if (application == nullptr || event->any.window == nullptr) {
    gtk_main_do_event(event);
    return;
  }
  // Which of our windows it belongs to: the selected page of its frame;
  // events of dialogs count as input but take no key equivalents.
  int window_number = -1;
  // An event may name a child GDK window, so toplevels are compared. A frame not yet realized has
  // a null window and matches nothing.
  GdkWindow* toplevel = gdk_window_get_toplevel(event->any.window);
  for (GtkFrame* frame : desktop->frames_) {
    if (gtk_widget_get_window(frame->toplevel()) != toplevel) continue;
    if (GtkWindowPeer* page = frame->selected()) window_number = page->window()->window_number();
  }
  std::optional<Event> translated = EventFromGdk(event, desktop->SystemUptime(), window_number);
  // Only a key press can be swallowed. Other events reach GTK even when DispatchEvent returns
  // true, so the release of a used key still gets there.
  if (translated && application->DispatchEvent(*translated) &&
      event->type == GDK_KEY_PRESS) {
    return;
  }
  gtk_main_do_event(event);
}

std::unique_ptr<WindowPeer> GtkDesktop::NewWindowPeer(Window* window) {
  return std::make_unique<GtkWindowPeer>(this, window);
}

void GtkDesktop::AddFrame(GtkFrame* frame) { frames_.push_back(frame); }

void GtkDesktop::RemoveFrame(GtkFrame* frame) { std::erase(frames_, frame); }

void GtkDesktop::MainMenuChanged(Menu*) {
  // Many changes come at once (a menu bar being built, the window list):
  // one rebuild on the next idle turn.
  if (menu_rebuild_source_ != 0) return;
  menu_rebuild_source_ = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* desktop = static_cast<GtkDesktop*>(data);
        // Cleared before the rebuild, so that a menu change made during it can queue another one.
        desktop->menu_rebuild_source_ = 0;
        desktop->RebuildMenus();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkDesktop::RebuildMenus() {
  // Counted up before the frames rebuild, so they already see the new generation. Without an
  // application they are given a null menu.
  ++menu_generation_;
  Application* application = Application::SharedIfAny();
  Menu* menu = application != nullptr ? application->main_menu() : nullptr;
  for (GtkFrame* frame : frames_) frame->RebuildMenuBar(menu);
}

// A given sheet parent wins over the key window. If it is hidden the result is null; there is no
// second try with the key window.
GtkWidget* GtkDesktop::ModalParent(Window* sheet_parent) const {
  Window* window = sheet_parent;
  if (window == nullptr) {
    Application* application = Application::SharedIfAny();
    window = application != nullptr ? application->key_window() : nullptr;
  }
  return window != nullptr && window->is_visible() ? ToplevelOf(window) : nullptr;
}

void GtkDesktop::ActivateApplication() {
  Application* application = Application::SharedIfAny();
  Window* key = application != nullptr ? application->key_window() : nullptr;
  if (key != nullptr && key->is_visible()) gtk_window_present(GTK_WINDOW(ToplevelOf(key)));
}

void GtkDesktop::SetApplicationHidden(bool hidden) {
  for (GtkFrame* frame : frames_) {
    if (hidden) {
      gtk_widget_hide(frame->toplevel());
    } else {
      frame->UpdateVisibility(false);
    }
  }
}

Rect GtkDesktop::MainScreenVisibleFrame() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
  // Some displays name no primary monitor; the first one stands in.
  if (monitor == nullptr && display != nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return MakeRect(0, 0, 1024, 768);
  GdkRectangle screen;
  GdkRectangle work;
  gdk_monitor_get_geometry(monitor, &screen);
  gdk_monitor_get_workarea(monitor, &work);
  // GDK measures from the top, the platform from the bottom. On a screen 1080 high with a work
  // area at y 30 and 1000 high, the result's y is 1080 - 1030 = 50.
  return MakeRect(work.x, screen.height - (work.y + work.height), work.width, work.height);
}

std::string GtkDesktop::EffectiveAppearanceName() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  if (settings != nullptr) {
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark,
                 "gtk-theme-name", &theme, nullptr);
  }
  bool dark = prefer_dark;
  if (theme != nullptr) {
    gchar* lower = g_ascii_strdown(theme, -1);
    // A theme counts as dark by its name too, in any letter case: "Adwaita-dark" is dark even when
    // the preference is off.
    dark = dark || std::strstr(lower, "dark") != nullptr;
    g_free(lower);
    g_free(theme);
  }
  return dark ? kAppearanceNameDarkAqua : kAppearanceNameAqua;
}

ModifierFlags GtkDesktop::CurrentModifierFlags() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return 0;
  return ModifierFlagsFromGdk(gdk_keymap_get_modifier_state(gdk_keymap_get_for_display(display)));
}

NotificationPresenter* GtkDesktop::notification_presenter() { return notifications_.get(); }

void GtkDesktop::SetBadgeLabel(const std::optional<std::string>& label) {
  notifications_->SetBadge(label);
}

SystemServices* GtkDesktop::system_services() { return services_.get(); }

std::unique_ptr<SoftwareUpdater> GtkDesktop::NewSoftwareUpdater() {
  return std::make_unique<LinuxSoftwareUpdater>(LinuxSoftwareUpdater::BuiltInPublicKey(),
                                                MainBundleInfo().version);
}

GtkWidget* GtkDesktop::ContentArea(Window* window) {
  // The cast relies on the window's peer having been made by NewWindowPeer.
  return static_cast<GtkWindowPeer*>(window->peer())->content();
}

GtkWidget* GtkDesktop::ToplevelOf(Window* window) {
  return static_cast<GtkWindowPeer*>(window->peer())->frame()->toplevel();
}

void GtkDesktop::SynthesizeKeyPress(GtkWidget* target, unsigned keyval, unsigned gdk_state) {
  GdkWindow* window = gtk_widget_get_window(target);
  if (window == nullptr) return;
  GdkDisplay* display = gdk_window_get_display(window);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  guint16 code = 0;
  // Takes the first key that yields the keyval; with none in the keymap the hardware code stays 0.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                        &count) &&
      count > 0) {
    code = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free releases the event's window, so the event needs a reference of its own.
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = gdk_state;
    event->key.keyval = keyval;
    event->key.hardware_keycode = code;
    gdk_event_set_device(
        event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    // The queue takes a copy, so the event is freed here. Nothing is handled until the main loop
    // turns.
    gdk_display_put_event(display, event);
    gdk_event_free(event);
  }
}

}  // namespace platform
