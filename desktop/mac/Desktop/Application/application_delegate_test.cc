/*
 * Checks how an ApplicationDelegate fills a page's start options and which window it picks or
 * makes for an object. SetUp stores a small set of linked objects for kUserA only, and the seed
 * tests compare the load requests the delegate derives from them. The window tests play the page's
 * part by hand: they report the render, set the active object and post open moles, because the
 * delegate's later choices depend on that state. Options and fallback windows can arrive after a
 * call has returned, so tests wait with RunUntil or LoadedOptions before reading them. Where calls
 * to a page are checked, TakeCalls first clears those from earlier steps.
 */
#include "desktop/mac/Desktop/Application/application_delegate.h"

#include <optional>
#include <string>
#include <vector>

#include "api.pb.h"
#include "bridge.pb.h"
#include "desktop/mac/Desktop/Application/start_options.h"
#include "desktop/mac/Desktop/Browser/testing/browser_fixture.h"
#include "desktop/mac/Desktop/Core/account_notifications.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "platform/user_notifications.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/local_indexes.h"

namespace {
namespace DRUX_UNITY_ID {

using BulkLoad = syncer::LoadData_Request_BulkLoad;

std::string NewId(proto::id::Type type) { return syncer::ID::RandomId(type, ""); }

// A bulk load as "TYPE arg0 arg1".
std::string Describe(const BulkLoad& load) {
  // An absent argument adds nothing, so a load without arguments is just its type name, such as
  // "INBOX", while a thread load with a message has three parts. A load with only arg1 would read
  // the same as one with only arg0.
  std::string text = BulkLoad::Type_Name(load.type());
  if (load.has_arg0()) text += " " + load.arg0();
  if (load.has_arg1()) text += " " + load.arg1();
  return text;
}

class ApplicationDelegateTest : public browser_testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    delegate_ = std::make_unique<ApplicationDelegate>(services_);
    application_.SetDelegate(delegate_.get());
    SeedStore(kUserA);
  }

  // The delegate is only detached here. It is destroyed with the test object's members, after the
  // base teardown has run.
  void TearDown() override {
    application_.SetDelegate(nullptr);
    BrowserFixture::TearDown();
  }

  // A thread with a document, a section and a message, and a folder.
  void SeedStore(const std::string& user_id) {
    syncer::Database* database = container_->SyncerForUserId(user_id)->database();
    syncer::Thread thread;
    thread.set_id(thread_);
    syncer::Document document;
    document.set_id(document_);
    document.set_thread_id(thread_);
    syncer::Section section;
    section.set_id(section_);
    section.set_thread_id(thread_);
    // The section names both its document and its thread. The cell cases pass an id that contains
    // only the section, so the document and thread they expect can only come from this stored
    // record.
    section.set_document_id(document_);
    syncer::Message message;
    message.set_id(message_);
    message.set_thread_id(thread_);
    syncer::Folder folder;
    folder.set_id(folder_);
    syncer::Changes changes(syncer::Changes::Source::CLIENT);
    ASSERT_TRUE(database->WriteLocalChanges({&thread, &document, &section, &message, &folder},
                                            &changes));
  }

  // A folder made here as `temp_id` and since saved by the servers as
  // `server_id`.
  void SaveTempFolder(const std::string& user_id, const std::string& temp_id,
                      const std::string& server_id) {
    // Plays a whole save without a server: the draft is written locally, the store builds its save
    // request, and a handmade answer is merged back together with that same request. Each step
    // needs the one before it, hence the fatal assertions.
    syncer::Database* database = container_->SyncerForUserId(user_id)->database();
    syncer::Folder draft;
    draft.set_id(temp_id);
    draft.set_title("Plans");
    // Marks the title as a local change that the servers do not have yet; the answer below carries
    // the same title with the mark cleared.
    draft.add_dirty(syncer::Folder::kTitleFieldNumber);
    syncer::Changes local(syncer::Changes::Source::CLIENT);
    ASSERT_TRUE(database->WriteLocalChange(draft, &local));
    proto::api::SavePayloadsRequest request;
    syncer::Changes claim(syncer::Changes::Source::SYNC);
    ASSERT_TRUE(database->GetSavePayloadsRequest(&request, &claim));
    proto::api::SyncerResponse answer;
    syncer::Folder* saved = answer.mutable_payloads()->add_folders();
    *saved = draft;
    // The answer starts as a copy of the draft, so what belongs only to the local version has to
    // be replaced: the dirty mark goes and the server's id takes over from the temporary one.
    saved->clear_dirty();
    saved->set_id(server_id);
    // Ties the two ids together. Without it the answer would be a folder with no link to the
    // draft, and temp_id could not lead to server_id.
    saved->set_temp_id(temp_id);
    saved->set_sequence(6);
    saved->set_part_checksum(6);
    syncer::Changes merged(syncer::Changes::Source::SYNC);
    ASSERT_TRUE(database->SavePayloads(request, answer, &merged));
  }

  // The options the window's page was started with, once its seed is back.
  const syncer::InitOptions& LoadedOptions(BrowserController* controller) {
    // ASSERT_TRUE cannot be used in a function that returns a value, so a timeout is recorded as a
    // failure and the options are returned as they are.
    EXPECT_TRUE(RunUntil([&] { return controller->content_view()->init_options().has_user_id(); }));
    return controller->content_view()->init_options();
  }

  std::unique_ptr<ApplicationDelegate> delegate_;
  const std::string thread_ = NewId(proto::id::THREAD);
  const std::string document_ = NewId(proto::id::DOCUMENT);
  const std::string section_ = NewId(proto::id::SECTION);
  const std::string message_ = NewId(proto::id::MESSAGE);
  const std::string folder_ = NewId(proto::id::FOLDER);
};

// The seed of a new window's first screen, read from the account's store.
TEST_F(ApplicationDelegateTest, SeedRequests) {
  // Never written to the store, so the delegate cannot find out its thread; the case expects the
  // id itself and no bulk load beyond the sidebar.
  const std::string missing_message = NewId(proto::id::MESSAGE);
  const std::string temp_folder = syncer::ID::TempId(proto::id::FOLDER);
  const std::string saved_folder = NewId(proto::id::FOLDER);
  // Has to run before the table is walked, since the temp id case expects the delegate to find the
  // server id in the store.
  SaveTempFolder(kUserA, temp_folder, saved_folder);
  const std::string navigation = "navigation:inbox";
  // Cell ids wrap the section's id in a prefix and a ";row" suffix. The expected object id keeps
  // the whole wrapped text, while the thread load and the row id use what is inside.
  const std::string cell = "s:" + section_ + ";row";
  const std::string temp_cell = "temp:s:" + section_ + ";row";
  struct Case {
    const char* name;
    std::optional<std::string> object_id;
    std::optional<std::string> secret_path;
    std::vector<std::string> object_ids;  // after the user
    std::vector<std::string> bulk_loads;  // after the sidebar
    // Expected initial object id; nullopt means that the field must be unset, not merely empty.
    std::optional<std::string> initial;
    // Defaults to false, so only the two cell cases have to mention it.
    bool cell_load = false;
  };
  const Case cases[] = {
      {"nothing: sidebar and inbox", std::nullopt, std::nullopt, {}, {"INBOX"}, std::nullopt},
      {"thread", thread_, std::nullopt, {thread_}, {"THREAD " + thread_}, thread_},
      {"message: its thread, scrolled to it", message_, std::nullopt, {message_},
       {"THREAD " + thread_ + " " + message_}, message_},
      {"document: its thread", document_, std::nullopt, {document_}, {"THREAD " + thread_},
       document_},
      {"section: its thread", section_, std::nullopt, {section_}, {"THREAD " + thread_},
       section_},
      {"folder", folder_, std::nullopt, {folder_}, {"FOLDER " + folder_}, folder_},
      {"replaced temp id: its server id", temp_folder, std::nullopt, {saved_folder},
       {"FOLDER " + saved_folder}, saved_folder},
      {"message not stored: the page loads the rest", missing_message, std::nullopt,
       {missing_message}, {}, missing_message},
      {"navigation id: inbox, not an object", navigation, std::nullopt, {}, {"INBOX"},
       navigation},
      {"cell section", cell, std::nullopt, {cell}, {"THREAD " + thread_}, cell, true},
      {"temp cell section", temp_cell, std::nullopt, {temp_cell}, {"THREAD " + thread_},
       temp_cell, true},
      {"unknown secret path: inbox", std::nullopt, "abcdefghijkl", {}, {"INBOX"},
       std::nullopt},
      {"empty object id leaves the secret path unresolved", "", "abcdefghijkl", {}, {"INBOX"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    syncer::InitOptions options;
    // The callback writes to this local and the delegate fills options, so both have to outlive
    // the wait below.
    bool continued = false;
    ASSERT_TRUE(delegate_->AddSeedDataToInitOptions(&options, c.object_id, c.secret_path, kUserA,
                                                    [&] { continued = true; }));
    // A true result means that the callback will come, not that it has. The request is read only
    // after it has run.
    ASSERT_TRUE(RunUntil([&] { return continued; }));
    const syncer::LoadData_Request& request = options.seed_data_request();
    std::vector<std::string> object_ids(request.object_ids().begin(), request.object_ids().end());
    // The user's own id leads the list in each case: the folder case expects kUserA and then
    // folder_, the inbox case kUserA alone.
    std::vector<std::string> expected_ids = {kUserA};
    expected_ids.insert(expected_ids.end(), c.object_ids.begin(), c.object_ids.end());
    EXPECT_EQ(object_ids, expected_ids);
    std::vector<std::string> loads;
    for (const BulkLoad& load : request.bulk_loads()) loads.push_back(Describe(load));
    // The sidebar load comes first and carries the user id. For message_ the full list is the
    // sidebar and then one THREAD load with thread_ and message_ as its arguments.
    std::vector<std::string> expected_loads = {std::string("SIDEBAR ") + kUserA};
    expected_loads.insert(expected_loads.end(), c.bulk_loads.begin(), c.bulk_loads.end());
    EXPECT_EQ(loads, expected_loads);
    // An unset enum field reads as its default value, so the type names compared above would not
    // reveal a load whose type was never set.
    for (const BulkLoad& load : request.bulk_loads()) EXPECT_TRUE(load.has_type());
    EXPECT_TRUE(request.binary_pbs());
    EXPECT_EQ(options.has_initial_object_id(), c.initial.has_value());
    if (c.initial) {
      EXPECT_EQ(options.initial_object_id(), *c.initial);
    }
    // A secret path that could not be resolved stays in the options, next to the inbox load, so
    // the page still receives it.
    EXPECT_EQ(options.has_initial_object_secret_path(), c.secret_path.has_value());
    ASSERT_EQ(request.cell_section_loads_size(), c.cell_load ? 1 : 0);
    if (c.cell_load) {
      const auto& load = request.cell_section_loads(0);
      EXPECT_EQ(load.document_id(), document_);
      EXPECT_EQ(load.thread_id(), thread_);
      EXPECT_EQ(std::vector<std::string>(load.row_ids().begin(), load.row_ids().end()),
                std::vector<std::string>{section_});
    }
    // Holds for the message that is not stored as well: seed data is attached even when the
    // delegate could ask for no more than the sidebar.
    EXPECT_TRUE(options.has_seed_data());
  }
}

// The window number ends up in the session id, so 7 and 8 give the same user two different
// sessions, and each fill draws its own random seed.
TEST_F(ApplicationDelegateTest, FilledOptionsOfTwoWindows) {
  syncer::InitOptions first;
  syncer::InitOptions second;
  ASSERT_TRUE(delegate_->FillInitOptions(&first, 7, kUserA));
  ASSERT_TRUE(delegate_->FillInitOptions(&second, 8, kUserA));
  EXPECT_EQ(first.user_id(), kUserA);
  EXPECT_EQ(second.user_id(), kUserA);
  EXPECT_EQ(first.session_id(), std::string("presence-") + kUserA + "/7");
  EXPECT_EQ(second.session_id(), std::string("presence-") + kUserA + "/8");
  EXPECT_NE(first.random_seed(), second.random_seed());
  EXPECT_EQ(first.random_seed().size(), 36u);
  EXPECT_EQ(first.environment().type(), syncer::InitOptions::Environment::DESKTOP_NATIVE);
  EXPECT_TRUE(first.environment().has_type());
  EXPECT_TRUE(first.has_rollout_state());
  // A build number of 0 means none: both fields stay unset rather than holding 0. With 4711 both
  // are present, and the bundle hash is the number as text, "4711".
  const struct {
    int build;
    bool present;
  } builds[] = {{0, false}, {4711, true}};
  for (const auto& b : builds) {
    syncer::InitOptions options;
    // Calls StartOptions directly because the build number is a parameter here, while
    // FillInitOptions takes none.
    StartOptions::Fill(&options, 1, *container_->SyncerForUserId(kUserA), false, b.build);
    EXPECT_EQ(options.environment().has_build_auto_increment(), b.present) << b.build;
    EXPECT_EQ(options.has_elements_api_bundle_hash(), b.present) << b.build;
    if (b.present) {
      EXPECT_EQ(options.elements_api_bundle_hash(), "4711");
    }
  }
  EXPECT_EQ(first.host().elements_protocol(), container_->host().host().elements_protocol());
  EXPECT_EQ(first.url_prefixes().server_web_prefix(), "https://drux.example");

  // Set only after the first two fills, so the new protocol in the third shows that the flag is
  // read on each fill and not once when the delegate is made.
  SetRolloutFlag(kUserA, "elements_resource_url_scheme_handler");
  syncer::InitOptions flagged;
  ASSERT_TRUE(delegate_->FillInitOptions(&flagged, 9, kUserA));
  EXPECT_EQ(flagged.host().elements_protocol(), "drux-elements:");
}

TEST_F(ApplicationDelegateTest, SignedOutAccountOpensNothing) {
  // An id that belongs to none of the running accounts, which is what the delegate sees once an
  // account has signed out.
  constexpr char kGone[] = "zzzAEgone99";
  syncer::InitOptions options;
  EXPECT_FALSE(delegate_->FillInitOptions(&options, 1, kGone));
  // A false result goes with no callback; were it to run during the test, ADD_FAILURE would report
  // it.
  EXPECT_FALSE(delegate_->AddSeedDataToInitOptions(&options, thread_, std::nullopt, kGone, [] {
    ADD_FAILURE() << "continued";
  }));
  EXPECT_FALSE(options.has_user_id());

  // With other accounts running, the active account's start screen opens.
  EXPECT_EQ(delegate_->NewWindowWithObjectId(thread_, kGone, std::nullopt), nullptr);
  // The null result covers only the requested window. The fallback opens later from the loop,
  // which is why the count is still 0 here and reaches 1 only after running it.
  EXPECT_EQ(BrowserController::WindowCount(), 0u);
  ASSERT_TRUE(RunUntil([] { return BrowserController::WindowCount() == 1; }));
  BrowserController* fallback = BrowserController::ForWindow(application_.windows().back());
  ASSERT_NE(fallback, nullptr);
  // The fallback is a plain start screen: the thread asked for under the signed-out account must
  // not carry over into it.
  EXPECT_FALSE(LoadedOptions(fallback).has_initial_object_id());
  // A notification for the signed-out account takes the same route, null at once and a further
  // start screen later, which makes two windows.
  EXPECT_EQ(delegate_->OpenWindowFromNotification(thread_, std::nullopt, kGone,
                                                  "desktop-notification"),
            nullptr);
  EXPECT_TRUE(RunUntil([] { return BrowserController::WindowCount() == 2; }));
}

TEST_F(ApplicationDelegateTest, NobodySignedInOpensNothing) {
  // Takes away the container, so there is no account to fall back on and, unlike for a single
  // signed-out account, no start screen follows.
  Application::set_instance(nullptr);
  EXPECT_EQ(delegate_->NewWindow(), nullptr);
  EXPECT_EQ(delegate_->OpenWindowWithObjectId(thread_), nullptr);
  EXPECT_EQ(delegate_->ActiveUserId(), std::nullopt);
  EXPECT_EQ(BrowserController::WindowCount(), 0u);
  // The instance is put back for the teardown. The checks above are EXPECTs, so a failing one does
  // not leave the test before this line.
  Application::set_instance(container_.get());
}

// Where an object opens: a new tab of the account's front window, a window
// that shows it already, or a stand-alone window.
TEST_F(ApplicationDelegateTest, OpeningWindows) {
  // No window of the user: stand-alone, its own controller.
  BrowserController* first = delegate_->OpenWindowWithObjectId(thread_, kUserA, std::nullopt, {});
  ASSERT_NE(first, nullptr);
  // Reports the render that a real page would announce itself; no page does so in this test.
  first->ContentViewDidRenderApp(first->content_view());
  EXPECT_TRUE(first->window()->tabbed_windows().empty());
  EXPECT_EQ(LoadedOptions(first).initial_object_id(), thread_);
  first->content_view()->set_active_object_id(thread_);  // the page reports it

  BrowserController* second = delegate_->NewWindowWithObjectId(folder_, kUserA, std::nullopt);
  second->ContentViewDidRenderApp(second->content_view());
  // Fixes which window is the user's front one, since the next step expects the tab to go there
  // and not to the first window.
  ASSERT_EQ(BrowserController::InstanceForUserId(kUserA), second);

  // The active user has two windows: a tab of the front one, which returns.
  EXPECT_EQ(delegate_->ActiveUserId(), kUserA);
  // The result is the front window, not the new tab's own controller. Its tab group then holds 2
  // windows, itself and the tab, and the total is 3 with the stand-alone first window.
  EXPECT_EQ(delegate_->OpenWindowWithObjectId(document_), second);
  EXPECT_EQ(second->window()->tabbed_windows().size(), 2u);
  EXPECT_EQ(BrowserController::WindowCount(), 3u);

  // Another account's window is never focused for this one.
  EXPECT_EQ(delegate_->FocusExistingWindowWithObjectId(thread_, kUserB, std::nullopt), nullptr);
  // The first window is found through the active object set on its view above, and is made key
  // although the second one was opened later.
  EXPECT_EQ(delegate_->FocusExistingWindowWithObjectId(thread_, kUserA, std::nullopt), first);
  EXPECT_EQ(KeyController(), first);
}

TEST_F(ApplicationDelegateTest, OpeningFromNotifications) {
  BrowserController* shown = delegate_->OpenWindowWithObjectId(thread_, kUserA, std::nullopt, {});
  shown->ContentViewDidRenderApp(shown->content_view());
  Start(shown->content_view());
  // Makes the window count as showing the thread; the delegate goes by what the page reports.
  shown->content_view()->set_active_object_id(thread_);
  // Clears the calls made while starting, so a focus_message found later must come from opening
  // the notification.
  TakeCalls(shown->content_view());

  // The thread is shown: that window, its message focused, nothing new.
  EXPECT_EQ(delegate_->OpenWindowFromNotification(thread_, message_, kUserA,
                                                  "desktop-notification"),
            shown);
  EXPECT_EQ(BrowserController::WindowCount(), 1u);
  bool focused = false;
  for (const auto& call : TakeCalls(shown->content_view())) {
    // A call may carry no message, so that is tested before its content is looked at.
    focused |= call.message && call.message->has_focus_message();
  }
  EXPECT_TRUE(focused);

  // Another account, no window: a stand-alone window on the message.
  BrowserController* opened = delegate_->OpenWindowFromNotification(
      folder_, message_, kUserB, "desktop-notification");
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->user_id(), kUserB);
  const syncer::InitOptions& options = LoadedOptions(opened);
  // The message wins over the object passed with it: the window starts on message_ although
  // folder_ was given as well.
  EXPECT_EQ(options.initial_object_id(), message_);
  EXPECT_EQ(options.open_thread_source(), "desktop-notification");
  EXPECT_FALSE(options.open_mole_on_load());
}

TEST_F(ApplicationDelegateTest, ChatMoles) {
  platform::NotificationCenter* center = application_.notification_center();
  platform::UserNotification notification;
  notification.identifier = "n1";
  // Links the delivered notification to the thread. Opening the mole is expected to clear it from
  // the center, which is why it is delivered again before the second part.
  notification.user_info[AccountNotifications::kObjectId] = thread_;
  center->Deliver(notification);

  // No window of the user: a stand-alone window opening the mole.
  BrowserController* alone =
      delegate_->OpenChatMoleWithThreadId(thread_, message_, kUserB, "desktop-notification");
  ASSERT_NE(alone, nullptr);
  const syncer::InitOptions& options = LoadedOptions(alone);
  EXPECT_TRUE(options.open_mole_on_load());
  // Unlike a window opened from a notification, a mole window starts on the thread, even though a
  // message id was passed too.
  EXPECT_EQ(options.initial_object_id(), thread_);
  EXPECT_TRUE(center->delivered().empty());

  // A window of the user: the mole opens in the front one.
  center->Deliver(notification);
  BrowserController* front = delegate_->OpenWindowWithObjectId(folder_, kUserA, std::nullopt, {});
  front->ContentViewDidRenderApp(front->content_view());
  Start(front->content_view());
  // Clears earlier calls, so an open_chat_mole found below belongs to the next request.
  TakeCalls(front->content_view());
  EXPECT_EQ(delegate_->OpenChatMoleWithThreadId(thread_, std::nullopt, kUserA, std::nullopt),
            front);
  bool mole = false;
  for (const auto& call : TakeCalls(front->content_view())) {
    mole |= call.message && call.message->has_open_chat_mole();
  }
  EXPECT_TRUE(mole);
  EXPECT_TRUE(center->delivered().empty());
  // One window is kUserB's stand-alone one and the other is the front window of kUserA; opening
  // the mole there added none.
  EXPECT_EQ(BrowserController::WindowCount(), 2u);

  // The window that has the thread in a mole takes it, though another
  // window of the user is in front.
  BrowserController* newer = delegate_->NewWindowWithObjectId(document_, kUserA, std::nullopt);
  newer->ContentViewDidRenderApp(newer->content_view());
  Start(newer->content_view());
  // A precondition for what follows: were the older window in front, choosing it would not show
  // that the open mole decides.
  ASSERT_EQ(BrowserController::InstanceForUserId(kUserA), newer);
  proto::bridge::FromJs moles;
  // The page reports its open moles through this op. Posting it is what makes the older window the
  // one that has the thread.
  moles.set_op(proto::bridge::FromJs::SET_OPEN_MOLE_OBJECT_IDS);
  moles.mutable_set_open_mole_object_ids()->add_object_ids(thread_);
  PostFromPage(front->content_view(), moles);
  TakeCalls(front->content_view());
  // Both views are emptied, so the later checks see only the calls caused by the last request.
  TakeCalls(newer->content_view());
  EXPECT_EQ(delegate_->OpenChatMoleWithThreadId(thread_, message_, kUserA, std::nullopt), front);
  EXPECT_EQ(KeyController(), front);
  std::vector<std::string> moles_opened;
  for (const auto& call : TakeCalls(front->content_view())) {
    if (call.message && call.message->has_open_chat_mole()) {
      moles_opened.push_back(call.message->open_chat_mole().message_id());
    }
  }
  // Comparing the whole list checks two things at once: the mole is asked for exactly once, and
  // the request carries the message id.
  EXPECT_EQ(moles_opened, std::vector<std::string>{message_});
  EXPECT_TRUE(TakeCalls(newer->content_view()).empty());
}

// The account's start screen, with the signals panel open when it has
// unseen signals.
TEST_F(ApplicationDelegateTest, DefaultWindowAndUnseenSignals) {
  const struct {
    const char* user;
    int unseen;
    bool open_signals;
  } cases[] = {{kUserA, 3, true}, {kUserB, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unseen);
    syncer::Payload signals;
    for (int i = 0; i < c.unseen; ++i) {
      syncer::Signal* signal = signals.add_signals();
      signal->set_id(NewId(proto::id::SIGNAL));
      signal->set_unseen_usec(1000 + i);
    }
    container_->SyncerForUserId(c.user)->database()->local_indexes()->SaveUnseenSignals(signals,
                                                                                         0);
    // Windows from earlier rounds stay open, so the wait is for one more than before: 1 in the
    // first round, 2 in the second.
    const size_t before = BrowserController::WindowCount();
    delegate_->OpenDefaultWindowForUserId(c.user);
    // The window opens some time after the call, and windows().back() is the new one only once the
    // count has risen.
    ASSERT_TRUE(RunUntil([&] { return BrowserController::WindowCount() == before + 1; }));
    BrowserController* opened = BrowserController::ForWindow(application_.windows().back());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->user_id(), c.user);
    const syncer::InitOptions& options = LoadedOptions(opened);
    EXPECT_EQ(options.show_signals_on_load(), c.open_signals);
    EXPECT_FALSE(options.has_initial_object_id());
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
