// The application object, windows, menus and alerts on the fake desktop.

#include "platform/application.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/alert.h"
#include "platform/auth_session.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "platform/main_loop.h"
#include "platform/menu.h"
#include "platform/modal.h"
#include "platform/panels.h"
#include "platform/preview_panel.h"
#include "platform/toolbar.h"
#include "platform/user_notifications.h"
#include "platform/window.h"

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Members are built in order and destroyed in reverse, so app_ goes away before the desktop it
// points to. All three also outlive whatever a test body declares, which is why tests clear a
// local delegate from app_ before they return.
class ApplicationTest : public ::testing::Test {
 protected:
  // The window is created but not shown. A test brings it on screen itself, so it controls which
  // window is key.
  std::unique_ptr<Window> NewWindow(std::string title = "w") {
    auto window = std::make_unique<Window>(
        MakeRect(0, 0, 800, 600), kTitledWindowMask | kClosableWindowMask);
    window->SetTitle(std::move(title));
    return window;
  }

  FakePlatform platform_;
  FakeDesktop desktop_;
  Application app_{&desktop_};
};

// A responder that answers the actions it is given and records what ran.
class Recorder : public ApplicationDelegate {
 public:
  Recorder(std::string name, std::vector<std::string> actions,
           std::vector<std::string>* log, bool enabled = true)
      : enabled_(enabled) {
    for (const std::string& action : actions) {
      // Each handler holds its own copy of name and action, because the constructor's parameters
      // are gone by the time it runs. The log is held by pointer and has to outlive the recorder.
      SetAction(action, [name, action, log](UserInterfaceItem*) {
        log->push_back(name + ":" + action);
      });
    }
  }
  // One answer for every item, whatever its action, so a disabled recorder still runs actions but
  // fails validation.
  bool ValidateUserInterfaceItem(UserInterfaceItem*) override { return enabled_; }

 private:
  bool enabled_;
};

// Walks one action at a time along the chain from the view through the window and its controller
// to the application's delegate. The recorders overlap in some actions, so the log shows which of
// them was reached first.
TEST_F(ApplicationTest, ResponderChainDispatchAndValidation) {
  std::vector<std::string> log;
  Recorder view("view", {"copy:", "zoomIn:"}, &log);
  Recorder controller("controller", {"newWindowForTab:", "zoomIn:"}, &log);
  Recorder disabled("delegate", {"importFile", "newWindowForTab:"}, &log,
                    /*enabled=*/false);
  app_.SetDelegate(&disabled);
  auto window = NewWindow();
  window->SetWindowController(&controller);
  window->MakeFirstResponder(&view);
  // Links the view to the window by hand. Without this link an action the view lacks, such as
  // "newWindowForTab:", would have no way from the view to the window and its controller.
  view.set_next_responder(window.get());
  window->MakeKeyAndOrderFront();

  // `sent` and `enabled` are separate because validation does not hold back a direct send:
  // "importFile" reaches the disabled delegate and runs, although ValidateItem says no.
  struct Case {
    std::string action;
    bool sent;
    bool enabled;
    std::string ran;
  } cases[] = {
      {"copy:", true, true, "view:copy:"},
      {"zoomIn:", true, true, "view:zoomIn:"},  // the first in the chain
      {"newWindowForTab:", true, true, "controller:newWindowForTab:"},
      {"performClose:", true, true, ""},          // the window's own
      {"importFile", true, false, "delegate:importFile"},
      {"nobodyAnswers:", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    log.clear();
    // The item carries the action for ValidateItem and is also the sender passed to SendAction.
    MenuItem item("x", c.action, "");
    EXPECT_EQ(app_.ValidateItem(&item), c.enabled);
    if (c.action == "performClose:") continue;  // would close the window
    EXPECT_EQ(app_.SendAction(c.action, &item), c.sent);
    if (c.ran.empty()) {
      EXPECT_THAT(log, IsEmpty());
    } else {
      EXPECT_THAT(log, ElementsAre(c.ran));
    }
  }

  // Without a key window the chain is the application and its delegate.
  window->OrderOut();
  // The same action went to the controller while the window was key. With the window out it falls
  // through to the delegate, which runs it despite being disabled.
  log.clear();
  EXPECT_TRUE(app_.SendAction("newWindowForTab:", nullptr));
  EXPECT_THAT(log, ElementsAre("delegate:newWindowForTab:"));
  // An item that only holds a submenu has no action anyone could answer, yet it has to validate as
  // enabled or its submenu could not be opened.
  MenuItem holder("Edit", "", "");
  holder.set_submenu(std::make_unique<Menu>("Edit"));
  EXPECT_TRUE(app_.ValidateItem(&holder));
  // The delegate is a local and dies before app_, so its pointer is taken back here.
  app_.SetDelegate(nullptr);
}

// Sends key events through DispatchEvent and reads from the log which menu item, if any, they
// triggered. The items sit in a submenu, so a match has to be found below the top level.
TEST_F(ApplicationTest, MenuKeyEquivalentsSendValidatedActions) {
  std::vector<std::string> log;
  Recorder delegate("delegate", {"paste:", "pasteAsPlainText:", "undo:", "redo:",
                                 "zoomIn:"},
                    &log);
  app_.SetDelegate(&delegate);
  auto menu = std::make_unique<Menu>("");
  auto edit = std::make_unique<Menu>("Edit");
  edit->AddItem(std::make_unique<MenuItem>("Undo", "undo:", "z"));
  // AddItem returns the item it now owns, which allows the mask to be set after the move. Undo and
  // Redo share the letter "z" and differ only in this mask.
  edit->AddItem(std::make_unique<MenuItem>("Redo", "redo:", "z"))
      ->set_modifier_mask(kCommandModifier | kShiftModifier);
  edit->AddItem(std::make_unique<MenuItem>("Paste", "paste:", "v"));
  edit->AddItem(std::make_unique<MenuItem>("Plain", "pasteAsPlainText:", "v"))
      ->set_modifier_mask(kCommandModifier | kOptionModifier | kShiftModifier);
  edit->AddItem(std::make_unique<MenuItem>("Zoom In", "zoomIn:", "+"));
  auto holder = std::make_unique<MenuItem>("Edit", "", "");
  holder->set_submenu(std::move(edit));
  menu->AddItem(std::move(holder));
  app_.SetMainMenu(std::move(menu));

  // Gives the same text for both character arguments, so the cases differ only in text and
  // modifiers.
  auto key = [](std::string chars, ModifierFlags flags) {
    return Event::KeyEvent(EventType::kKeyDown, {}, flags, 1, 0, chars, chars,
                           false, 0);
  };
  // The modifiers have to match exactly, apart from the Shift that "+" tolerates: Command with "v"
  // pastes, while adding Control or Shift finds nothing. An upper-case "Z" typed with Shift still
  // matches the item declared with "z".
  struct Case {
    Event event;
    bool handled;
    std::string ran;
  } cases[] = {
      {key("z", kCommandModifier), true, "delegate:undo:"},
      {key("Z", kCommandModifier | kShiftModifier), true, "delegate:redo:"},
      {key("v", kCommandModifier), true, "delegate:paste:"},
      {key("V", kCommandModifier | kOptionModifier | kShiftModifier), true,
       "delegate:pasteAsPlainText:"},
      // Shift-Command-V names no item.
      {key("V", kCommandModifier | kShiftModifier), false, ""},
      {key("v", kCommandModifier | kControlModifier), false, ""},
      // Typing "+" takes Shift on most keyboards.
      {key("+", kCommandModifier | kShiftModifier), true, "delegate:zoomIn:"},
      {key("v", 0), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.characters);
    log.clear();
    // The result tells whether the event was consumed, so an unmatched key has to give false and
    // leave the log empty.
    EXPECT_EQ(app_.DispatchEvent(c.event), c.handled);
    if (c.ran.empty()) {
      EXPECT_THAT(log, IsEmpty());
    } else {
      EXPECT_THAT(log, ElementsAre(c.ran));
    }
  }

  // A local monitor sees the event first and may swallow it.
  const int id = app_.AddLocalMonitor(
      {EventType::kKeyDown}, [](const Event&) -> std::optional<Event> { return std::nullopt; });
  log.clear();
  // Command-Z would run undo, as the first case shows. The monitor returns no event, so nothing
  // reaches the menu, and the swallowed event still counts as handled.
  EXPECT_TRUE(app_.DispatchEvent(key("z", kCommandModifier)));
  EXPECT_THAT(log, IsEmpty());
  // Takes the monitor out by the id that AddLocalMonitor returned.
  app_.RemoveMonitor(id);
  app_.SetDelegate(nullptr);
}

// Keeps two lists apart: windows() has each existing window in creation order, ordered_windows()
// only those on screen, front to back.
TEST_F(ApplicationTest, WindowOrderKeyAndMain) {
  auto a = NewWindow("a");
  auto b = NewWindow("b");
  auto c = NewWindow("c");
  // Creating a window is enough to be listed here, while the on-screen list stays empty and no
  // window is key.
  EXPECT_THAT(app_.windows(), ElementsAre(a.get(), b.get(), c.get()));
  EXPECT_THAT(app_.ordered_windows(), IsEmpty());
  EXPECT_EQ(app_.key_window(), nullptr);

  a->MakeKeyAndOrderFront();
  b->MakeKeyAndOrderFront();
  c->OrderFront();  // in front, but b keeps the keyboard
  // The order is a, then b over it, then c over both, which reads c, b, a from the front. Key
  // status follows MakeKeyAndOrderFront and not the front position.
  EXPECT_THAT(app_.ordered_windows(), ElementsAre(c.get(), b.get(), a.get()));
  EXPECT_EQ(app_.key_window(), b.get());
  EXPECT_EQ(app_.main_window(), b.get());

  b->Close();
  EXPECT_FALSE(b->is_visible());
  EXPECT_THAT(app_.ordered_windows(), ElementsAre(c.get(), a.get()));
  // The keyboard passes to the frontmost window left, c, and not to a, which was key before b.
  EXPECT_EQ(app_.key_window(), c.get());
  // Closing only hides b. It stays listed until the object is destroyed, as the reset of c below
  // shows.
  EXPECT_THAT(app_.windows(), ElementsAre(a.get(), b.get(), c.get()));

  // A sheet takes the keyboard but the window under it stays main.
  auto sheet = std::make_unique<Window>(MakeRect(0, 0, 300, 100), kTitledWindowMask);
  int response = 0;
  // The completion writes to a local by reference. It runs inside EndSheet, so the response can be
  // checked right after that call.
  c->BeginSheet(sheet.get(), [&](int r) { response = r; });
  EXPECT_EQ(app_.key_window(), sheet.get());
  EXPECT_EQ(app_.main_window(), c.get());
  c->PerformClose();  // refused while the sheet is up
  EXPECT_TRUE(c->is_visible());
  c->EndSheet(sheet.get(), kModalResponseOK);
  EXPECT_EQ(response, kModalResponseOK);
  EXPECT_EQ(app_.key_window(), c.get());

  c.reset();
  // Destroying the key window passes the keyboard on, just as closing it does, and also drops it
  // from windows(). The closed b and the ended sheet remain listed but are passed over for key.
  EXPECT_EQ(app_.key_window(), a.get());
  EXPECT_THAT(app_.windows(), ElementsAre(a.get(), b.get(), sheet.get()));
}

// Checks the exact order of events across two windows, heard by a single observer registered with
// the application before the windows exist.
TEST_F(ApplicationTest, WindowObserversHearEveryWindowsMainAndMiniaturizing) {
  std::vector<std::string> heard;
  const int id = app_.AddWindowObserver(
      [&](Window* window, Application::WindowEvent event) {
        // Indexed by the numeric value of WindowEvent, so the names have to stay in the order of
        // that enum.
        static const char* const kNames[] = {"miniaturize", "deminiaturize",
                                             "become main", "resign main"};
        heard.push_back(window->title() + " " +
                        kNames[static_cast<int>(event)]);
      });
  auto a = NewWindow("a");
  auto b = NewWindow("b");
  a->MakeKeyAndOrderFront();
  b->MakeKeyAndOrderFront();
  b->Miniaturize();
  b->Deminiaturize();
  // Miniaturizing the main window b first moves main status to a and only then reports "b
  // miniaturize". Bringing b back reports no change of main, so a keeps it.
  EXPECT_THAT(heard, ElementsAre("a become main", "a resign main",
                                 "b become main", "b resign main",
                                 "a become main", "b miniaturize",
                                 "b deminiaturize"));
  app_.RemoveWindowObserver(id);
  heard.clear();
  // With the observer removed this call would otherwise add an entry, so an empty list proves the
  // removal.
  a->Miniaturize();
  EXPECT_THAT(heard, IsEmpty());
}

// Coordinates grow upwards from the bottom of the screen, so the point given is the frame's
// maximum y and the origin lies a whole frame height below it.
TEST_F(ApplicationTest, CascadeKeepsTheWindowOnScreen) {
  desktop_.set_screen(MakeRect(0, 0, 1440, 900));
  auto window = std::make_unique<Window>(MakeRect(0, 0, 1024, 768), kTitledWindowMask);
  window->CascadeTopLeftFromPoint({50, 50});
  // Its top left cannot sit 50 points above the bottom: it moves up until
  // the whole frame fits.
  EXPECT_EQ(window->frame(), MakeRect(50, 0, 1024, 768 + kTitleBarHeight));
  // The title bar sits on top of the content, so both rectangles share the origin (50, 0) and
  // differ only in height.
  EXPECT_EQ(window->content_rect(), MakeRect(50, 0, 1024, 768));
  // From 850 the content takes 768, which leaves 82 points for the title bar and the gap below.
  // The frame fits, so the top stays where it was asked for.
  window->CascadeTopLeftFromPoint({100, 850});
  EXPECT_EQ(window->frame().max_y(), 850);
  EXPECT_EQ(RectFromString(RectToString(window->frame())), window->frame());
  // Fractions are kept and whole numbers are written without a decimal point.
  EXPECT_EQ(RectToString(MakeRect(1.5, -2, 1024, 768)), "{{1.5, -2}, {1024, 768}}");
  // A size with one number is not a rectangle, and neither is empty text. Both give no value
  // rather than a partly filled or zero rectangle.
  EXPECT_FALSE(RectFromString("{{1, 2}, {3}}"));
  EXPECT_FALSE(RectFromString(""));
}

class TabDelegate : public WindowDelegate {
 public:
  // Counts calls only, so the test can tell one notification per added tab from none or several.
  void WindowTabbedWindowsDidChange(Window*) override { ++changes; }
  int changes = 0;
};

// Follows a group of three from joining to falling apart. Membership is shared by all tabs, while
// only the selected one is on screen.
TEST_F(ApplicationTest, TabGroups) {
  auto a = NewWindow("a");
  auto b = NewWindow("b");
  auto c = NewWindow("c");
  TabDelegate delegate_a;
  a->SetDelegate(&delegate_a);
  a->MakeKeyAndOrderFront();
  b->MakeKeyAndOrderFront();
  EXPECT_THAT(a->tabbed_windows(), IsEmpty());

  // A new tab goes directly after the receiver and not at the end: a with b gives a, b, and adding
  // c to a gives a, c, b.
  a->AddTabbedWindow(b.get(), WindowOrderingMode::kAbove);
  a->AddTabbedWindow(c.get(), WindowOrderingMode::kAbove);
  EXPECT_THAT(a->tabbed_windows(), ElementsAre(a.get(), c.get(), b.get()));
  // Each member reports the same group in the same order, whichever window is asked.
  EXPECT_EQ(b->tabbed_windows(), a->tabbed_windows());
  EXPECT_EQ(delegate_a.changes, 2);
  // One tab of the group is on screen.
  EXPECT_THAT(app_.ordered_windows(), ElementsAre(a.get()));

  // Bringing a hidden tab forward selects it: c takes the place on screen and a disappears without
  // being closed.
  c->MakeKeyAndOrderFront();
  EXPECT_THAT(app_.ordered_windows(), ElementsAre(c.get()));
  EXPECT_FALSE(a->is_visible());
  // Steps follow the tab order a, c, b, so next goes from c to b and then around to a. Previous
  // from a wraps the other way, back to b.
  c->SelectNextTab();
  EXPECT_EQ(app_.key_window(), b.get());
  b->SelectNextTab();  // wraps around
  EXPECT_EQ(app_.key_window(), a.get());
  a->SelectPreviousTab();
  EXPECT_EQ(app_.key_window(), b.get());

  // Closing the tab on screen hands the place to its neighbour.
  b->Close();
  // b was last in a, c, b, so the tab before it, c, takes over. The closed window leaves the group
  // at once and reports no tabs of its own.
  EXPECT_THAT(a->tabbed_windows(), ElementsAre(a.get(), c.get()));
  EXPECT_THAT(b->tabbed_windows(), IsEmpty());
  EXPECT_EQ(app_.key_window(), c.get());
  // A group of one is no group.
  c->Close();
  EXPECT_THAT(a->tabbed_windows(), IsEmpty());
  EXPECT_EQ(app_.key_window(), a.get());
  a->SetDelegate(nullptr);
}

// The application appends its windows to the menu registered as the windows menu and keeps that
// list current as windows come, go and change key status.
TEST_F(ApplicationTest, WindowsMenuListsWindows) {
  auto menu = std::make_unique<Menu>("");
  auto holder = std::make_unique<MenuItem>("Window", "", "");
  holder->set_submenu(std::make_unique<Menu>("Window"));
  // Taken before the holder is moved into the main menu. The move passes on ownership and leaves
  // the Menu object where it is, so the pointer stays valid while app_ owns the menu.
  Menu* windows = holder->submenu();
  windows->AddItem(std::make_unique<MenuItem>("Minimize", "performMiniaturize:", "m"));
  menu->AddItem(std::move(holder));
  app_.SetMainMenu(std::move(menu));
  app_.set_windows_menu(windows);

  auto a = NewWindow("First");
  auto b = NewWindow("Second");
  a->MakeKeyAndOrderFront();
  b->MakeKeyAndOrderFront();
  // Four entries are "Minimize", a separator, "First" and "Second". The assertion stops the test
  // here, since the lines below index up to 3.
  ASSERT_EQ(windows->size(), 4u);
  EXPECT_TRUE(windows->item(1)->is_separator());
  EXPECT_EQ(windows->item(2)->title(), "First");
  // The check mark belongs to "Second", which was made key last.
  EXPECT_EQ(windows->item(3)->state(), ControlState::kOn);
  EXPECT_GT(desktop_.main_menu_changes(), 0);
  // The item is passed as the sender of its own action, which is how the application knows which
  // window to bring forward.
  EXPECT_TRUE(app_.SendAction(windows->item(2)->action(), windows->item(2)));
  EXPECT_EQ(app_.key_window(), a.get());
  b.reset();
  // Destroying a window removes its entry: "Minimize", the separator and "First" remain.
  EXPECT_EQ(windows->size(), 3u);
}

// Takes three alerts through the fake desktop, which numbers them in order of appearance: 0 is
// answered by script, 1 is aborted by a timer, and 2 runs as a sheet.
TEST_F(ApplicationTest, AlertScriptsAnswerAbortAndSheet) {
  // A scripted answer arrives inside the modal run.
  desktop_.ScriptAlertAnswer(kAlertSecondButtonReturn, "typed");
  Alert alert;
  alert.message_text = "Open a Universal Link";
  alert.AddButton("Open");
  alert.AddButton("Later");
  alert.accessory_text_field = AlertTextField{};
  // The second button is "Later", the second one added, so return codes follow the order of the
  // AddButton calls.
  EXPECT_EQ(alert.RunModal(), kAlertSecondButtonReturn);
  EXPECT_EQ(alert.field_text(), "typed");
  ASSERT_EQ(desktop_.alerts().size(), 1u);
  EXPECT_THAT(desktop_.alerts()[0].buttons, ElementsAre("Open", "Later"));
  EXPECT_FALSE(desktop_.alerts()[0].open);

  // Unanswered, a modal-panel timer aborts it; default-mode timers wait.
  bool default_fired = false;
  // Due at 10, well before the abort at 540, yet it must not fire during the modal run, which
  // serves modal-panel timers only.
  auto waiting = platform_.main_loop()->ScheduleTimer(
      10, false, TimerMode::kDefault, [&] { default_fired = true; });
  auto abort = platform_.main_loop()->ScheduleTimer(
      540, false, TimerMode::kModalPanel, [&] { app_.AbortModal(); });
  Alert unanswered;
  EXPECT_EQ(unanswered.RunModal(), kModalResponseAbort);
  EXPECT_FALSE(default_fired);
  EXPECT_FALSE(desktop_.alerts()[1].open);
  // No button was added to this alert, so it shows a single "OK".
  EXPECT_THAT(desktop_.alerts()[1].buttons, ElementsAre("OK"));

  // As a sheet the caller goes on; the completion gets the answer.
  auto window = NewWindow();
  window->MakeKeyAndOrderFront();
  Alert sheet;
  int answer = 0;
  sheet.BeginSheetModal(window.get(), [&](int response) { answer = response; });
  EXPECT_EQ(desktop_.alerts()[2].sheet_window, window->window_number());
  // The answer is given after BeginSheetModal has returned, and the completion runs inside this
  // call, so `answer` is set by the next line.
  EXPECT_TRUE(desktop_.AnswerAlert(2, kAlertFirstButtonReturn));
  EXPECT_EQ(answer, kAlertFirstButtonReturn);
  EXPECT_FALSE(desktop_.AnswerAlert(2, kAlertFirstButtonReturn));  // once
  // Lets remaining work run while the locals captured by reference above still exist.
  platform_.RunUntilIdle();
}

// Covers both ways to run a file panel: a modal run answered by script, and a sheet answered later
// by index.
TEST_F(ApplicationTest, FilePanels) {
  desktop_.ScriptPanelAnswer(kModalResponseOK, {"/tmp/a.pdf"});
  auto open = FilePanel::OpenPanel();
  // The request is filled in before the panel runs, and the desktop receives it as it stands at
  // that moment.
  open->request().allowed_types = {"pdf", "public.plain-text"};
  EXPECT_EQ(open->RunModal(), kModalResponseOK);
  EXPECT_THAT(open->paths(), ElementsAre("/tmp/a.pdf"));

  auto window = NewWindow();
  auto save = FilePanel::SavePanel();
  save->request().name_field = "Report.pdf";
  int response = -1;
  save->BeginSheetModal(window.get(), [&](int r) { response = r; });
  EXPECT_EQ(desktop_.panels()[1].request.name_field, "Report.pdf");
  desktop_.AnswerPanel(1, kModalResponseCancel, {"/ignored"});
  EXPECT_EQ(response, kModalResponseCancel);
  // A cancelled panel reports no paths, even though the answer came with one.
  EXPECT_THAT(save->paths(), IsEmpty());
  platform_.RunUntilIdle();
}

class Activations : public NotificationCenterDelegate {
 public:
  bool ShouldPresentNotification(const UserNotification&) override { return present; }
  void DidActivateNotification(const UserNotification& n) override {
    // Keeps a copy, so the checks still hold after the center drops the notification from its
    // delivered list.
    activated.push_back(n);
  }
  bool present = true;
  std::vector<UserNotification> activated;
};

// Uses the shared notification center and follows notifications from delivery through a reply to
// removal, then the cases where the delegate or the desktop turns one down.
TEST_F(ApplicationTest, NotificationsDeliverRemoveAndActivate) {
  NotificationCenter* center = NotificationCenter::Default();
  Activations delegate;
  center->set_delegate(&delegate);
  UserNotification n;
  n.title = "Ann";
  n.user_info["object_id"] = std::string("AAAAAAAAAAA");
  ASSERT_TRUE(center->Deliver(n));
  // The same object is delivered twice with no identifier set. Each delivery gets its own, so one
  // can be removed without the other.
  ASSERT_TRUE(center->Deliver(n));
  ASSERT_EQ(center->delivered().size(), 2u);
  const std::string first = center->delivered()[0].identifier;
  EXPECT_NE(first, center->delivered()[1].identifier);

  // Plays the desktop reporting a reply. The identifier alone leads back to the notification,
  // whose user_info reaches the delegate together with the reply text.
  center->PeerDidActivate(first, NotificationActivationType::kReplied, "hi");
  ASSERT_EQ(delegate.activated.size(), 1u);
  EXPECT_EQ(delegate.activated[0].response, "hi");
  EXPECT_EQ(*UserInfoString(delegate.activated[0].user_info, "object_id"), "AAAAAAAAAAA");

  // Removal by the program also withdraws the notification from the desktop, while a close
  // reported by the desktop only has to clear the delivered list.
  center->RemoveDelivered(first);
  EXPECT_THAT(desktop_.notifications()->withdrawn(), ElementsAre(first));
  EXPECT_EQ(center->delivered().size(), 1u);
  center->PeerDidClose(center->delivered()[0].identifier);  // the user dismissed it
  EXPECT_THAT(center->delivered(), IsEmpty());

  // While active, the delegate decides; refused ones are still delivered.
  app_.Activate(true);
  delegate.present = false;
  // Remembers the count, since notifications from earlier in this test were already shown. An
  // unchanged count proves that the new one was not displayed.
  const size_t shown = desktop_.notifications()->shown().size();
  ASSERT_TRUE(center->Deliver(n));
  EXPECT_EQ(desktop_.notifications()->shown().size(), shown);
  EXPECT_EQ(center->delivered().size(), 1u);
  desktop_.notifications()->set_refuse(true);
  // The delegate has to agree again, otherwise the notification would not get as far as the
  // desktop that now refuses it.
  delegate.present = true;
  EXPECT_FALSE(center->Deliver(n));
  center->set_delegate(nullptr);

  app_.SetBadgeLabel("12");
  // An empty label means no badge and reaches the desktop as no value, not as empty text.
  app_.SetBadgeLabel("");
  EXPECT_THAT(desktop_.badge_labels(), ElementsAre(std::optional<std::string>("12"),
                                                   std::nullopt));
}

// Writes each kind of incoming request to one log, so a test can check what arrived and in which
// order relative to launching.
class Incoming : public ApplicationDelegate {
 public:
  void ApplicationOpenUrls(const std::vector<std::string>& urls) override {
    for (const auto& url : urls) log.push_back("url " + url);
  }
  void ApplicationOpenFiles(const std::vector<std::string>& paths) override {
    for (const auto& path : paths) log.push_back("file " + path);
  }
  void ApplicationDidFinishLaunching() override { log.push_back("launched"); }
  bool ApplicationShouldHandleReopen(bool visible) override {
    log.push_back(visible ? "reopen visible" : "reopen");
    return true;
  }
  bool ApplicationWillContinueUserActivity(const std::string&) override { return true; }
  bool ApplicationContinueUserActivity(const UserActivity& a) override {
    log.push_back("activity " + a.activity_type + " " + a.title);
    return true;
  }
  std::vector<std::string> log;
};

// Every normal way to quit asks the delegate, tells it before the loop ends,
// and ends the loop; a delegate that cancels keeps the program running.
TEST_F(ApplicationTest, EveryWayToQuitTellsTheDelegateThenEndsTheLoop) {
  class QuitRecorder : public ApplicationDelegate {
   public:
    // Counts the question separately from the notice in ApplicationWillTerminate, because a
    // cancelled quit asks without telling.
    TerminateReply ApplicationShouldTerminate() override {
      ++asked;
      return reply;
    }
    void ApplicationWillTerminate() override { ++told; }
    TerminateReply reply = TerminateReply::kNow;
    int asked = 0;
    int told = 0;
  };
  struct Case {
    const char* name;
    std::function<void(Application*)> quit;
  };
  const Case kCases[] = {
      {"menu Quit", [](Application* app) { app->SendAction("terminate:", nullptr); }},
      // What SIGTERM and SIGINT call.
      {"signal", [](Application* app) { app->Terminate(); }},
      {"session end", [](Application* app) { app->PeerSessionWillEnd(); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    QuitRecorder delegate;
    app_.SetDelegate(&delegate);
    delegate.reply = TerminateReply::kCancel;
    // The loop is not running yet, so a cancelled quit can be checked directly: asked once,
    // nothing told.
    c.quit(&app_);
    EXPECT_EQ(delegate.asked, 1);
    EXPECT_EQ(delegate.told, 0);

    delegate.reply = TerminateReply::kNow;
    // Posted rather than called, so that the quit happens inside the running loop. The references
    // stay valid because Run returns within this iteration.
    platform_.main_loop()->Post([&] { c.quit(&app_); });
    // Returns only once the loop was told to end.
    app_.Run();
    // Two questions in all, one from the cancelled attempt and one from this one, but a single
    // notice.
    EXPECT_EQ(delegate.asked, 2);
    EXPECT_EQ(delegate.told, 1);
    EXPECT_FALSE(app_.is_running());
    app_.SetDelegate(nullptr);
  }
}

// A quit asked while launching, before the loop runs (a launch alert's
// "Quit"), ends the program as soon as launching is done; the delegate is
// told once.
TEST_F(ApplicationTest, AQuitWhileLaunchingEndsTheProgramAfterLaunching) {
  class QuitsWhileLaunching : public ApplicationDelegate {
   public:
    void ApplicationDidFinishLaunching() override { Application::Shared()->Terminate(); }
    void ApplicationWillTerminate() override { ++told; }
    int told = 0;
  };
  QuitsWhileLaunching delegate;
  app_.SetDelegate(&delegate);
  bool ran_on = false;
  // A fallback that ends the loop if the quit was lost, so a failure shows up as `ran_on` being
  // true instead of a test that hangs.
  platform_.main_loop()->PostDelayed(60, [this, &ran_on] {
    ran_on = true;
    platform_.main_loop()->Quit();
  });
  app_.Run();
  EXPECT_FALSE(ran_on);
  EXPECT_EQ(delegate.told, 1);
  EXPECT_FALSE(app_.is_running());
  app_.SetDelegate(nullptr);
}

// Requests that arrive before launching ends are held back, and malformed ones are dropped one by
// one without losing the valid ones beside them.
TEST_F(ApplicationTest, IncomingWaitsForLaunchAndIsChecked) {
  Incoming delegate;
  app_.SetDelegate(&delegate);
  app_.HandleIncoming({IncomingKind::kOpenUrls, {"drux://AAAAAAAAAAA", "not a url"}});
  EXPECT_THAT(delegate.log, IsEmpty());
  app_.FinishLaunching();
  // The held URL is delivered during FinishLaunching, ahead of "launched". "not a url" leaves no
  // trace.
  EXPECT_THAT(delegate.log, ElementsAre("url drux://AAAAAAAAAAA", "launched"));

  delegate.log.clear();
  // Only absolute paths get through, so "relative/file" is dropped from the pair.
  app_.HandleIncoming({IncomingKind::kOpenFiles, {"relative/file", "/abs/file"}});
  app_.HandleIncoming({IncomingKind::kReopen, {}});
  // The arguments are type, title and page URL. An empty URL is accepted, but one that does not
  // parse rejects the whole activity, so the next request logs nothing.
  app_.HandleIncoming({IncomingKind::kActivity, {"org.drux.thread", "AAAAAAAAAAA", ""}});
  app_.HandleIncoming({IncomingKind::kActivity, {"t", "x", "bad url"}});
  EXPECT_THAT(delegate.log, ElementsAre("file /abs/file", "reopen",
                                        "activity org.drux.thread AAAAAAAAAAA"));
  EXPECT_TRUE(app_.is_active());

  // A waiting sign-in takes the callback URLs of its scheme.
  std::optional<std::string> callback;
  const int id = app_.AddUrlInterceptor(
      "drux-authentication-session-login", [&](const Url& url) { callback = url.spec(); });
  delegate.log.clear();
  // The scheme arrives in mixed case and still matches the lower-case one registered above. The
  // interceptor consumes the URL, so the delegate's log stays empty.
  app_.HandleIncoming(
      {IncomingKind::kOpenUrls, {"DRUX-Authentication-Session-Login://done?x=1"}});
  EXPECT_THAT(delegate.log, IsEmpty());
  ASSERT_TRUE(callback);
  app_.RemoveUrlInterceptor(id);
  app_.SetDelegate(nullptr);
}

// Plays every part at once: the responder found in the chain, the controller of the panel, its
// data source and the single item it shows.
class Controller : public Responder, public PreviewPanelController,
                   public PreviewPanelDataSource, public PreviewItem {
 public:
  bool AcceptsPreviewPanelControl(PreviewPanel*) override { return true; }
  void BeginPreviewPanelControl(PreviewPanel* panel) override {
    // Set when control begins and cleared when it ends, so the panel holds no pointer to this
    // object outside that span.
    panel->set_data_source(this);
    log.push_back("begin");
  }
  void EndPreviewPanelControl(PreviewPanel* panel) override {
    panel->set_data_source(nullptr);
    log.push_back("end");
  }
  int NumberOfPreviewItems(PreviewPanel*) override { return 1; }
  PreviewItem* PreviewItemAt(PreviewPanel*, int) override { return this; }
  std::optional<std::string> PreviewItemPath() const override { return "/tmp/a.png"; }
  std::string PreviewItemTitle() const override { return "a.png"; }
  std::vector<std::string> log;
};

// The panel is shared and is not told about the controller. It has to find it through the
// responder chain of the key window, so the window is made key first.
TEST_F(ApplicationTest, PreviewPanelFindsItsControllerInTheChain) {
  Controller controller;
  auto window = NewWindow();
  window->SetWindowController(&controller);
  window->MakeKeyAndOrderFront();
  PreviewPanel* panel = PreviewPanel::Shared();
  panel->MakeKeyAndOrderFront();
  EXPECT_TRUE(desktop_.preview_visible());
  ASSERT_NE(panel->current_item(), nullptr);
  EXPECT_EQ(panel->current_item()->PreviewItemTitle(), "a.png");
  panel->OrderOut();
  // Control is handed over once and given back once for a single showing of the panel.
  EXPECT_THAT(controller.log, ElementsAre("begin", "end"));
  EXPECT_EQ(panel->data_source(), nullptr);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

// Runs three sessions to their three ends: a callback URL, a cancel and a browser that does not
// open. Launching is finished first, because incoming URLs are held back until then.
TEST_F(ApplicationTest, AuthSessionTakesItsCallbackFromIncomingUrls) {
  app_.FinishLaunching();
  struct Outcome {
    std::optional<std::string> url;
    std::string error;
    int calls = 0;
  };
  // Builds a completion that writes into the given outcome. Each outcome is declared before its
  // session, so it outlives the callback pointing to it.
  auto record = [](Outcome* outcome) {
    return [outcome](std::optional<std::string> url, std::string error) {
      outcome->url = std::move(url);
      outcome->error = std::move(error);
      ++outcome->calls;
    };
  };

  Outcome done;
  AuthSession session("https://drux.example/login", "drux-authentication-session-login",
                      /*ephemeral=*/true, record(&done));
  ASSERT_TRUE(session.Start());
  EXPECT_THAT(desktop_.services()->opened_urls(), ElementsAre("https://drux.example/login"));
  // Arrives the way any incoming URL does. The session's interceptor picks it out by scheme and
  // finishes before HandleIncoming returns.
  app_.HandleIncoming({IncomingKind::kOpenUrls,
                       {"drux-authentication-session-login://done?token=t"}});
  ASSERT_EQ(done.calls, 1);
  EXPECT_EQ(done.url, "drux-authentication-session-login://done?token=t");
  session.Cancel();  // finished already: nothing more
  EXPECT_EQ(done.calls, 1);

  Outcome cancelled;
  AuthSession waiting("https://drux.example/login", "drux-authentication-session-login",
                      false, record(&cancelled));
  waiting.Start();
  waiting.Cancel();
  EXPECT_EQ(cancelled.error, "cancelled");
  EXPECT_FALSE(cancelled.url);

  Outcome no_browser;
  // Applies to sessions started from here on. The failure is reported twice, by the result of
  // Start and by one call of the completion with an error text.
  desktop_.services()->set_open_url_result(false);
  AuthSession failing("https://drux.example/login", "drux-authentication-session-login",
                      false, record(&no_browser));
  EXPECT_FALSE(failing.Start());
  EXPECT_EQ(no_browser.calls, 1);
  EXPECT_FALSE(no_browser.error.empty());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform
