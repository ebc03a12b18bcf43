/*
 * Drives the dialogs from the page's side: a test announces a dialog over the bridge, opens a
 * window as the page would, and then checks the sheet, its cookie store, the request routing and
 * the log on fake platform objects. OpenDialog performs the announcement and the opening in the
 * order the manager needs. Closing a dialog takes effect at once for the list of open dialogs,
 * while its window is destroyed on a later turn of the loop, which Drain runs. Tests that loop
 * over cases open a fresh main window for each.
 */
#include "desktop/mac/Desktop/PageWindows/web_dialog_manager.h"

#include <string>
#include <vector>

#include "cocoa/Core/js_bridge_message_handler.h"
#include "desktop/mac/Desktop/PageWindows/testing/page_windows_fixture.h"
#include "desktop/mac/Desktop/PageWindows/web_dialog_sheet_window.h"
#include "desktop/mac/Desktop/WebView/content_web_view_routing.h"
#include "gtest/gtest.h"
#include "platform/event.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using proto::bridge::FromJs;
using syncer::LogLevel;
using syncer::testing::ScopedLogCapture;

// An address that passes the manager's check for the account, so a dialog announced with it opens;
// the refused addresses below are variations on its host and scheme.
constexpr char kDialogUrl[] = "https://drux.example/-/settings/integrations";

// A size left out is not set in the message at all, so has_width and has_height are false and the
// manager's defaults apply.
FromJs OpenWebDialog(const std::string& url, std::optional<int> width = std::nullopt,
                     std::optional<int> height = std::nullopt) {
  FromJs message;
  message.set_op(FromJs::OPEN_WEB_DIALOG);
  message.mutable_open_web_dialog()->set_url(url);
  if (width) message.mutable_open_web_dialog()->set_width(*width);
  if (height) message.mutable_open_web_dialog()->set_height(*height);
  return message;
}

platform::Event EscapeKey(int window_number) {
  return platform::Event::KeyEvent(platform::EventType::kKeyDown, {}, 0, 0, window_number,
                                   "\x1b", "\x1b", false, 53);
}

// The fixture switches routing on in SetUp. An open dialog holds it off, so a false here means
// that some dialog still has its hold.
bool RoutingOn() { return ContentWebViewRouting::UseNSURLProtocolForHTTPRequests(); }

// Adds to the page windows' fixture the steps that the dialog tests share, and access to the two
// kinds of cookie store: the shared one and the dialog's own.
class WebDialogTest : public page_windows_testing::PageWindowsFixture {
 protected:
  WebDialogManager* Manager(ContentView* view) {
    return PageWindowsOf(view)->web_dialog_manager();
  }
  // The dialog the page of `view` opens on `url` after announcing it.
  WebDialogSheetWindow* OpenDialog(ContentView* view, const FromJs& announcement,
                                   const std::string& url = kDialogUrl) {
    Request(view, announcement);
    // The opening returns null with or without a dialog, so the count of open dialogs before and
    // after is what tells the two apart. New dialogs are appended, which makes the last one the
    // one just opened.
    const size_t before = Manager(view)->open_dialogs().size();
    // The engine opens no window: the dialog loads the request itself.
    EXPECT_EQ(OpenPageWindow(view, url), nullptr);
    const auto open = Manager(view)->open_dialogs();
    return open.size() == before ? nullptr : open.back();
  }
  const std::vector<platform::Cookie>& SharedCookies() {
    return context_.fake_cookie_store()->cookies();
  }
  static const std::vector<platform::Cookie>& DialogCookies(WebDialogSheetWindow* dialog) {
    // The cast holds because the views under test are fakes, whose stores are fake as well.
    return static_cast<platform::FakeCookieStore*>(dialog->web_view()->view()->cookie_store())
        ->cookies();
  }
  // Runs the work that was posted to the loop, such as the release of a closed dialog's window.
  void Drain() { platform_.Settle(); }
};

TEST_F(WebDialogTest, OpensAsASheetWithTheDefaultOrGivenGeometry) {
  struct Case {
    std::optional<int> width, height;
    platform::Size content;
    platform::Rect web_view;
  };
  // The web view keeps 20 points free at the left, right and top and 54 at the bottom, where the
  // Cancel button sits. For 600 × 800 that gives 600 − 40 = 560 by 800 − 54 − 20 = 726, and for
  // 400 × 300 it gives 360 by 226.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {600, 800}, platform::MakeRect(20, 54, 560, 726)},
      {400, 300, {400, 300}, platform::MakeRect(20, 54, 360, 226)},
  };
  for (const Case& c : cases) {
    ContentView* view = OpenMainWindow();
    WebDialogSheetWindow* dialog = OpenDialog(view, OpenWebDialog(kDialogUrl, c.width, c.height));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->content_rect().size, c.content);
    EXPECT_EQ(dialog->web_view_frame(), c.web_view);
    EXPECT_EQ(dialog->cancel_button_frame(), platform::MakeRect(16, 10, 80, 34));
    EXPECT_EQ(WindowOf(view)->attached_sheet(), dialog);
    EXPECT_FALSE(Manager(view)->HasPendingWebDialog());
    // Nothing pending: the next window the page opens is no dialog.
    EXPECT_EQ(OpenPageWindow(view, kDialogUrl), nullptr);
    dialog->CancelOperation();
  }
}

// The account's session lives in the dialog's own store: no other view,
// of this window or another account's, sends it while the dialog is open.
TEST_F(WebDialogTest, TheSessionCookieLivesOnlyInTheDialogsOwnStore) {
  ContentView* view = OpenMainWindow();
  // The opened URL differs from the announced one by its query, so the check on loads below can
  // tell which of the two the dialog fetched.
  WebDialogSheetWindow* dialog = OpenDialog(view, OpenWebDialog(kDialogUrl),
                                            std::string(kDialogUrl) + "?step=1");
  ASSERT_NE(dialog, nullptr);
  Drain();
  EXPECT_TRUE(SharedCookies().empty());
  EXPECT_NE(dialog->web_view()->view()->cookie_store(), context_.fake_cookie_store());
  // The main page's view does use the shared store, so the empty shared store above shows that the
  // main page has no session cookie either.
  EXPECT_EQ(FakeView(view)->cookie_store(), context_.fake_cookie_store());
  ASSERT_EQ(DialogCookies(dialog).size(), 1u);
  const platform::Cookie& cookie = DialogCookies(dialog)[0];
  EXPECT_EQ(cookie.name, "_api_session");
  EXPECT_EQ(cookie.value, kToken);
  EXPECT_EQ(cookie.domain, "drux.example");
  EXPECT_TRUE(cookie.secure);
  EXPECT_TRUE(cookie.http_only);
  // It loads the window's request, in place of the engine.
  const auto& loads = static_cast<platform::FakeWebView*>(dialog->web_view()->view())->loads();
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].url, std::string(kDialogUrl) + "?step=1");
  dialog->CancelOperation();
}

TEST_F(WebDialogTest, EmptyUrlOrSignedOutAccountOpensADialogWithoutCookie) {
  struct Case {
    const char* user_id;
    std::string url;
  };
  // Two separate reasons for having no cookie: the first account is signed in but announces no
  // URL, the second announces a good URL but was never signed in by the fixture. In both cases the
  // dialog still opens.
  const Case cases[] = {{kUserA, ""}, {kUserB, kDialogUrl}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user_id);
    ContentView* view = OpenMainWindow(c.user_id);
    WebDialogSheetWindow* dialog = OpenDialog(view, OpenWebDialog(c.url));
    ASSERT_NE(dialog, nullptr);
    Drain();
    EXPECT_TRUE(SharedCookies().empty());
    EXPECT_TRUE(DialogCookies(dialog).empty());
    dialog->CancelOperation();
  }
}

TEST_F(WebDialogTest, AForeignDialogUrlIsRefusedWithNoCookieAnywhere) {
  // Each address misses in its own way: another host, a host that merely begins with the right
  // name, the right host over plain http, and the right host with a user name in front.
  for (const std::string url :
       {"https://evil.example/phish", "https://drux.example.evil.net/", "http://drux.example/",
        "https://user@drux.example/"}) {
    SCOPED_TRACE(url);
    ContentView* view = OpenMainWindow();
    // The capture is made anew for each address, so a line logged for an earlier one cannot
    // satisfy the check.
    ScopedLogCapture log;
    const int id = Request(view, OpenWebDialog(url));
    const auto answers = TakeAnswers(view);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].request_id, id);
    EXPECT_TRUE(answers[0].response.open_web_dialog().dismissed());
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Refused a web dialog"));
    // The error names the account but must not repeat the refused URL at any level.
    EXPECT_FALSE(log.ContainsAnywhere(url));
    EXPECT_FALSE(Manager(view)->HasPendingWebDialog());
    // Opening the window after the refusal yields no dialog, since nothing was left pending.
    EXPECT_EQ(OpenPageWindow(view, url), nullptr);
    Drain();
    EXPECT_TRUE(SharedCookies().empty());
    // With no dialog made, nothing took a hold on the routing.
    EXPECT_TRUE(RoutingOn());
  }
}

TEST_F(WebDialogTest, OnlyTheDoneUrlEndsTheDialog) {
  struct Case {
    std::string url;
    platform::NavigationPolicy policy;
    bool closes;
  };
  // Scheme and host must both match: the third address has only the right scheme, the fourth only
  // the right host. A path or query after the host does not matter, as the second shows.
  const Case cases[] = {
      {"drux-web-dialog://done", platform::NavigationPolicy::kCancel, true},
      {"drux-web-dialog://done/?ok=1", platform::NavigationPolicy::kCancel, true},
      {"drux-web-dialog://other", platform::NavigationPolicy::kAllow, false},
      {"https://done/", platform::NavigationPolicy::kAllow, false},
      {"https://drux.example/-/next", platform::NavigationPolicy::kAllow, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ContentView* view = OpenMainWindow();
    WebDialogSheetWindow* dialog = OpenDialog(view, OpenWebDialog(kDialogUrl));
    ASSERT_NE(dialog, nullptr);
    platform::NavigationAction action;
    action.request.url = c.url;
    auto* page = static_cast<platform::FakeWebView*>(dialog->web_view()->view());
    EXPECT_EQ(page->SimulateNavigationAction(action), c.policy);
    // Checked before Drain, because the dialog must leave the list and the parent must lose its
    // sheet during the navigation decision itself.
    EXPECT_EQ(Manager(view)->open_dialogs().empty(), c.closes);
    EXPECT_EQ(WindowOf(view)->attached_sheet() == nullptr, c.closes);
    // Dialogs that the navigation left open are closed here, so that none carries its sheet or
    // routing hold into the next case.
    if (!c.closes) dialog->CancelOperation();
    Drain();
  }
}

// Each way out starts from the same state, one cookie in the dialog's store and routing held off,
// and must end in the same one, which the checks after the switch share.
TEST_F(WebDialogTest, EveryWayOutDeletesTheCookieAndReleasesTheRoutingHold) {
  enum class Way { kEscape, kDoneUrl, kPageCloses, kCancelAction, kMainWindowCloses, kLoadError };
  for (Way way : {Way::kEscape, Way::kDoneUrl, Way::kPageCloses, Way::kCancelAction,
                  Way::kMainWindowCloses, Way::kLoadError}) {
    SCOPED_TRACE(static_cast<int>(way));
    ContentView* view = OpenMainWindow();
    WebDialogSheetWindow* dialog = OpenDialog(view, OpenWebDialog(kDialogUrl));
    ASSERT_NE(dialog, nullptr);
    Drain();
    ASSERT_EQ(DialogCookies(dialog).size(), 1u);
    EXPECT_FALSE(RoutingOn());
    auto* page = static_cast<platform::FakeWebView*>(dialog->web_view()->view());
    switch (way) {
      case Way::kEscape:
        // The return value matters too: Escape has to count as handled by the dialog.
        EXPECT_TRUE(dialog->PerformKeyEquivalent(EscapeKey(dialog->window_number())));
        break;
      case Way::kDoneUrl: {
        platform::NavigationAction action;
        action.request.url = "drux-web-dialog://done";
        page->SimulateNavigationAction(action);
        break;
      }
      case Way::kPageCloses:
        page->delegate()->WebViewDidClose(page);
        break;
      case Way::kCancelAction:
        ASSERT_TRUE(dialog->RespondsToAction(WebDialogSheetWindow::kCancelAction));
        dialog->PerformAction(WebDialogSheetWindow::kCancelAction, nullptr);
        break;
      case Way::kMainWindowCloses:
        // The closing is reported to the content view, not to the dialog, so this covers the path
        // from the main window down to its sheets.
        view->WindowWillClose();
        break;
      case Way::kLoadError: {
        // Alerts pile up on the fake desktop, so the size before the failure is the index of the
        // alert that the failure adds.
        const size_t alert = desktop_.alerts().size();
        page->SimulateFail({"WebKitNetworkError", 404, "Not found"});
        ASSERT_EQ(desktop_.alerts().size(), alert + 1);
        EXPECT_EQ(desktop_.alerts()[alert].message_text, "Load Error");
        EXPECT_EQ(desktop_.alerts()[alert].informative_text, "Not found");
        EXPECT_EQ(desktop_.alerts()[alert].buttons, std::vector<std::string>{"Close"});
        // A failed load does not close the dialog by itself; it stays until the alert is answered.
        EXPECT_FALSE(dialog->closed());
        ASSERT_TRUE(desktop_.AnswerAlert(alert, 1000));
        break;
      }
    }
    // The window's release is posted to the loop, so the loop has to run before the final state is
    // read.
    Drain();
    EXPECT_TRUE(SharedCookies().empty());
    EXPECT_TRUE(RoutingOn());
    EXPECT_EQ(WindowOf(view)->attached_sheet(), nullptr);
    EXPECT_TRUE(Manager(view)->open_dialogs().empty());
  }
}

TEST_F(WebDialogTest, CancelledLoadsShowNoAlert) {
  ContentView* view = OpenMainWindow();
  WebDialogSheetWindow* dialog = OpenDialog(view, OpenWebDialog(kDialogUrl));
  ASSERT_NE(dialog, nullptr);
  auto* page = static_cast<platform::FakeWebView*>(dialog->web_view()->view());
  const size_t alerts = desktop_.alerts().size();
  // Both failures stand for a cancelled load, in two error domains. The second domain is also that
  // of the load error that does raise an alert above, so the domain alone cannot decide.
  page->SimulateFail({"NSURLErrorDomain", -999, "cancelled"});
  page->SimulateFail({"WebKitNetworkError", 302, "cancelled"});
  EXPECT_EQ(desktop_.alerts().size(), alerts);
  EXPECT_FALSE(dialog->closed());
  dialog->CancelOperation();
}

// Holds add up across main windows: closing the first dialog must not turn routing on under the
// second.
TEST_F(WebDialogTest, TwoDialogsInTwoWindowsKeepRoutingOffUntilBothClose) {
  ContentView* first = OpenMainWindow();
  ContentView* second = OpenMainWindow();
  WebDialogSheetWindow* one = OpenDialog(first, OpenWebDialog(kDialogUrl));
  WebDialogSheetWindow* two = OpenDialog(second, OpenWebDialog(kDialogUrl));
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_FALSE(RoutingOn());
  one->CancelOperation();
  EXPECT_FALSE(RoutingOn());
  two->CancelOperation();
  // There is no Drain before this check: the hold ends when the dialog closes, not when its window
  // is destroyed later.
  EXPECT_TRUE(RoutingOn());
}

TEST_F(WebDialogTest, DialogPagesNeverReachTheBridge) {
  ContentView* view = OpenMainWindow();
  WebDialogSheetWindow* dialog = OpenDialog(view, OpenWebDialog(kDialogUrl));
  ASSERT_NE(dialog, nullptr);
  platform::WebView* page = dialog->web_view()->view();
  const auto& controller = page->configuration().user_content_controller;
  // The dialog has a script controller of its own. Sharing the main page's would give the dialog's
  // pages the handlers registered there.
  EXPECT_NE(controller, FakeView(view)->configuration().user_content_controller);
  EXPECT_FALSE(controller->HasScriptMessageHandler(JsBridgeMessageHandler::kHandleBinaryMessage));
  EXPECT_FALSE(controller->HasScriptMessageHandler(JsBridgeMessageHandler::kJsInitialized));
  // The main page keeps its own.
  EXPECT_TRUE(FakeView(view)->configuration().user_content_controller->HasScriptMessageHandler(
      JsBridgeMessageHandler::kHandleBinaryMessage));
  dialog->CancelOperation();
}

// A dialog page saves no file, not even one of the service's that the main
// page could save.
TEST_F(WebDialogTest, DialogPagesSaveNothing) {
  ContentView* view = OpenMainWindow();
  WebDialogSheetWindow* dialog = OpenDialog(view, OpenWebDialog(kDialogUrl));
  ASSERT_NE(dialog, nullptr);
  auto* page = static_cast<platform::FakeWebView*>(dialog->web_view()->view());
  syncer::testing::ScopedLogCapture log;
  // The address carries a query, so the test also shows that the logged refusal stops at the path
  // and leaves the query out.
  page->SimulateDownload("https://drux.example/files/a.zip?s=secret");
  Drain();
  EXPECT_TRUE(shell_.downloads.empty());
  EXPECT_TRUE(log.Contains(syncer::LogLevel::WARN,
                           "Web dialog: refused a download from https://drux.example/files/a.zip"));
  EXPECT_FALSE(log.ContainsAnywhere("secret"));
  dialog->CancelOperation();
}

TEST_F(WebDialogTest, AWindowShowingASheetRefusesAnotherInsteadOfFailing) {
  ContentView* view = OpenMainWindow();
  WebDialogSheetWindow* first = OpenDialog(view, OpenWebDialog(kDialogUrl));
  ASSERT_NE(first, nullptr);
  // A second dialog over the same window.
  EXPECT_EQ(OpenDialog(view, OpenWebDialog(kDialogUrl)), nullptr);
  // The refused dialog used up its announcement without touching the first one, which is still the
  // only dialog open.
  EXPECT_EQ(Manager(view)->open_dialogs().size(), 1u);
  EXPECT_FALSE(Manager(view)->HasPendingWebDialog());
  // A hybrid sheet over it.
  FromJs open;
  // Opening creates the hybrid window and showing puts up its sheet. These are separate messages,
  // and only the second meets the sheet already there.
  open.set_op(FromJs::HYBRID_WINDOW_OPEN);
  open.mutable_hybrid_window_open()->set_window_id(3);
  open.mutable_hybrid_window_open()->set_type(FromJs::HybridWindowOpen::MODAL_DIALOG);
  Request(view, open);
  FromJs show;
  show.set_op(FromJs::HYBRID_WINDOW_SHOW);
  show.mutable_hybrid_window_show()->set_window_id(3);
  PostFromPage(view, show);
  EXPECT_EQ(WindowOf(view)->attached_sheet(), first);

  // Once the dialog is gone the hybrid sheet shows, and a dialog waits.
  first->CancelOperation();
  // The same show message is posted again without a new open: the refused show left the hybrid
  // window in place, ready to be shown later.
  PostFromPage(view, show);
  ASSERT_NE(WindowOf(view)->attached_sheet(), nullptr);
  EXPECT_EQ(OpenDialog(view, OpenWebDialog(kDialogUrl)), nullptr);
  // The dialog was turned down before its view was made, so it took no routing hold and left no
  // cookie.
  EXPECT_TRUE(RoutingOn());
  Drain();
  EXPECT_TRUE(SharedCookies().empty());
}

// With content of 800 × 600 at (100, 200) and a 400 × 300 dialog, x is 100 + (800 − 400) / 2 = 300
// and y is 200 + 600 − 300 = 500, so the top edges meet at 800.
TEST_F(WebDialogTest, SheetsHangCentredFromTheTopOfTheWindow) {
  ContentView* view = OpenMainWindow();
  WebDialogSheetWindow* dialog = OpenDialog(view, OpenWebDialog(kDialogUrl, 400, 300));
  ASSERT_NE(dialog, nullptr);
  // The window's content is (100, 200, 800, 600).
  EXPECT_EQ(dialog->content_rect(), platform::MakeRect(300, 500, 400, 300));
  dialog->CancelOperation();
}

}  // namespace DRUX_UNITY_ID
}  // namespace
