#include <string>
#include <vector>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "section.pb.h"
#include "syncer/app/handlers/testing/server_call_cases.h"
#include "syncer/core/store/checksum.h"
#include "teams_common.pb.h"

namespace syncer {
namespace {

namespace ph = proto::handlers;
using testing::Bytes;
using testing::ServerCallCase;
using testing::Text;

class ServerCallHandlersTest : public testing::ServerCallFixture {};

// Answers that a merge shows: a thread the store did not hold.
#define MERGED_THREAD(id) "payloads { threads { id: \"" id "\" sequence: 1 } }"

// What an apply row gives: merged only for a successful answer without
// `error`.
#define APPLIED {false, false, ""}, {false, false, ""}, {true, true, ""}, \
                {true, true, ""}

TEST_F(ServerCallHandlersTest, EachHandlerSendsItsRequestAndUsesItsAnswer) {
  // The debug root's stored object.
  Thread debug_root = MakeThread("abcAA000160", "root");
  Seed({&debug_root});

  const ServerCallCase cases[] = {
      {"UPDATE_SPREADSHEET_LINK: copies on success, always true",
       ph::UPDATE_SPREADSHEET_LINK,
       Bytes<ph::UpdateSpreadsheetLink::Request>([](auto* r) {
         r->set_section_id("s1");
         r->set_thread_id("abcAA000120");
         r->mutable_spreadsheet_link_metadata()->set_source_table_id("tbl");
         r->set_unlink(true);
         r->set_check_for_updates(true);
         r->set_section_sequence(7);
       }),
       "update-spreadsheet-link",
       R"(section_id: "s1" thread_id: "abcAA000120"
          spreadsheet_link_metadata { source_table_id: "tbl" } unlink: true
          check_for_updates: true section_sequence: 7)",
       R"(section_id: "" thread_id: "" unlink: false check_for_updates: false
          section_sequence: 0)",
       "updates_available: true",
       nullptr,
       {true, false, ""},
       {},
       {true, false, ""},
       {true, false, Bytes<ph::UpdateSpreadsheetLink::Response>([](auto* r) {
          r->set_updates_available(true);
        })}},

      {"CONVERT_FOLDER_TO_WORKGROUP: applies", ph::CONVERT_FOLDER_TO_WORKGROUP,
       Bytes<ph::ConvertFolderToWorkgroup::Request>(
           [](auto* r) { r->set_folder_id("abcAO000121"); }),
       "convert-folder-to-workgroup", R"(folder_id: "abcAO000121")",
       R"(folder_id: "")", MERGED_THREAD("abcAA000121"), "abcAA000121",
       APPLIED},

      {"UPDATE_INSIGHTS_DATA: answer unread, the call decides",
       ph::UPDATE_INSIGHTS_DATA,
       Bytes<ph::UpdateInsightsData::Request>([](auto* r) {
         r->set_thread_id("abcAA000125");
         r->add_read_slide_ids("c1");
         r->add_read_slide_ids("c2");
         r->set_secret_path("sp");
       }),
       "update-thread-insights",
       R"(thread_id: "abcAA000125" secret_path: "sp" read_slide_ids: "c1"
          read_slide_ids: "c2")",
       R"(thread_id: "" secret_path: "")", "unused: true", nullptr,
       {false, false, ""},
       {true, false, ""},
       {true, false, ""},
       {true, false, ""}},

      {"GET_INSIGHTS_DATA: copies whatever the call returned",
       ph::GET_INSIGHTS_DATA,
       Bytes<ph::GetInsightsData::Request>(
           [](auto* r) { r->set_thread_id("abcAA000126"); }),
       "get-thread-insights", R"(thread_id: "abcAA000126")",
       R"(thread_id: "")",
       R"(readers { user_id: "abcAE000001" seen_slide_section_ids: "c1"
                    seen_slide_section_ids: "c2" }
          readers { seen_slide_section_ids: "c3" })",
       nullptr,
       {false, false, ""},
       {true, false, Bytes<ph::GetInsightsData::Response>([](auto* r) {
          auto* first = r->add_readers();
          first->set_user_id("abcAE000001");
          first->add_seen_slide_section_ids("c1");
          first->add_seen_slide_section_ids("c2");
          auto* second = r->add_readers();
          second->set_user_id("");
          second->add_seen_slide_section_ids("c3");
        })},
       {true, false, ""},
       {true, false, Bytes<ph::GetInsightsData::Response>([](auto* r) {
          auto* first = r->add_readers();
          first->set_user_id("abcAE000001");
          first->add_seen_slide_section_ids("c1");
          first->add_seen_slide_section_ids("c2");
          auto* second = r->add_readers();
          second->set_user_id("");
          second->add_seen_slide_section_ids("c3");
        })}},

      {"UPDATE_WORKGROUP_CHAT_THREAD: every flag set",
       ph::UPDATE_WORKGROUP_CHAT_THREAD,
       Bytes<ph::UpdateWorkgroupChatThread::Request>([](auto* r) {
         r->set_workgroup_id("abcAR000129");
         r->set_create_new_thread(true);
         r->set_existing_thread_id("abcAA000001");
         r->set_unlink_existing_thread(true);
       }),
       "update-workgroup-chat-thread",
       R"(workgroup_id: "abcAR000129" create_new_thread: true
          existing_thread_id: "abcAA000001" unlink_existing_thread: true)",
       R"(workgroup_id: "")", MERGED_THREAD("abcAA000129"), "abcAA000129",
       APPLIED},

      {"UPDATE_WORKGROUP_CHAT_THREAD: false flags and an empty id are absent",
       ph::UPDATE_WORKGROUP_CHAT_THREAD,
       Bytes<ph::UpdateWorkgroupChatThread::Request>([](auto* r) {
         r->set_workgroup_id("abcAR000130");
         r->set_create_new_thread(false);
         r->set_existing_thread_id("");
         r->set_unlink_existing_thread(false);
       }),
       "update-workgroup-chat-thread", R"(workgroup_id: "abcAR000130")",
       R"(workgroup_id: "")", MERGED_THREAD("abcAA000130"), "abcAA000130",
       APPLIED},

      {"CAN_SHARE: copies whatever the call returned", ph::CAN_SHARE,
       Bytes<ph::CanShare::Request>([](auto* r) {
         r->set_company_id("abcAc000134");
         r->add_user_ids("abcAE000001");
         r->add_user_ids("abcAE000002");
         r->add_user_emails("a@example.com");
         r->set_object_id("abcAA000134");
       }),
       "can-externally-share",
       R"(company_id: "abcAc000134" user_ids: "abcAE000001"
          user_ids: "abcAE000002" user_emails: "a@example.com"
          object_id: "abcAA000134")",
       R"(company_id: "" object_id: "")",
       R"(allowed_user_ids: "abcAE000001" disallowed_user_ids: "abcAE000002")",
       nullptr,
       {false, false, ""},
       {},
       {true, false, ""},
       {true, false, Bytes<ph::CanShare::Response>([](auto* r) {
          r->add_allowed_user_ids("abcAE000001");
          r->add_disallowed_user_ids("abcAE000002");
        })}},

      {"LOAD_WORKGROUP_DATA: applies", ph::LOAD_WORKGROUP_DATA,
       Bytes<ph::LoadWorkgroupData::Request>([](auto* r) {
         r->set_workgroup_id("abcAR000136");
         r->set_min_updated_usec(99);
       }),
       "load-workgroup-data",
       R"(workgroup_id: "abcAR000136" min_updated_usec: 99)",
       R"(workgroup_id: "" min_updated_usec: 0)", MERGED_THREAD("abcAA000136"),
       "abcAA000136", APPLIED},

      // An answer with `error` leaves the store untouched.
      {"LOAD_USER_DATA: applies", ph::LOAD_USER_DATA,
       Bytes<ph::LoadUserData::Request>(
           [](auto* r) { r->set_user_id("abcAE000137"); }),
       "load-user-data", R"(user_id: "abcAE000137")", R"(user_id: "")",
       MERGED_THREAD("abcAA000137"), "abcAA000137", APPLIED},

      {"PERFORM_ZOOM_ACTION: success and needs_auth always reported",
       ph::PERFORM_ZOOM_ACTION,
       Bytes<ph::PerformZoomAction::Request>([](auto* r) {
         r->set_thread_id("abcAA000142");
         r->set_action_type(proto::teams::Zoom::CHECK_THREAD);
       }),
       "perform-zoom-action",
       R"(thread_id: "abcAA000142" action_type: CHECK_THREAD)",
       R"(thread_id: "" action_type: START_MEETING)",
       R"(success: true needs_auth: true
          start_meeting_response { meeting_id: "m1" })",
       nullptr,
       {false, false, ""},
       {},
       {true, false, Bytes<ph::PerformZoomAction::Response>([](auto* r) {
          r->set_success(false);
          r->set_needs_auth(false);
        })},
       {true, false, Bytes<ph::PerformZoomAction::Response>([](auto* r) {
          r->set_success(true);
          r->mutable_start_meeting_response()->set_meeting_id("m1");
          r->set_needs_auth(true);
        })}},

      {"GET_EXISTING_CHAT_THREAD_FOR_RECIPIENTS: copies on success",
       ph::GET_EXISTING_CHAT_THREAD_FOR_RECIPIENTS,
       Bytes<ph::GetExistingChatThreadForRecipients::Request>([](auto* r) {
         r->add_user_ids("abcAE000001");
         r->add_contact_emails("a@example.com");
       }),
       "get-existing-chat-thread-for-recipients",
       R"(user_ids: "abcAE000001" contact_emails: "a@example.com")", "",
       R"(thread_id: "abcAA000146")", nullptr,
       {false, false, ""},
       {},
       {true, false, ""},
       {true, false,
        Bytes<ph::GetExistingChatThreadForRecipients::Response>(
            [](auto* r) { r->set_thread_id("abcAA000146"); })}},

      // True also when the server is unreachable.
      {"UPDATE_MAGIC_PASTE: copies on success, always true",
       ph::UPDATE_MAGIC_PASTE,
       Bytes<ph::UpdateMagicPaste::Request>([](auto* r) {
         r->set_thread_id("abcAA000152");
         r->set_section_id("s1");
         r->set_update_automatic(false);
         r->set_update_indication(true);
       }),
       "update-magic-paste",
       R"(thread_id: "abcAA000152" section_id: "s1" update_automatic: false
          update_indication: true)",
       R"(thread_id: "" section_id: "")",
       R"(section { id: "s1" }
          indication_data { doc_title: "Doc" external_link: "https://x.test" }
          indication_data { })",
       nullptr,
       {true, false, ""},
       {},
       {true, false, Bytes<ph::UpdateMagicPaste::Response>([](auto* r) {
          r->mutable_section();
        })},
       {true, false, Bytes<ph::UpdateMagicPaste::Response>([](auto* r) {
          r->mutable_section()->set_id("s1");
          auto* first = r->add_indication_data();
          first->set_doc_title("Doc");
          first->set_external_link("https://x.test");
          auto* second = r->add_indication_data();
          second->set_doc_title("");
          second->set_external_link("");
        })}},

      // Without a root id the call is made all the same, with no root.
      {"DEBUG_ROOT: the stored root, answer unread", ph::DEBUG_ROOT,
       Bytes<ph::DebugRoot::Request>(
           [](auto* r) { r->set_root_id("abcAA000160"); }),
       "debug-root",
       R"(roots { root_id: "abcAA000160"
                  elements { id: "abcAA000160" id_type: THREAD sequence: 1 } })",
       "", MERGED_THREAD("abcAA000161"), "abcAA000161",
       {false, false, ""},
       {true, false, ""},
       {true, false, ""},
       {true, false, ""}},

      {"CHECK_THREAD_MEMBER_LIMIT: copies the alert if any",
       ph::CHECK_THREAD_MEMBER_LIMIT,
       Bytes<ph::CheckThreadMemberLimit::Request>(
           [](auto* r) { r->set_thread_id("abcAA000164"); }),
       "check-thread-member-limit", R"(thread_id: "abcAA000164")",
       R"(thread_id: "")", "alert_user_error { error: HIT_MEMBER_CAP }",
       nullptr,
       {false, false, ""},
       {},
       {true, false, ""},
       {true, false, Bytes<ph::CheckThreadMemberLimit::Response>([](auto* r) {
          r->mutable_alert_user_error()->set_error(
              proto::users::AlertUserError::HIT_MEMBER_CAP);
        })}},

      {"CHECK_FOLDER_MEMBER_LIMIT: copies the alert if any",
       ph::CHECK_FOLDER_MEMBER_LIMIT,
       Bytes<ph::CheckFolderMemberLimit::Request>(
           [](auto* r) { r->set_folder_id("abcAO000165"); }),
       "check-folder-member-limit", R"(folder_id: "abcAO000165")",
       R"(folder_id: "")", "alert_user_error { error: HIT_MEMBER_CAP }",
       nullptr,
       {false, false, ""},
       {},
       {true, false, ""},
       {true, false, Bytes<ph::CheckFolderMemberLimit::Response>([](auto* r) {
          r->mutable_alert_user_error()->set_error(
              proto::users::AlertUserError::HIT_MEMBER_CAP);
        })}},
  };
  for (const ServerCallCase& c : cases) RunCase(c);
}

#undef APPLIED
#undef MERGED_THREAD

// A server section whose layout lacks its required section id still
// reaches the page: the answer is encoded without that check.
TEST_F(ServerCallHandlersTest, MagicPasteSectionWithoutRequiredFieldIsAnswered) {
  proto::api::UpdateMagicPasteResponse answer;
  answer.mutable_section()->set_id("s1");
  answer.mutable_section()
      ->mutable_content()
      ->mutable_layout_grid()
      ->add_layers()
      ->add_sections();
  ASSERT_FALSE(answer.IsInitialized());
  api_.Answer("update-magic-paste", answer);
  std::string bytes;
  ASSERT_TRUE(CallBytes(ph::UPDATE_MAGIC_PASTE,
                        ph::UpdateMagicPaste::Request().SerializeAsString(),
                        &bytes));
  ph::UpdateMagicPaste::Response response;
  ASSERT_TRUE(response.ParsePartialFromString(bytes));
  EXPECT_EQ(response.section().id(), "s1");
  EXPECT_EQ(response.section().content().layout_grid().layers(0).sections_size(),
            1);
}

// --- UPDATE_TASKS ------------------------------------------------------------

class UpdateTasksTest : public testing::HandlersFixture {
 protected:
  static ph::UpdateTasks::Request::TaskChange Change(const std::string& id,
                                                     int pinned, int hidden) {
    ph::UpdateTasks::Request::TaskChange change;
    change.set_task_id(id);
    if (pinned >= 0) change.set_pinned(pinned);
    if (hidden >= 0) change.set_hidden(hidden);
    return change;
  }

  // The user's task changes as "id:pinned:hidden", '-' for absent flags.
  std::vector<std::string> StoredTasks() {
    User user;
    EXPECT_TRUE(Load(kUserId, &user));
    std::vector<std::string> out;
    for (const User::TaskChange& t : user.task_changes()) {
      out.push_back(t.task_id() + ":" +
                    (t.has_pinned() ? std::to_string(t.pinned()) : "-") + ":" +
                    (t.has_hidden() ? std::to_string(t.hidden()) : "-"));
    }
    return out;
  }
};

TEST_F(UpdateTasksTest, AbsentUserAnswersFalse) {
  ph::UpdateTasks::Request request;
  *request.add_task_changes() = Change("t1", 1, -1);
  EXPECT_FALSE(Call(ph::UPDATE_TASKS, request, nullptr));
  EXPECT_FALSE(changes_.HasContent());
}

TEST_F(UpdateTasksTest, ChangesEditIndexedEntriesAndAppendNewOnes) {
  User user = MakeUser(kUserId, "me");
  auto add = [&](const std::string& id, bool pinned) {
    User::TaskChange* t = user.add_task_changes();
    t->set_task_id(id);
    t->set_pinned(pinned);
  };
  add("t1", false);
  add("dup", false);
  add("dup", false);  // of two entries with one id the last is edited
  Seed({&user});

  struct Case {
    const char* name;
    std::vector<ph::UpdateTasks::Request::TaskChange> changes;
    std::vector<std::string> stored;
  } cases[] = {
      {"two changes of one existing task: the later's present flags win",
       {Change("t1", 1, 1), Change("t1", 0, -1)},
       {"t1:0:1", "dup:0:-", "dup:0:-"}},
      {"the last of duplicated entries is edited",
       {Change("dup", -1, 1)},
       {"t1:0:1", "dup:0:-", "dup:0:1"}},
      {"two changes of one new task append two entries",
       {Change("n1", 1, -1), Change("n1", -1, 1)},
       {"t1:0:1", "dup:0:-", "dup:0:1", "n1:1:-", "n1:-:1"}},
      {"no changes: still marked and written",
       {},
       {"t1:0:1", "dup:0:-", "dup:0:1", "n1:1:-", "n1:-:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    changes_ = Changes(Changes::Source::CLIENT, &clock_);
    ph::UpdateTasks::Request request;
    for (const auto& change : c.changes) *request.add_task_changes() = change;
    ph::UpdateTasks::Response response;
    ASSERT_TRUE(Call(ph::UPDATE_TASKS, request, &response));
    EXPECT_EQ(StoredTasks(), c.stored);
    User stored;
    ASSERT_TRUE(Load(kUserId, &stored));
    EXPECT_EQ(std::vector<int>(stored.dirty().begin(), stored.dirty().end()),
              std::vector<int>{89});
    ASSERT_EQ(changes_.payload().users_size(), 1);
    EXPECT_EQ(changes_.payload().users(0).id(), kUserId);
  }
  EXPECT_TRUE(api_.exchanges().empty());
}

// --- Steps the dispatcher runs inline -----------------------------------------

TEST_F(ServerCallHandlersTest, ClearReceiptClearsOnlyANamedRoot) {
  const std::string kRoots[] = {ServerId('A', 1), ServerId('A', 2)};
  proto::api::SyncerResponse markers;
  for (const std::string& root : kRoots) {
    proto::api::RootData* data = markers.add_group_marker_updates();
    data->set_root_id(root);
    data->mutable_receipt()->set_version(3);
  }
  Changes seeded(Changes::Source::SYNC, &clock_);
  ASSERT_TRUE(database_->UpdateFromNetwork(markers, &seeded, Source::PARTIAL));
  auto has_receipt = [&](const std::string& root) {
    proto::api::DebugRootRequest request;
    database_->GetDebugRootRequest(root, &request);
    return request.roots(0).has_receipt();
  };
  ASSERT_TRUE(has_receipt(kRoots[0]));

  struct Case {
    const char* name;
    const char* root_id;  // null: absent
    bool first_kept;
  } cases[] = {
      {"without root id nothing is cleared", nullptr, true},
      {"an unknown root", "abcAA999999", true},
      {"the named root", "abcAA000001", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ph::ClearReceipt::Request request;
    if (c.root_id != nullptr) request.set_root_id(c.root_id);
    std::string response;
    EXPECT_TRUE(CallBytes(ph::CLEAR_RECEIPT, request.SerializeAsString(),
                          &response));
    EXPECT_EQ(response, "");
    EXPECT_EQ(has_receipt(kRoots[0]), c.first_kept);
    EXPECT_TRUE(has_receipt(kRoots[1]));
  }
  EXPECT_TRUE(api_.exchanges().empty());
}

TEST_F(ServerCallHandlersTest, UpdateObjectTagChangesNothing) {
  Thread thread = MakeThread(ServerId('A', 1), "t");
  Seed({&thread});
  ph::UpdateObjectTag::Request request;
  request.set_object_id(thread.id());
  request.set_key("k");
  request.set_value("v");
  std::string response;
  EXPECT_TRUE(CallBytes(ph::UPDATE_OBJECT_TAG, request.SerializeAsString(),
                        &response));
  EXPECT_EQ(response, "");
  EXPECT_FALSE(changes_.HasContent());
  EXPECT_TRUE(api_.exchanges().empty());
  Thread stored;
  ASSERT_TRUE(Load(thread.id(), &stored));
  EXPECT_TRUE(stored.dirty().empty());
}

}  // namespace
}  // namespace syncer
