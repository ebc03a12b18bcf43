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
#include <cstdint>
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

// Gives each test a fresh platform, desktop and application, built in that order because each
// later one works on the earlier. The helpers turn the real GLib loop, since mapping, drawing and
// D-Bus signals arrive only while it runs.
class GtkDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_ = std::make_unique<LinuxPlatform>();
    desktop_ = std::make_unique<GtkDesktop>(&crash_reporter_);
    // Skipping here also skips the test body, but TearDown still runs, with app_ still null.
    if (!desktop_->Init()) GTEST_SKIP() << "the GTK desktop did not start (no display?)";
    app_ = std::make_unique<Application>(desktop_.get());
  }
  void TearDown() override {
    // Windows go first and the platform last, the reverse of how they were made, so that nothing
    // outlives what it stands on.
    windows_.clear();
    app_.reset();
    desktop_.reset();
    platform_.reset();
  }

  bool RunUntil(const std::function<bool()>& done) {
    // Gives up after 20 seconds, so that a condition that never comes true shows as false and not
    // as a hang.
    return platform_->glib_main_loop()->RunUntil(done, 20);
  }
  MainLoop* loop() { return platform_->main_loop(); }

  // Turns the loop until `widget` has been painted once more.
  bool WaitForDraw(GtkWidget* widget) {
    bool drawn = false;
    // Connected after the default handler, so the flag is set once the widget's own drawing has
    // run. FALSE lets the emission go on.
    const gulong handler = g_signal_connect_after(
        widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return FALSE;
        }),
        &drawn);
    gtk_widget_queue_draw(widget);
    const bool ok = RunUntil([&] { return drawn; });
    // The handler writes to a local variable, so it must be gone before this function returns,
    // also after a timeout.
    g_signal_handler_disconnect(widget, handler);
    return ok;
  }

  // Lets the loop run for `seconds`: idle callbacks and drawing.
  void Settle(double seconds) {
    // The condition is never true, so the loop turns for the whole time. Used where a test checks
    // that something did not happen, or lets the screen catch up.
    platform_->glib_main_loop()->RunUntil([] { return false; }, seconds);
  }

  // What the screen shows at (x, y) of `widget`, as 0xRRGGBB.
  static uint32_t ScreenPixel(GtkWidget* widget, int x, int y) {
    // Reads from the root window and not from the widget, so it sees what is really on screen,
    // with anything drawn on top. The toplevel's origin on the root plus the widget's offset
    // inside the toplevel gives the spot.
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &origin_x, &origin_y);
    int at_x = 0;
    int at_y = 0;
    gtk_widget_translate_coordinates(widget, toplevel, x, y, &at_x, &at_y);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(),
                                                 origin_x + at_x, origin_y + at_y, 1, 1);
    // A failed capture has its top byte set, so it can't equal any 0xRRGGBB colour a test expects.
    if (shot == nullptr) return 0xff000000u;
    const guchar* pixel = gdk_pixbuf_get_pixels(shot);
    // The first three bytes are red, green and blue: 243, 243, 247 become 0xf3f3f7.
    const uint32_t rgb = (uint32_t{pixel[0]} << 16) | (uint32_t{pixel[1]} << 8) | pixel[2];
    g_object_unref(shot);
    return rgb;
  }

  Window* NewWindow(const std::string& title) {
    // The fixture owns the window. The returned pointer stays good when the vector grows, because
    // only the unique_ptr moves, and ends with TearDown.
    windows_.push_back(std::make_unique<Window>(
        MakeRect(100, 100, 640, 400),
        kTitledWindowMask | kClosableWindowMask | kResizableWindowMask));
    windows_.back()->SetTitle(title);
    return windows_.back().get();
  }

  // Declared before desktop_, which keeps a bare pointer to it, so it is destroyed later.
  FakeCrashReporter crash_reporter_;
  std::unique_ptr<LinuxPlatform> platform_;
  std::unique_ptr<GtkDesktop> desktop_;
  std::unique_ptr<Application> app_;
  std::vector<std::unique_ptr<Window>> windows_;
};

// Two menus with one item each, enough to check the order of the titles and to have "w" as the key
// equivalent of Close.
std::unique_ptr<Menu> MenuBar() {
  auto bar = std::make_unique<Menu>("");
  auto file = std::make_unique<MenuItem>("File", "", "");
  // The submenu has to be set before the next line reaches through submenu() to add an item.
  file->set_submenu(std::make_unique<Menu>("File"));
  file->submenu()->AddItem(std::make_unique<MenuItem>("Close", "performClose:", "w"));
  bar->AddItem(std::move(file));
  auto window = std::make_unique<MenuItem>("Window", "", "");
  window->set_submenu(std::make_unique<Menu>("Window"));
  window->submenu()->AddItem(std::make_unique<MenuItem>("Minimize", "performMiniaturize:", "m"));
  bar->AddItem(std::move(window));
  return bar;
}

// Searches depth first and stops at the first menu bar. Null means there is none below `widget`,
// which is normal while a frame has not built its bar yet.
GtkWidget* FindMenuBar(GtkWidget* widget) {
  if (GTK_IS_MENU_BAR(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* it = children; it != nullptr && found == nullptr; it = it->next) {
    found = FindMenuBar(GTK_WIDGET(it->data));
  }
  // Frees only the list; the widgets in it still belong to their container.
  g_list_free(children);
  return found;
}

std::vector<std::string> MenuTitles(GtkWidget* bar) {
  std::vector<std::string> titles;
  GList* children = gtk_container_get_children(GTK_CONTAINER(bar));
  for (GList* it = children; it != nullptr; it = it->next) {
    // The label belongs to the menu item, so it is copied into a string.
    titles.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(it->data)));
  }
  g_list_free(children);
  return titles;
}

void Screenshot(const std::string& name) {
  // Does nothing unless the variable names a folder, so ordinary runs write no pictures.
  const char* folder = getenv("DRUX_SCREENSHOT_DIR");
  if (folder == nullptr) return;
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  // A failed ASSERT leaves only this helper; the calling test goes on and is reported as failed.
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
  // Showing a window finishes on later turns of the loop. The bar is looked up afresh each time
  // because it may not be there yet, or may have been rebuilt since the last look.
  ASSERT_TRUE(RunUntil([&] {
    GtkWidget* bar = FindMenuBar(toplevel);
    return gtk_widget_get_mapped(toplevel) && bar != nullptr && gtk_widget_get_mapped(bar);
  }));
  EXPECT_THAT(MenuTitles(FindMenuBar(toplevel)), ElementsAre("File", "Window"));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(toplevel)), "First");

  // A tab group is one GTK window.
  first->AddTabbedWindow(second, WindowOrderingMode::kAbove);
  second->MakeKeyAndOrderFront();
  // Once it has joined the group, the second window is found in the first one's GTK window and no
  // longer in a frame of its own.
  EXPECT_EQ(GtkDesktop::ToplevelOf(second), toplevel);
  // The frame's title follows the selected page, so the new title shows that the second tab came
  // forward.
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
  // With the second tab closed, the remaining window becomes key again and no longer counts as
  // part of a group.
  EXPECT_EQ(app_->key_window(), first);
  EXPECT_TRUE(first->tabbed_windows().empty());
}

// GTK selects the first page put into a frame, and a page shown later;
// neither brings a window forward: windows and tabs added to them stay off
// screen until ordered front.
TEST_F(GtkDesktopTest, AddedWindowsAndTabsStayOffScreenUntilOrderedFront) {
  Window* first = NewWindow("First");
  Window* second = NewWindow("Second");
  // The checks below are that nothing appeared, and there is no condition to wait for. Time is
  // given so that a late page selection by GTK would have taken effect.
  Settle(0.5);
  first->AddTabbedWindow(second, WindowOrderingMode::kAbove);
  Settle(0.5);
  GtkWidget* toplevel = GtkDesktop::ToplevelOf(first);
  EXPECT_FALSE(first->is_visible());
  EXPECT_FALSE(second->is_visible());
  EXPECT_FALSE(gtk_widget_get_visible(toplevel));
  EXPECT_EQ(app_->key_window(), nullptr);

  first->MakeKeyAndOrderFront();
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(toplevel); }));
  // Showing the frame may make GTK select pages again; a wrongly raised second tab would show up
  // in this time.
  Settle(0.3);
  EXPECT_EQ(app_->key_window(), first);
  EXPECT_FALSE(second->is_visible());
}

// The loading overlay covers the window's content (background, image and
// spinner, each at its offset from the centre) and goes again.
TEST_F(GtkDesktopTest, OverlayCoversTheContentAndGoes) {
  // Colours in the form ScreenPixel returns. kCover is the overlay's background below: 243 is 0xf3
  // and 247 is 0xf7.
  constexpr uint32_t kGreen = 0x00ff00;
  constexpr uint32_t kRed = 0xff0000;
  constexpr uint32_t kCover = 0xf3f3f7;
  const std::string image = std::filesystem::temp_directory_path() / "drux_overlay_image.png";
  GdkPixbuf* red = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 40, 30);
  // The fill colour is written as RGBA, so the last byte is alpha and not blue.
  gdk_pixbuf_fill(red, 0xff0000ffu);
  ASSERT_TRUE(gdk_pixbuf_save(red, image.c_str(), "png", nullptr, nullptr));
  g_object_unref(red);

  Window* window = NewWindow("Covered");
  GtkWidget* content = gtk_drawing_area_new();
  // Paints the content in one flat colour, so that a single pixel tells whether it is covered.
  // TRUE ends the drawing there.
  g_signal_connect(content, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                     cairo_set_source_rgb(cr, 0, 1, 0);
                     cairo_paint(cr);
                     return TRUE;
                   }),
                   nullptr);
  GtkWidget* area = GtkDesktop::ContentArea(window);
  gtk_box_pack_start(GTK_BOX(area), content, TRUE, TRUE, 0);
  gtk_widget_show(content);
  window->MakeKeyAndOrderFront();
  GtkWidget* toplevel = GtkDesktop::ToplevelOf(window);
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(toplevel); }));
  ASSERT_TRUE(WaitForDraw(toplevel));
  Settle(0.3);
  // Shows that the content is visible before the overlay comes; otherwise the later checks would
  // prove little.
  EXPECT_EQ(ScreenPixel(area, 10, 10), kGreen);

  // Laid out for 400 by 300: the image 50 points above the centre.
  WindowOverlay overlay;
  overlay.background = {243.0 / 255, 243.0 / 255, 247.0 / 255, 1};
  overlay.image_path = image;
  // The image's centre is x 180 + 20 = 200 and y 185 + 15 = 200. The layout's centre is (200,
  // 150), so the image sits 50 above it, y growing upwards.
  overlay.image_frame = MakeRect(180, 185, 40, 30);
  overlay.spinner_frame = MakeRect(184, 134, kSpinnerSize, kSpinnerSize);
  overlay.layout_size = {400, 300};
  window->SetOverlay(overlay);
  ASSERT_TRUE(WaitForDraw(toplevel));
  Settle(0.3);
  // The real content area need not be 400 by 300, so the points to check are worked out from its
  // own centre.
  const int width = gtk_widget_get_allocated_width(area);
  const int height = gtk_widget_get_allocated_height(area);
  EXPECT_EQ(ScreenPixel(area, 10, 10), kCover);
  // Widget coordinates grow downwards, so 50 above the centre is minus 50. The image is 40 wide
  // and reaches 20 to each side; 30 to the left is therefore cover again.
  EXPECT_EQ(ScreenPixel(area, width / 2, height / 2 - 50), kRed);
  EXPECT_EQ(ScreenPixel(area, width / 2 - 30, height / 2 - 50), kCover);
  const std::optional<std::string> tree = window->ViewHierarchyDescription();
  ASSERT_TRUE(tree.has_value());
  // Pixels of a turning spinner are not predictable, so its presence is read from the widget tree.
  // The drawing area must still be there too: the overlay covers the content and does not replace
  // it.
  EXPECT_NE(tree->find("GtkSpinner"), std::string::npos) << *tree;
  EXPECT_NE(tree->find("GtkDrawingArea"), std::string::npos) << *tree;
  Screenshot("window_overlay");

  // Without a spinner frame the cover stays and nothing turns on it.
  overlay.spinner_frame = {};
  // Setting an overlay over an existing one has to update it: the cover and the image stay, the
  // spinner goes.
  window->SetOverlay(overlay);
  ASSERT_TRUE(WaitForDraw(toplevel));
  Settle(0.3);
  EXPECT_EQ(ScreenPixel(area, 10, 10), kCover);
  EXPECT_EQ(ScreenPixel(area, width / 2, height / 2 - 50), kRed);
  EXPECT_EQ(window->ViewHierarchyDescription()->find("GtkSpinner"), std::string::npos);
  Screenshot("window_overlay_without_spinner");

  window->SetOverlay(std::nullopt);
  ASSERT_TRUE(WaitForDraw(toplevel));
  Settle(0.3);
  // The second pixel is where the image was, so this checks that the image went along with the
  // background.
  EXPECT_EQ(ScreenPixel(area, 10, 10), kGreen);
  EXPECT_EQ(ScreenPixel(area, width / 2, height / 2 - 50), kGreen);
  EXPECT_EQ(window->ViewHierarchyDescription()->find("GtkSpinner"), std::string::npos);
  Screenshot("window_overlay_gone");
  std::filesystem::remove(image);
}

// The filter stands before GIO: a local file never reaches a program.
// Signals and the end of the session quit through the application, which
// tells its delegate before the main loop returns.
TEST_F(GtkDesktopTest, SignalsAndSessionEndQuitThroughTheDelegate) {
  class Told : public ApplicationDelegate {
   public:
    void ApplicationWillTerminate() override { ++told; }
    // A count and not a flag, so that being told twice fails as well.
    int told = 0;
  };
  struct Case {
    const char* name;
    std::function<void(GtkDesktop*)> end;
  };
  // The three ways to end the program from outside. The session's end is played by emitting the
  // signal that Init connected on the GTK application.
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
    // Posted and not called directly, so that the end comes while Run is turning the loop, as it
    // would in use.
    loop()->Post([&] { c.end(desktop_.get()); });
    // If the request is lost, this ends Run after 20 seconds and the case fails instead of
    // hanging.
    const guint guard = g_timeout_add_seconds(
        20,
        +[](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          Application::Shared()->Terminate();
          return G_SOURCE_REMOVE;
        },
        &timed_out);
    app_->Run();
    // The guard removes itself when it fires. Otherwise it must be removed here, because it points
    // at this round's timed_out.
    if (!timed_out) g_source_remove(guard);
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(delegate.told, 1);
    // The delegate lives only for this round of the loop, so the application must let go of it
    // first.
    app_->SetDelegate(nullptr);
  }
}

TEST_F(GtkDesktopTest, OpenUrlRefusesWhatIsNeitherWebNorMail) {
  syncer::testing::ScopedLogCapture log;
  // Two things are checked: the call reports the refusal to its caller, and the refusal is logged.
  EXPECT_FALSE(desktop_->system_services()->OpenUrl("file:///etc/passwd"));
  EXPECT_TRUE(log.Contains(syncer::LogLevel::WARN, "refused to open a URL outside the program"));
}

// A started program is heard from when it ends, by its exit status.
TEST_F(GtkDesktopTest, LaunchedProgramsAnswerWithTheirExitStatus) {
  syncer::testing::ScopedLogCapture log;
  // Covers a clean exit, a plain failure, a late exit with its own status, death by a signal, a
  // program that can't be started and an empty command. Only the first counts as success.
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
    // back() on an empty vector is undefined, so the empty command gets a name of its own.
    SCOPED_TRACE(c.argv.empty() ? "no program" : c.argv.back());
    std::optional<bool> succeeded;
    desktop_->system_services()->LaunchProcess(c.argv,
                                               [&succeeded](bool ok) { succeeded = ok; });
    // Never told from inside the call.
    EXPECT_FALSE(succeeded);
    // The callback writes to this round's local variable, so the answer is awaited before the
    // round ends, even when the program never started.
    ASSERT_TRUE(RunUntil([&] { return succeeded.has_value(); }));
    EXPECT_EQ(*succeeded, c.succeeded);
  }
  EXPECT_TRUE(log.Contains(syncer::LogLevel::WARN, "sh exited with status 3"));
}

TEST_F(GtkDesktopTest, AlertAnswersASynthesizedKeyPress) {
  Window* window = NewWindow("Owner");
  window->MakeKeyAndOrderFront();
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(GtkDesktop::ToplevelOf(window)); }));

  // Return must press the first button and Escape the one titled Cancel, added second.
  const struct {
    unsigned keyval;
    int expected;
  } cases[] = {{GDK_KEY_Return, kAlertFirstButtonReturn},
               {GDK_KEY_Escape, kAlertSecondButtonReturn}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyval);
    // Otherwise the second round's timer could find the first round's dialog and type into it.
    desktop_->set_newest_dialog(nullptr);
    bool typed = false;
    // Typed from inside the modal run, once the dialog is on screen.
    auto typist = loop()->ScheduleTimer(0.02, true, TimerMode::kModalPanel, [&] {
      GtkWidget* dialog = desktop_->newest_dialog();
      // The timer repeats until the dialog exists and is mapped, since a key sent earlier would
      // find no window. After one press `typed` turns the later ticks into nothing.
      if (typed || dialog == nullptr || !gtk_widget_get_mapped(dialog)) return;
      if (c.keyval == GDK_KEY_Return) Screenshot("alert");
      GtkDesktop::SynthesizeKeyPress(dialog, c.keyval, 0);
      typed = true;
    });
    // Ends a modal run that no key has answered after 15 seconds, so the result check fails and
    // the test does not hang.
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
      // Nothing was typed into the field, so it must give back the text it was opened with.
      EXPECT_EQ(alert.field_text(), "drux://AAAAAAAAAAA");
    }
  }
}

// A notification server of the test's own on the private session bus.
class NotificationServer {
 public:
  // Returns once the thread has finished its setup, whether or not it got the bus name; owned()
  // tells which. Waiting on the mutex also makes the context, loop and connection set by the
  // thread visible here.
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
    // The lists are filled on the server's thread, so the accessors copy them under the lock.
    std::lock_guard<std::mutex> lock(mu_);
    return summaries_;
  }
  std::vector<std::string> actions() {
    std::lock_guard<std::mutex> lock(mu_);
    return actions_;
  }
  std::vector<std::string> bodies() {
    std::lock_guard<std::mutex> lock(mu_);
    return bodies_;
  }
  // Whether the server says it reads bodies as markup.
  void set_body_markup(bool body_markup) { body_markup_ = body_markup; }
  void InvokeAction(const char* action) {
    // The signal is sent from the server's own thread, which reads action_ later. A second call
    // must therefore wait until the first signal has gone out.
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
  // GDBus checks incoming calls against this description, so the arguments of Notify here and the
  // format string that unpacks them in Call have to agree.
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

  // Runs on the server's thread, whose context was the default one when the object was registered.
  static void Call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                   const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                   gpointer data) {
    auto* server = static_cast<NotificationServer*>(data);
    const std::string name = method;
    if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "test", "drux", "1", "1.2"));
    } else if (name == "GetCapabilities") {
      // Without markup the third entry is null and ends the list early, so the answer is just
      // "actions" and "body".
      const gchar* caps[] = {"actions", "body",
                             server->body_markup_ ? "body-markup" : nullptr, nullptr};
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(^as)", caps));
    } else if (name == "Notify") {
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      GVariant* actions = nullptr;
      // The strings are borrowed from `parameters` and copied below. The "@as" value comes with a
      // reference of its own, released after the loop. Null places are skipped.
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", nullptr, nullptr, nullptr, &summary,
                    &body, &actions, nullptr, nullptr);
      {
        // Everything is recorded before the reply goes out, so a client that has its answer finds
        // the notification already in the lists.
        std::lock_guard<std::mutex> lock(server->mu_);
        server->summaries_.emplace_back(summary);
        server->bodies_.emplace_back(body);
        GVariantIter iter;
        const gchar* action = nullptr;
        g_variant_iter_init(&iter, actions);
        while (g_variant_iter_next(&iter, "&s", &action)) server->actions_.emplace_back(action);
      }
      g_variant_unref(actions);
      // Every notification gets the id 1, which is the id InvokeAction names in its signal.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void Run() {
    // A context of its own, made this thread's default before anything is registered, lets the
    // server answer while the test's thread is blocked waiting for that answer.
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address != nullptr) {
      // Opens a separate connection, not the process's shared one, so that server and client talk
      // over the bus like two programs.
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
      // The object is registered before the name is asked for, so that whoever sees the name also
      // finds the object behind it.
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
        // Stays false when there is no bus, no reply or any answer other than 1; the tests then
        // skip or check less.
        owned_ = result == 1;
        g_variant_unref(reply);
      }
    }
    {
      // Set even when there was no bus, or the constructor would wait forever. The lock keeps the
      // change from slipping in between the waiter's check and its sleep.
      std::lock_guard<std::mutex> lock(mu_);
      started_ = true;
    }
    ready_.notify_all();
    g_main_loop_run(loop_);
    if (connection_ != nullptr) g_object_unref(connection_);
    g_main_loop_unref(loop_);
    // A thread-default context must be popped on the thread that pushed it, so the cleanup happens
    // here and not in the destructor.
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Set by the test's thread and read by the server's, without the mutex; hence atomic.
  std::atomic<bool> body_markup_{false};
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
  std::vector<std::string> bodies_;
  std::vector<std::string> actions_;
};

class Clicks : public NotificationCenterDelegate {
 public:
  void DidActivateNotification(const UserNotification& n) override {
    activations.push_back(n.activation_type);
  }
  // Kept in order of arrival, so a test can wait for the first one and check its kind.
  std::vector<NotificationActivationType> activations;
};

TEST_F(GtkDesktopTest, NotificationIsDeliveredAndClicked) {
  NotificationServer server;
  // Another server on the bus is enough to see delivery succeed; with neither there is nothing to
  // deliver to.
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
  // Actions come as pairs of id and label. The reply button adds the second pair.
  EXPECT_THAT(server.actions(), ElementsAre("default", "Open", "reply", "Reply"));
  server.InvokeAction("default");
  // The click comes back as a D-Bus signal, which is seen only while the loop turns.
  ASSERT_TRUE(RunUntil([&] { return !clicks.activations.empty(); }));
  EXPECT_EQ(clicks.activations[0], NotificationActivationType::kContentsClicked);
  // `clicks` ends with this function, while the notification center lives until TearDown.
  app_->notification_center()->set_delegate(nullptr);
}

// Another user's text shows as the text it is: a server that reads bodies
// as markup gets it escaped, one that does not gets it as it is.
TEST_F(GtkDesktopTest, NotificationTextReachesTheServerAsText) {
  const std::string text = "<a href=\"https://x.example/\">look</a> & <b>see</b>";
  // The same text with the body expected for each kind of server: with markup, "<", ">", "&" and
  // the quotes become entities; without it, nothing changes.
  struct Case {
    bool body_markup;
    std::string body;
  } cases[] = {
      {true, "&lt;a href=&quot;https://x.example/&quot;&gt;look&lt;/a&gt; &amp; &lt;b&gt;see&lt;/b&gt;"},
      {false, text},
  };
  NotificationServer server;
  // Someone else's server won't do here, because the test reads what arrived.
  if (!server.owned()) GTEST_SKIP() << "no private session bus for a notification server";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body_markup);
    // Set before the delivery, so that a question about capabilities made for it gets this round's
    // answer.
    server.set_body_markup(c.body_markup);
    UserNotification notification;
    notification.identifier = c.body_markup ? "markup" : "plain";
    notification.title = "Ann & <i>Bo</i>";
    notification.informative_text = text;
    ASSERT_TRUE(app_->notification_center()->Deliver(notification));
    ASSERT_FALSE(server.bodies().empty());
    // The title is expected unescaped in both rounds; only the body may be read as markup. The
    // lists grow over the rounds, so the newest entry is last.
    EXPECT_EQ(server.summaries().back(), "Ann & <i>Bo</i>");
    EXPECT_EQ(server.bodies().back(), c.body);
  }
}

}  // namespace
}  // namespace platform
