// The GTK desktop on a real (virtual) display. Run by CTest under Xvfb;
// each test skips itself when there is no display.

#include "platform/gtk/gtk_desktop.h"

#include <gdk/gdkkeysyms.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/alert.h"
#include "platform/application.h"
#include "platform/fake/fake_services.h"
#include "platform/gtk/gtk_notifications.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/linux_platform.h"
#include "platform/menu.h"
#include "platform/modal.h"
#include "platform/system_services.h"
#include "platform/user_notifications.h"
#include "platform/window.h"
#include "syncer/core/base/testing/log_capture.h"

namespace platform {
namespace {

using ::testing::ElementsAre;

class GtkDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_ = std::make_unique<LinuxPlatform>();
    desktop_ = std::make_unique<GtkDesktop>(&crash_reporter_);
    if (!desktop_->Init()) GTEST_SKIP() << "the GTK desktop did not start (no display?)";
    app_ = std::make_unique<Application>(desktop_.get());
  }
  void TearDown() override {
    windows_.clear();
    app_.reset();
    desktop_.reset();
    platform_.reset();
  }

  bool RunUntil(const std::function<bool()>& done) {
    return platform_->glib_main_loop()->RunUntil(done, 20);
  }
  MainLoop* loop() { return platform_->main_loop(); }

  // Turns the loop until `widget` has been painted once more.
  bool WaitForDraw(GtkWidget* widget) {
    bool drawn = false;
    const gulong handler = g_signal_connect_after(
        widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return FALSE;
        }),
        &drawn);
    gtk_widget_queue_draw(widget);
    const bool ok = RunUntil([&] { return drawn; });
    g_signal_handler_disconnect(widget, handler);
    return ok;
  }

  Window* NewWindow(const std::string& title) {
    windows_.push_back(std::make_unique<Window>(
        MakeRect(100, 100, 640, 400),
        kTitledWindowMask | kClosableWindowMask | kResizableWindowMask));
    windows_.back()->SetTitle(title);
    return windows_.back().get();
  }

  FakeCrashReporter crash_reporter_;
  std::unique_ptr<LinuxPlatform> platform_;
  std::unique_ptr<GtkDesktop> desktop_;
  std::unique_ptr<Application> app_;
  std::vector<std::unique_ptr<Window>> windows_;
};

std::unique_ptr<Menu> MenuBar() {
  auto bar = std::make_unique<Menu>("");
  auto file = std::make_unique<MenuItem>("File", "", "");
  file->set_submenu(std::make_unique<Menu>("File"));
  file->submenu()->AddItem(std::make_unique<MenuItem>("Close", "performClose:", "w"));
  bar->AddItem(std::move(file));
  auto window = std::make_unique<MenuItem>("Window", "", "");
  window->set_submenu(std::make_unique<Menu>("Window"));
  window->submenu()->AddItem(std::make_unique<MenuItem>("Minimize", "performMiniaturize:", "m"));
  bar->AddItem(std::move(window));
  return bar;
}

GtkWidget* FindMenuBar(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
    found = FindMenuBar(GTK_WIDGET(it->data));
  }
  g_list_free(children);
  return found;
}

std::vector<std::string> MenuTitles(GtkWidget* bar) {
  std::vector<std::string> titles;
  GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* it = children; it != nullptr; it = it->next) {
    titles.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(it->data)));
  }
  g_list_free(children);
  return titles;
}

void Screenshot(const std::string& name) {
  const char* folder = getenv("DRUX_SCREENSHOT_DIR");
  if (folder == nullptr) return;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  ASSERT_NE(shot, nullptr);
  const std::string path = std::string(folder) + "/" + name + ".png";
  EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);
  EXPECT_GT(std::filesystem::file_size(path), 0u);
}

TEST_F(GtkDesktopTest, WindowOpensWithItsMenuBarAndTakesKeyEquivalents) {
  app_->SetMainMenu(MenuBar());
  Window* first = NewWindow("First");
  Window* second = NewWindow("Second");
  first->MakeKeyAndOrderFront();
  GtkWidget* toplevel = GtkDesktop::ToplevelOf(first);
  ASSERT_TRUE(RunUntil([&] {
    GtkWidget* bar = FindMenuBar(toplevel);
    return gtk_widget_get_mapped(toplevel) && bar != nullptr && gtk_widget_get_mapped(bar);
  }));
  EXPECT_THAT(MenuTitles(FindMenuBar(toplevel)), ElementsAre("File", "Window"));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(toplevel)), "First");

  // A tab group is one GTK window.
  first->AddTabbedWindow(second, WindowOrderingMode::kAbove);
  second->MakeKeyAndOrderFront();
  EXPECT_EQ(GtkDesktop::ToplevelOf(second), toplevel);
  ASSERT_TRUE(RunUntil([&] {
    return std::string(gtk_window_get_title(GTK_WINDOW(toplevel))) == "Second";
  }));
  GtkWidget* content = gtk_label_new("The second window's content");
  gtk_container_add(GTK_CONTAINER(GtkDesktop::ContentArea(second)), content);
  gtk_widget_show(content);
  ASSERT_TRUE(WaitForDraw(toplevel));
  Screenshot("window_with_tabs");

  // Control-W is Command-W: the menu's Close closes the key window.
  GtkDesktop::SynthesizeKeyPress(toplevel, GDK_KEY_w, GDK_CONTROL_MASK);
  ASSERT_TRUE(RunUntil([&] { return !second->is_visible(); }));
  EXPECT_EQ(app_->key_window(), first);
  EXPECT_TRUE(first->tabbed_windows().empty());
}

// The filter stands before GIO: a local file never reaches a program.
// Signals and the end of the session quit through the application, which
// tells its delegate before the main loop returns.
TEST_F(GtkDesktopTest, SignalsAndSessionEndQuitThroughTheDelegate) {
  class Told : public ApplicationDelegate {
   public:
    void ApplicationWillTerminate() override { ++told; }
    int told = 0;
  };
  struct Case {
    const char* name;
    std::function<void(GtkDesktop*)> end;
  };
  const Case kCases[] = {
      {"SIGTERM", [](GtkDesktop*) { raise(SIGTERM); }},
      {"SIGINT", [](GtkDesktop*) { raise(SIGINT); }},
      {"session end",
       [](GtkDesktop* desktop) { g_signal_emit_by_name(desktop->gtk_application(), "query-end"); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Told delegate;
    app_->SetDelegate(&delegate);
    bool timed_out = false;
    loop()->Post([&] { c.end(desktop_.get()); });
    const guint guard = g_timeout_add_seconds(
        20,
        +[](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          Application::Shared()->Terminate();
          return G_SOURCE_REMOVE;
        },
        &timed_out);
    app_->Run();
    if (!timed_out) g_source_remove(guard);
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(delegate.told, 1);
    app_->SetDelegate(nullptr);
  }
}

TEST_F(GtkDesktopTest, OpenUrlRefusesWhatIsNeitherWebNorMail) {
  syncer::testing::ScopedLogCapture log;
  EXPECT_FALSE(desktop_->system_services()->OpenUrl("file:///etc/passwd"));
  EXPECT_TRUE(log.Contains(syncer::LogLevel::WARN, "refused to open a URL outside the program"));
}

// A started program is heard from when it ends, by its exit status.
TEST_F(GtkDesktopTest, LaunchedProgramsAnswerWithTheirExitStatus) {
  syncer::testing::ScopedLogCapture log;
  const struct {
    std::vector<std::string> argv;
    bool succeeded;
  } cases[] = {
      {{"true"}, true},
      {{"false"}, false},
      {{"sh", "-c", "sleep 0.2; exit 3"}, false},
      {{"sh", "-c", "kill -9 $$"}, false},
      {{"drux-no-such-program"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.empty() ? "no program" : c.argv.back());
    std::optional<bool> succeeded;
    desktop_->system_services()->LaunchProcess(c.argv,
                                               [&succeeded](bool ok) { succeeded = ok; });
    // Never told from inside the call.
    EXPECT_FALSE(succeeded);
    ASSERT_TRUE(RunUntil([&] { return succeeded.has_value(); }));
    EXPECT_EQ(*succeeded, c.succeeded);
  }
  EXPECT_TRUE(log.Contains(syncer::LogLevel::WARN, "sh exited with status 3"));
}

TEST_F(GtkDesktopTest, AlertAnswersASynthesizedKeyPress) {
  Window* window = NewWindow("Owner");
  window->MakeKeyAndOrderFront();
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(GtkDesktop::ToplevelOf(window)); }));

  const struct {
    unsigned keyval;
    int expected;
  } cases[] = {{GDK_KEY_Return, kAlertFirstButtonReturn},
               {GDK_KEY_Escape, kAlertSecondButtonReturn}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyval);
    desktop_->set_newest_dialog(nullptr);
    bool typed = false;
    // Typed from inside the modal run, once the dialog is on screen.
    auto typist = loop()->ScheduleTimer(0.02, true, TimerMode::kModalPanel, [&] {
      GtkWidget* dialog = desktop_->newest_dialog();
      if (typed || dialog == nullptr || !gtk_widget_get_mapped(dialog)) return;
      if (c.keyval == GDK_KEY_Return) Screenshot("alert");
      GtkDesktop::SynthesizeKeyPress(dialog, c.keyval, 0);
      typed = true;
    });
    auto limit = loop()->ScheduleTimer(15, false, TimerMode::kModalPanel,
                                       [&] { app_->AbortModal(); });
    Alert alert;
    alert.message_text = "Open a Universal Link";
    alert.informative_text = "Enter a link:";
    alert.AddButton("Open");
    alert.AddButton("Cancel");
    alert.accessory_text_field = AlertTextField{"drux://AAAAAAAAAAA"};
    EXPECT_EQ(alert.RunModal(), c.expected);
    if (c.expected == kAlertFirstButtonReturn) {
      EXPECT_EQ(alert.field_text(), "drux://AAAAAAAAAAA");
    }
  }
}

// A notification server of the test's own on the private session bus.
class NotificationServer {
 public:
  NotificationServer() {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(mu_);
    ready_.wait(lock, [this] { return started_; });
  }
  ~NotificationServer() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() const { return owned_; }
  std::vector<std::string> summaries() {
    std::lock_guard<std::mutex> lock(mu_);
    return summaries_;
  }
  std::vector<std::string> actions() {
    std::lock_guard<std::mutex> lock(mu_);
    return actions_;
  }
  void InvokeAction(const char* action) {
    action_ = action;
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto* server = static_cast<NotificationServer*>(data);
          g_dbus_connection_emit_signal(server->connection_, nullptr,
                                        "/org/freedesktop/Notifications",
                                        "org.freedesktop.Notifications", "ActionInvoked",
                                        g_variant_new("(us)", 1u, server->action_.c_str()),
                                        nullptr);
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  static constexpr char kInterface[] =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/></method>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='Notify'><arg type='s'/><arg type='u'/><arg type='s'/><arg type='s'/>"
      "<arg type='s'/><arg type='as'/><arg type='a{sv}'/><arg type='i'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u'/></method>"
      "</interface></node>";

  static void Call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                   const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                   gpointer data) {
    auto* server = static_cast<NotificationServer*>(data);
    const std::string name = method;
    if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "test", "drux", "1", "1.2"));
    } else if (name == "GetCapabilities") {
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(^as)", caps));
    } else if (name == "Notify") {
      const gchar* summary = nullptr;
      GVariant* actions = nullptr;
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", nullptr, nullptr, nullptr, &summary,
                    nullptr, &actions, nullptr, nullptr);
      {
        std::lock_guard<std::mutex> lock(server->mu_);
        server->summaries_.emplace_back(summary);
        GVariantIter iter;
        const gchar* action = nullptr;
        g_variant_iter_init(&iter, actions);
        while (g_variant_iter_next(&iter, "&s", &action)) server->actions_.emplace_back(action);
      }
      g_variant_unref(actions);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void Run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address != nullptr) {
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
    }
    if (connection_ != nullptr) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
      static const GDBusInterfaceVTable vtable = {Call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                        info->interfaces[0], &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(info);
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        owned_ = result == 1;
        g_variant_unref(reply);
      }
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      started_ = true;
    }
    ready_.notify_all();
    g_main_loop_run(loop_);
    if (connection_ != nullptr) g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::atomic<bool> owned_{false};
  std::string action_;
  std::mutex mu_;
  std::condition_variable ready_;
  bool started_ = false;
  std::vector<std::string> summaries_;
  std::vector<std::string> actions_;
};

class Clicks : public NotificationCenterDelegate {
 public:
  void DidActivateNotification(const UserNotification& n) override {
    activations.push_back(n.activation_type);
  }
  std::vector<NotificationActivationType> activations;
};

TEST_F(GtkDesktopTest, NotificationIsDeliveredAndClicked) {
  NotificationServer server;
  if (!server.owned() && !GtkNotificationPresenter::ServerAvailable()) {
    GTEST_SKIP() << "no session bus for a notification server";
  }
  Clicks clicks;
  app_->notification_center()->set_delegate(&clicks);
  UserNotification notification;
  notification.title = "Ann";
  notification.informative_text = "Lunch?";
  notification.has_reply_button = true;
  ASSERT_TRUE(app_->notification_center()->Deliver(notification));
  ASSERT_EQ(app_->notification_center()->delivered().size(), 1u);
  if (!server.owned()) return;  // someone else's server: delivery is all we see
  EXPECT_THAT(server.summaries(), ElementsAre("Ann"));
  EXPECT_THAT(server.actions(), ElementsAre("default", "Open", "reply", "Reply"));
  server.InvokeAction("default");
  ASSERT_TRUE(RunUntil([&] { return !clicks.activations.empty(); }));
  EXPECT_EQ(clicks.activations[0], NotificationActivationType::kContentsClicked);
  app_->notification_center()->set_delegate(nullptr);
}

}  // namespace
}  // namespace platform
