// The page's requests of its window, one row each: whether it is answered
// (a responder operation) or not (a plain one), what it answers on success,
// failure and cancel, that every answer comes exactly once, and what it did.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bridge.pb.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/content_web_view_routing.h"
#include "desktop/mac/Desktop/WebView/testing/content_view_fixture.h"
#include "gtest/gtest.h"
#include "platform/alert.h"
#include "platform/fake/fake_services.h"
#include "platform/window.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"

namespace {
namespace DRUX_UNITY_ID {

using content_view_testing::ContentViewFixture;
using proto::bridge::FromJs;
using proto::bridge::FromJsResponse;

// kThread doubles as the one thread that RecordingController claims to have a window for, so rows
// choose between "found" and "not found" by passing kThread or kOtherThread. kColleague is in the
// store only after StoreColleague ran, and kStranger is never stored.
constexpr char kThread[] = "abcAAthrd01";
constexpr char kOtherThread[] = "abcAAthrd02";
constexpr char kDocument[] = "abcACdocu01";
constexpr char kStranger[] = "xyzAEuser09";
constexpr char kColleague[] = "abcAEuser07";

// Records what the page asked of its window controller.
class RecordingController : public ContentViewDelegate {
 public:
  void ContentViewDidRenderApp(ContentView* /*view*/) override { calls.push_back("rendered"); }
  void ContentViewActiveObjectIdDidChange(ContentView* view) override {
    // The id is read back from the view at the time of the call, so the record shows that the view
    // had already taken the new id when it told its delegate.
    calls.push_back("foreground " + view->active_object_id());
  }
  void ContentViewOpenWindowWithObjectId(ContentView* /*view*/, const std::string& object_id,
                                         const std::optional<std::string>& secret_path,
                                         bool in_background) override {
    // A missing secret path is written as "-", so opening kThread in the background without one is
    // recorded as "open abcAAthrd01 - background".
    calls.push_back("open " + object_id + " " + secret_path.value_or("-") +
                    (in_background ? " background" : ""));
  }
  bool ContentViewFocusExistingWindowWithObjectId(
      ContentView* /*view*/, const std::string& object_id, const std::string& thread_id,
      const std::optional<std::string>& /*secret_path*/) override {
    calls.push_back("focus " + object_id + " " + thread_id);
    // This result becomes the did_open the page is answered with, so a request for kThread expects
    // true and one for another thread false.
    return thread_id == kThread;
  }

  std::vector<std::string> calls;
};

// Leaves the operation's parameter message unset. Rows that post the result as it is therefore
// test a request with no parameters.
FromJs Message(FromJs::Op op) {
  FromJs message;
  message.set_op(op);
  return message;
}

// Going through mutable_print_document marks the submessage as present even when success is false,
// so a failure is still different from an empty FromJsResponse. ExportAnswer, DialogAnswer and
// OpenedAnswer rely on the same thing.
FromJsResponse PrintAnswer(bool success) {
  FromJsResponse response;
  response.mutable_print_document()->set_success(success);
  return response;
}

FromJsResponse ExportAnswer(bool success) {
  FromJsResponse response;
  response.mutable_export_to_file()->set_success(success);
  return response;
}

FromJsResponse DialogAnswer(int index) {
  FromJsResponse response;
  response.mutable_run_modal_dialog()->set_selected_button_index(index);
  return response;
}

FromJsResponse OpenedAnswer(bool did_open) {
  FromJsResponse response;
  response.mutable_open_object_in_existing_window()->set_did_open(did_open);
  return response;
}

// Only the arguments that are given touch import_file. With both absent the response stays wholly
// empty, which is what a cancelled import is expected to answer.
FromJsResponse ImportAnswer(std::optional<std::string> thread_id,
                            std::optional<std::string> error) {
  FromJsResponse response;
  if (thread_id) response.mutable_import_file()->set_thread_id(*thread_id);
  if (error) response.mutable_import_file()->set_error_message(*error);
  return response;
}

// Holds two signed-in accounts with one started view each. Requests are posted from view_,
// kUserA's, while other_ is there so that operations reaching beyond one account have a second
// window to act on.
class ContentViewBridgeOperationsTest : public ContentViewFixture {
 protected:
  void SetUp() override {
    ContentViewFixture::SetUp();
    SignIn({kUserA, kUserB});
    window_ = std::make_unique<platform::Window>(platform::Rect{{0, 0}, {800, 600}},
                                                 platform::kTitledWindowMask);
    view_ = OpenWindow(kUserA);
    // The window has to be attached for the rows that read its title and for the dialog row that
    // expects its alert to be a sheet.
    view_->SetWindow(window_.get());
    view_->set_delegate(&controller_);
    Start(view_);
    other_ = OpenWindow(kUserB);
    Start(other_);
    // Drops what the two views sent their pages while starting, so that the first row begins with
    // nothing pending.
    TakeCalls(view_);
    TakeCalls(other_);
  }

  void TearDown() override {
    // The view was given a plain pointer to window_, so the fixture's open windows are cleared
    // before the window is destroyed, and both go before the base class tears down the rest.
    windows_open_.clear();
    window_.reset();
    ContentViewFixture::TearDown();
  }

  // The account's own user with the multi-account id, and a colleague
  // with an address and a company, in the account's store.
  void StoreColleague() {
    syncer::User own;
    own.set_id(kUserA);
    own.set_multi_account_id("multi-1");
    syncer::User colleague;
    colleague.set_id(kColleague);
    colleague.add_emails()->set_address("colleague@example.com");
    colleague.mutable_company_data()->set_id("abcAFcomp01");
    syncer::Changes changes(syncer::Changes::Source::CLIENT);
    // Both users go in with one write. A failing ASSERT here returns from this helper only, so the
    // row that called it would still post its request.
    ASSERT_TRUE(container_->SyncerForUserId(kUserA)->database()->WriteLocalChanges(
        {&own, &colleague}, &changes));
  }

  platform::FakeSystemServices* services() { return desktop_.services(); }
  // The cast gives access to html(), which the clipboard rows read next to the plain text.
  platform::FakePasteboard* pasteboard() {
    return static_cast<platform::FakePasteboard*>(services()->general_pasteboard());
  }

  // Posts `message` as request `request_id` and returns the answers to it
  // the page got once `finish` (the outside work ending) ran.
  std::vector<FromJsResponse> Post(FromJs message, int request_id,
                                   const std::function<void()>& finish) {
    // The message is a copy, so stamping the id on it leaves the row's own message unchanged.
    message.set_request_id(request_id);
    PostFromPage(view_, message);
    // The request must reach its handler before finish runs, because finish works on what the
    // handler left behind, such as the newest entry in file_actions_.pending or the newest alert.
    platform_.RunUntilIdle();
    if (finish) finish();
    // A second run delivers the answers that finish set off, including one that was given on
    // another thread.
    platform_.RunUntilIdle();
    std::vector<FromJsResponse> answers;
    // TakeCalls hands over what the page was sent since it was last called. Calls that are not
    // answers, and answers to other requests, are left out. The result is a list and not a single
    // answer so that the caller can tell none, one and two apart.
    for (const auto& call : TakeCalls(view_)) {
      if (call.answer && call.answer->request_id == request_id) {
        answers.push_back(call.answer->response);
      }
    }
    return answers;
  }

  // Owned by the test and lent to view_ as a plain pointer, so it has to outlive the view's use of
  // it.
  std::unique_ptr<platform::Window> window_;
  RecordingController controller_;
  ContentView* view_ = nullptr;
  ContentView* other_ = nullptr;
};

// Builds a table of rows first and runs it in one loop at the end, where each row goes through
// setup, Post with its finish, the comparison of answers and check. All rows share the same view,
// controller and fakes, so state carries over and several rows depend on the one before them.
// Moving or inserting a row can change what its neighbours prove.
TEST_F(ContentViewBridgeOperationsTest, EveryOperation) {
  struct Row {
    std::string name;
    FromJs message;
    // Registered with a responder: answered exactly once.
    bool responder;
    std::function<void()> setup;
    // The outside work ends (completes, fails, is cancelled or dropped).
    std::function<void()> finish;
    // Must be set when responder is true, even if the expected answer is an empty response. For a
    // plain operation it stays nullopt, and the loop expects no answer at all.
    std::optional<FromJsResponse> answer;
    std::function<void()> check;
  };
  std::vector<Row> rows;
  // Only stores the row. Its functions run after the whole table is built, when the blocks that
  // declared the messages have ended, so they must not capture such a block's locals by reference.
  auto add = [&rows](Row row) { rows.push_back(std::move(row)); };
  auto none = [] {};

  // --- State the page reports.
  {
    // The two flags get opposite values, so mixing them up would fail the check.
    FromJs m = Message(FromJs::LOCAL_HISTORY_STATE_CHANGE);
    m.mutable_local_history_state_change()->set_can_undo(true);
    m.mutable_local_history_state_change()->set_can_redo(false);
    add({"undo state", m, false, none, none, std::nullopt, [&] {
           EXPECT_TRUE(view_->editor_can_undo());
           EXPECT_FALSE(view_->editor_can_redo());
         }});
  }
  // Nothing is checked in the row itself. It shows that the page gets no answer, and the log check
  // at the end shows that the operation has a handler.
  add({"watchdog pong", Message(FromJs::WATCHDOG_PONG), false, none, none, std::nullopt,
       none});
  // The expected response has no fields but still counts as an answer: the page must get exactly
  // one, which differs from the nullopt of a plain operation.
  add({"proxied request: routing forced on, answered at once",
       Message(FromJs::WILL_SEND_PROXIED_REQUEST), true, none, none, FromJsResponse(),
       [] { EXPECT_TRUE(ContentWebViewRouting::UseNSURLProtocolForHTTPRequests()); }});
  {
    FromJs m = Message(FromJs::SET_OPEN_MOLE_OBJECT_IDS);
    m.mutable_set_open_mole_object_ids()->add_object_ids(kThread);
    m.mutable_set_open_mole_object_ids()->add_object_ids(kThread);
    // These two bytes are not valid UTF-8 and are expected to arrive as an empty string. The three
    // ids added thus end as a set of two, "" and kThread.
    m.mutable_set_open_mole_object_ids()->add_object_ids("\xff\xfe");
    add({"moles: duplicates collapse, bad UTF-8 reads empty", m, false, none, none,
         std::nullopt, [&] {
           EXPECT_EQ(view_->mole_object_ids(), (std::set<std::string>{"", kThread}));
         }});
  }
  {
    FromJs m = Message(FromJs::SET_ACTIVE_DOCUMENT_EDITOR);
    m.mutable_set_active_document_editor()->set_document_id(kDocument);
    add({"document editor", m, false, none, none, std::nullopt,
         [&] { EXPECT_EQ(view_->active_document_editor_id(), kDocument); }});
    // Relies on the row above having set the editor to kDocument, so that nullopt here proves a
    // clearing and not just an untouched start value.
    add({"no document: editor cleared", Message(FromJs::SET_ACTIVE_DOCUMENT_EDITOR), false,
         none, none, std::nullopt,
         [&] { EXPECT_EQ(view_->active_document_editor_id(), std::nullopt); }});
  }
  {
    FromJs m = Message(FromJs::SET_FOREGROUND_OBJECT);
    m.mutable_set_foreground_object()->set_id(kThread);
    m.mutable_set_foreground_object()->set_can_go_back(true);
    // No title is sent, so the window falls back to "Drux" followed by the account's subtitle,
    // giving "Drux - Work". can_go_forward is not sent either and must read false.
    add({"foreground, empty title, subtitle", m, false,
         [&] { container_->SyncerForUserId(kUserA)->set_subtitle("Work"); }, none,
         std::nullopt, [&] {
           EXPECT_EQ(view_->active_object_id(), kThread);
           EXPECT_EQ(window_->title(), "Drux - Work");
           EXPECT_TRUE(view_->can_go_back());
           EXPECT_FALSE(view_->can_go_forward());
           EXPECT_EQ(controller_.calls.back(), std::string("foreground ") + kThread);
         }});
    FromJs titled = m;
    titled.mutable_set_foreground_object()->set_title("Plans");
    // The id is the same as in the row before, so only the title may change. The calls are cleared
    // first because that row left a "foreground" entry. The subtitle set there is still in force,
    // hence "Plans - Work".
    add({"same foreground again: no change reported", titled, false,
         [&] { controller_.calls.clear(); }, none, std::nullopt, [&] {
           EXPECT_EQ(window_->title(), "Plans - Work");
           EXPECT_TRUE(controller_.calls.empty());
         }});
  }
  // Leaves rendered_app() true, which the soft reload row at the end of the table expects to see
  // turned back to false.
  add({"render report", Message(FromJs::DID_RENDER_APP), false, none, none, std::nullopt,
       [&] {
         EXPECT_TRUE(view_->rendered_app());
         EXPECT_EQ(controller_.calls.back(), "rendered");
       }});
  {
    FromJs m = Message(FromJs::VIEW_STATE_CHANGE);
    m.mutable_view_state_change()->set_drawer_pinned(true);
    m.mutable_view_state_change()->set_has_conversation(true);
    m.mutable_view_state_change()->set_showing_conversation(false);
    add({"view state", m, false, none, none, std::nullopt, [&] {
           EXPECT_TRUE(view_->drawer_pinned());
           EXPECT_TRUE(view_->has_conversation());
           EXPECT_FALSE(view_->showing_conversation());
         }});
  }

  // --- Links: only the browser's and mail's schemes leave the program.
  struct Link {
    // The address the page sends, followed by what the system is expected to open and what the
    // shell is expected to receive. With both of those nullopt the link must go nowhere.
    const char* url;
    std::optional<std::string> opened;
    std::optional<std::string> drux;
  };
  // The first link shows that braces are percent-encoded on the way out: {x} becomes %7Bx%7D. The
  // last three must reach neither the system nor the shell.
  const Link links[] = {
      {"https://example.com/a?q={x}", "https://example.com/a?q=%7Bx%7D", std::nullopt},
      {"mailto:someone@example.com", "mailto:someone@example.com", std::nullopt},
      {"drux://thread/abcAAthrd01", std::nullopt, "drux://thread/abcAAthrd01"},
      {"file:///etc/passwd", std::nullopt, std::nullopt},
      {"ssh://host", std::nullopt, std::nullopt},
      {"not a url", std::nullopt, std::nullopt},
  };
  // Both counters are declared outside the loop because the rows' functions hold them by reference
  // and run long after the loop is over. Each link's setup overwrites them just before its own
  // request.
  size_t opened_before = 0;
  size_t drux_before = 0;
  for (const Link& link : links) {
    FromJs m = Message(FromJs::OPEN_LINK);
    m.mutable_open_link()->set_url(link.url);
    add({std::string("link ") + link.url, m, false,
         [&] {
           opened_before = services()->opened_urls().size();
           drux_before = shell_.drux_urls.size();
         },
         none, std::nullopt, [&, link] {
           const std::vector<std::string>& opened = services()->opened_urls();
           // The growth is compared before the last entry is read, so an entry left by an earlier
           // link cannot pass for this one. For the mailto link the system's list must grow by one
           // and the shell's by zero.
           ASSERT_EQ(opened.size(), opened_before + (link.opened ? 1 : 0));
           if (link.opened) EXPECT_EQ(opened.back(), *link.opened);
           ASSERT_EQ(shell_.drux_urls.size(), drux_before + (link.drux ? 1 : 0));
           if (link.drux) EXPECT_EQ(shell_.drux_urls.back(), *link.drux);
         }});
  }

  // --- The clipboard and the edit commands.
  {
    FromJs m = Message(FromJs::SET_CLIPBOARD_DATA);
    m.mutable_set_clipboard_data()->mutable_clipboard()->set_text("plain");
    m.mutable_set_clipboard_data()->mutable_clipboard()->set_html("<b>rich</b>");
    add({"clipboard text and html", m, false, none, none, std::nullopt, [this] {
           EXPECT_EQ(pasteboard()->GetString(), "plain");
           EXPECT_EQ(pasteboard()->html(), "<b>rich</b>");
         }});
    // The row above left "plain" on the pasteboard, so a missing string afterwards shows that a
    // new clipboard replaces the old one as a whole and not just the parts it carries.
    FromJs html_only = Message(FromJs::SET_CLIPBOARD_DATA);
    html_only.mutable_set_clipboard_data()->mutable_clipboard()->set_html("<i>x</i>");
    add({"clipboard html only clears the text", html_only, false, none, none, std::nullopt,
         [this] { EXPECT_EQ(pasteboard()->GetString(), std::nullopt); }});
  }
  const std::pair<FromJs::Op, platform::EditCommand> edits[] = {
      {FromJs::COPY_SELECTION_TO_CLIPBOARD, platform::EditCommand::kCopy},
      {FromJs::CUT_SELECTION_TO_CLIPBOARD, platform::EditCommand::kCut},
      {FromJs::PASTE_SELECTION_FROM_CLIPBOARD, platform::EditCommand::kPaste},
  };
  for (const auto& [op, command] : edits) {
    // The init-capture copies the command into the row, which is run after the loop variable is
    // gone. The row is named after the operation, so a failure tells copy, cut and paste apart.
    add({FromJs::Op_Name(op), Message(op), false, none, none, std::nullopt,
         [this, command = command] { EXPECT_EQ(FakeView(view_)->edit_commands().back(), command); }});
  }

  // --- The push channel.
  {
    FromJs transient = Message(FromJs::SEND_TRANSIENT_SECTIONS);
    transient.mutable_send_transient_sections()->set_thread_id(kThread);
    add({"transient sections", transient, false, none, none, std::nullopt, none});
    FromJs presence = Message(FromJs::SEND_PRESENCE);
    // Called for its effect only: it marks an empty session as present in the message.
    presence.mutable_send_presence()->mutable_session();
    add({"presence", presence, false, none, none, std::nullopt, none});
    FromJs roots = Message(FromJs::SEND_ROOT_IDS_SUBSCRIPTION);
    roots.mutable_send_root_ids_subscription()->add_root_ids(kThread);
    add({"root ids", roots, false, none, none, std::nullopt, none});
  }

  // --- Accounts.
  add({"logout with two accounts: this account only", Message(FromJs::LOGOUT), false,
       [this] { desktop_.ScriptAlertAnswer(platform::kAlertFirstButtonReturn + 1); }, none,
       std::nullopt, [this] {
         // The alert's answer is scripted in setup, before the request is posted. The second
         // button, first plus one, signs out this account alone, so the record carries its user
         // id.
         EXPECT_EQ(desktop_.alerts().back().message_text, "Sign Out");
         EXPECT_EQ(account_actions_.calls.back(), std::string("logout ") + kUserA);
       }});
  // The first button signs out all accounts, which is recorded as "logout" with no user id.
  add({"logout with two accounts: all", Message(FromJs::LOGOUT), false,
       [this] { desktop_.ScriptAlertAnswer(platform::kAlertFirstButtonReturn); }, none,
       std::nullopt, [this] { EXPECT_EQ(account_actions_.calls.back(), "logout"); }});
  {
    FromJs m = Message(FromJs::SWITCH_ACCOUNT);
    m.mutable_switch_account()->set_user_id(kUserB);
    // SetUp signed kUserB in, so no sign-in is needed and that account's default window is asked
    // for.
    add({"switch to a signed-in account", m, false, none, none, std::nullopt, [this] {
           EXPECT_EQ(account_actions_.calls.back(), std::string("default window ") + kUserB);
         }});
    FromJs known = Message(FromJs::SWITCH_ACCOUNT);
    known.mutable_switch_account()->set_user_id(kColleague);
    add({"switch to a colleague known here: prefilled sign-in, multi-account id kept", known,
         false, [this] { StoreColleague(); },
         [this] {
           // Waits for the sign-in to be recorded instead of trusting one idle run. The last call
           // before this row is "default window", so the wait cannot end early on an older entry.
           ASSERT_TRUE(RunUntil([this] {
             return !account_actions_.calls.empty() &&
                    account_actions_.calls.back().starts_with("login");
           }));
         },
         std::nullopt, [this] {
           const size_t n = account_actions_.calls.size();
           // Guards the n - 2 below, which would wrap around with fewer than two calls. The
           // multi-account id has to be recorded first and the sign-in right after it.
           ASSERT_GE(n, 2u);
           EXPECT_EQ(account_actions_.calls[n - 2], "multi multi-1");
           EXPECT_EQ(account_actions_.calls[n - 1], "login colleague@example.com abcAFcomp01");
         }});
    FromJs stranger = Message(FromJs::SWITCH_ACCOUNT);
    stranger.mutable_switch_account()->set_user_id(kStranger);
    // The calls must be cleared here: the row above ended with a "login" entry, which would
    // satisfy the wait below at once. With no stored user there is neither address nor company, so
    // the record reads "login - -".
    add({"switch to an unknown account: empty sign-in", stranger, false,
         [this] { account_actions_.calls.clear(); },
         [this] {
           ASSERT_TRUE(RunUntil([this] {
             return !account_actions_.calls.empty() &&
                    account_actions_.calls.back().starts_with("login");
           }));
         },
         std::nullopt, [this] { EXPECT_EQ(account_actions_.calls.back(), "login - -"); }});
  }

  // --- Alerts.
  {
    FromJs two = Message(FromJs::RUN_MODAL_DIALOG);
    two.mutable_run_modal_dialog()->set_title("Delete?");
    two.mutable_run_modal_dialog()->add_button_labels("Keep");
    two.mutable_run_modal_dialog()->add_button_labels("Delete");
    // The alert counts its buttons from kAlertFirstButtonReturn while the page counts labels from
    // zero, so first plus one is answered as index 1, "Delete". The newest alert is picked by
    // size() - 1, as earlier rows have added alerts of their own.
    add({"dialog: the second label", two, true, none,
         [this] {
           ASSERT_TRUE(desktop_.AnswerAlert(desktop_.alerts().size() - 1,
                                            platform::kAlertFirstButtonReturn + 1));
         },
         DialogAnswer(1), [this] {
           EXPECT_EQ(desktop_.alerts().back().message_text, "Delete?");
           EXPECT_NE(desktop_.alerts().back().sheet_window, 0);
         }});
    // With no labels there is no label index to report, and the page is expected to get 1000 and
    // not 0.
    add({"dialog without labels: the default button", Message(FromJs::RUN_MODAL_DIALOG), true,
         none,
         [this] {
           ASSERT_TRUE(desktop_.AnswerAlert(desktop_.alerts().size() - 1,
                                            platform::kAlertFirstButtonReturn));
         },
         DialogAnswer(1000), none});
  }

  // --- Printing, exporting, importing and downloads.
  {
    FromJs print = Message(FromJs::PRINT_DOCUMENT);
    print.mutable_print_document()->set_document_id(kDocument);
    // Running the callback does not remove it from pending, so the list keeps callbacks that have
    // already answered. back() is the one this row's request added.
    add({"print succeeds", print, true, none, [this] { file_actions_.pending.back()(true); },
         PrintAnswer(true),
         [this] { EXPECT_EQ(file_actions_.printed.back(), std::string(kUserA) + " " + kDocument); }});
    add({"print fails", print, true, none, [this] { file_actions_.pending.back()(false); },
         PrintAnswer(false), none});
    // Clearing the list destroys the callback without running it. The page must still get its one
    // answer, a failure, so that its request does not stay open for good.
    add({"print's work dropped without a word: failure", print, true, none,
         [this] { file_actions_.pending.clear(); }, PrintAnswer(false), none});
    FromJs exported = Message(FromJs::EXPORT_TO_FILE);
    exported.mutable_export_to_file()->set_document_id(kDocument);
    exported.mutable_export_to_file()->set_file_type(proto::bridge::ExportFileType(1));
    // The file type set above as 1 shows up as the last part of the record, after the user and the
    // document.
    add({"export written", exported, true, none,
         [this] { file_actions_.pending.back()(true); }, ExportAnswer(true), [this] {
           EXPECT_EQ(file_actions_.exported.back(),
                     std::string(kUserA) + " " + kDocument + " 1");
         }});
    add({"export cancelled or failed", exported, true, none,
         [this] { file_actions_.pending.back()(false); }, ExportAnswer(false), none});
    // The callback is moved out and run on a separate thread. join() makes sure it has finished
    // before finish returns, so the idle run that follows in Post is enough to bring the answer to
    // the page.
    add({"export finished on another thread: answered on this one", exported, true, none,
         [this] {
           ContentViewFileActions::Done done = std::move(file_actions_.pending.back());
           file_actions_.pending.pop_back();
           std::thread([done = std::move(done)] { done(true); }).join();
         },
         ExportAnswer(true), none});
    // The first call wins: true followed by false must give a single answer with success true. The
    // second call must also not leave the "ignored a second answer" line that the end of the test
    // looks for.
    add({"export answered twice: once", exported, true, none,
         [this] {
           ContentViewFileActions::Done done = file_actions_.pending.back();
           done(true);
           done(false);
         },
         ExportAnswer(true), none});
    FromJs import = Message(FromJs::IMPORT_FILE);
    import.mutable_import_file()->set_folder_id("abcAOfold01");
    // The callback takes a thread id and an error. Here only the id is given, and the answer must
    // carry it without an error message.
    add({"import into a folder", import, true, none,
         [this] { file_actions_.pending_imports.back()(kOtherThread, std::nullopt); },
         ImportAnswer(kOtherThread, std::nullopt),
         [this] { EXPECT_EQ(file_actions_.imported.back(), std::string(kUserA) + " abcAOfold01"); }});
    // The request names no folder, which is recorded as "-" after the user id.
    add({"import fails", Message(FromJs::IMPORT_FILE), true, none,
         [this] { file_actions_.pending_imports.back()(std::nullopt, "Too large"); },
         ImportAnswer(std::nullopt, "Too large"),
         [this] { EXPECT_EQ(file_actions_.imported.back(), std::string(kUserA) + " -"); }});
    // Neither an id nor an error means that the user cancelled. The page still gets one answer,
    // and import_file must be unset in it.
    add({"import cancelled: empty answer", Message(FromJs::IMPORT_FILE), true, none,
         [this] { file_actions_.pending_imports.back()(std::nullopt, std::nullopt); },
         FromJsResponse(), none});
    FromJs download = Message(FromJs::DOWNLOAD_FILE);
    download.mutable_download_file()->set_thread_id(kThread);
    download.mutable_download_file()->mutable_file()->set_hash("h1");
    download.mutable_download_file()->mutable_file()->set_name("a.pdf");
    // The page hears nothing back about a download, so the recorded request is the only thing to
    // check.
    add({"download", download, false, none, none, std::nullopt, [this] {
           EXPECT_EQ(downloads_.blobs.back(),
                     std::string("h1 ") + kThread + " - a.pdf " + kUserA);
         }});
  }

  // --- Opening objects.
  {
    FromJs open = Message(FromJs::OPEN_OBJECT_IN_NEW_WINDOW);
    open.mutable_open_object_in_new_window()->set_object_id(kThread);
    open.mutable_open_object_in_new_window()->set_open_in_background(true);
    add({"open in a new window", open, false, none, none, std::nullopt, [this] {
           EXPECT_EQ(controller_.calls.back(), std::string("open ") + kThread + " - background");
         }});
    FromJs unknown = Message(FromJs::OPEN_OBJECT_IN_NEW_WINDOW);
    unknown.mutable_open_object_in_new_window()->set_secret_path("abcdefghijkl");
    // The calls are cleared first because the row above left an "open" entry. A path that leads to
    // no object must not reach the controller.
    add({"open by an unknown secret path: nothing", unknown, false,
         [this] { controller_.calls.clear(); }, none, std::nullopt,
         [this] { EXPECT_TRUE(controller_.calls.empty()); }});
    // Has no setup of its own and relies on the row above having cleared the calls and added none.
    add({"open with no parameter: nothing", Message(FromJs::OPEN_OBJECT_IN_NEW_WINDOW), false,
         none, none, std::nullopt, [this] { EXPECT_TRUE(controller_.calls.empty()); }});
    FromJs shown = Message(FromJs::OPEN_OBJECT_IN_EXISTING_WINDOW);
    shown.mutable_open_object_in_existing_window()->set_object_id(kDocument);
    shown.mutable_open_object_in_existing_window()->set_thread_id(kThread);
    add({"existing window found", shown, true, none, none, OpenedAnswer(true), [this] {
           EXPECT_EQ(controller_.calls.back(),
                     std::string("focus ") + kDocument + " " + kThread);
         }});
    // Differs from the found case in the thread only, and that makes RecordingController return
    // false. The page is still answered, with did_open false.
    FromJs not_shown = shown;
    not_shown.mutable_open_object_in_existing_window()->set_thread_id(kOtherThread);
    add({"existing window not found", not_shown, true, none, none, OpenedAnswer(false), none});
    // The empty call list shows that the controller was not even asked, so the false comes from
    // the view itself. The calls are cleared because the two rows above recorded "focus" entries.
    add({"existing window, no fields: false at once",
         Message(FromJs::OPEN_OBJECT_IN_EXISTING_WINDOW), true,
         [this] { controller_.calls.clear(); }, none, OpenedAnswer(false),
         [this] { EXPECT_TRUE(controller_.calls.empty()); }});
    FromJs secret = Message(FromJs::OPEN_OBJECT_IN_EXISTING_WINDOW);
    secret.mutable_open_object_in_existing_window()->set_secret_path("abcdefghijkl");
    add({"existing window by an unknown secret path", secret, true, none, none,
         OpenedAnswer(false), none});
  }
  add({"soft reload of every account's windows", Message(FromJs::SOFT_RELOAD_ALL_TABS), false,
       [this] { shell_.reloads.clear(); }, none, std::nullopt, [this] {
         // Two reloads, one for each account's window, although only kUserA's page asked. The
         // asking view also has to forget that its page had rendered.
         EXPECT_EQ(shell_.reloads.size(), 2u);
         EXPECT_FALSE(view_->rendered_app());
       }});

  // Starts before the first row runs, so the log checks after the loop cover the whole table.
  syncer::testing::ScopedLogCapture log;
  std::set<int> ops;
  // Counts up before each post, so the rows use 101, 102 and so on. Post matches answers by this
  // id, so an answer to one row cannot be counted for another.
  int request_id = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ops.insert(row.message.op());
    if (row.setup) row.setup();
    const std::vector<FromJsResponse> answers = Post(row.message, ++request_id, row.finish);
    if (!row.responder) {
      EXPECT_TRUE(answers.empty());
    } else {
      // An ASSERT in the test body ends the whole table at the first wrong count. It also keeps
      // answers[0] from being read on an empty list.
      ASSERT_EQ(answers.size(), 1u);
      ASSERT_TRUE(row.answer.has_value());
      // Compares the serialized bytes, so whether a submessage is present counts too: an empty
      // import_file would not equal a response without one.
      EXPECT_EQ(answers[0].SerializeAsString(), row.answer->SerializeAsString())
          << answers[0].ShortDebugString();
    }
    if (row.check) row.check();
  }
  EXPECT_FALSE(log.ContainsAnywhere("ignored a second answer"));
  EXPECT_FALSE(log.ContainsAnywhere("with no registered handler"));
  // The file link was refused earlier in the table, and its path must not show up in the log
  // either.
  EXPECT_FALSE(log.ContainsAnywhere("etc/passwd"));
  // A set, as operations such as OPEN_LINK and EXPORT_TO_FILE have several rows but count once. A
  // row for an operation not yet in the table means raising this number.
  EXPECT_EQ(ops.size(), 26u);
}

// With one account signed in, signing out asks nothing.
class ContentViewSingleAccountTest : public ContentViewFixture {};

TEST_F(ContentViewSingleAccountTest, LogoutWithOneAccountAsksNothing) {
  SignIn({kUserA});
  ContentView* view = OpenWindow(kUserA);
  Start(view);
  // Counted beforehand, so that only an alert raised by the sign-out would make the difference.
  const size_t alerts = desktop_.alerts().size();
  PostFromPage(view, Message(FromJs::LOGOUT));
  // The checks follow the post directly with no idle run between, so the sign-out has to be
  // handled by the time PostFromPage returns. It is recorded as "logout" without a user id, just
  // like signing out of all accounts.
  EXPECT_EQ(desktop_.alerts().size(), alerts);
  EXPECT_EQ(account_actions_.calls, std::vector<std::string>{"logout"});
}

}  // namespace DRUX_UNITY_ID
}  // namespace
