/*
 * Runs the access, recovery, wipeout, join, visit, purge and folder-object handlers from table
 * rows and compares all that a call leaves behind. A shared runner scripts the fake server, makes
 * the call with serialized bytes, then checks the result, the answer, the change set, the
 * broadcast ids and the request sent. Server requests and answers are built with the same byte
 * helper as the expectations, so a field set on one side alone fails the comparison. Rows of a
 * table share one store that is not reset between them, so a later row sees what an earlier one
 * wrote.
 */
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "access.pb.h"
#include "affinity.pb.h"
#include "api.pb.h"
#include "folders_common.pb.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "sidebar.pb.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/type.h"
#include "syncer/db/db.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
namespace api = proto::api;

using Dirty = std::vector<int>;

// The `dirty` list (header field 4) of any object.
Dirty DirtyOf(const Object& object) {
  // Reflection lets one helper serve every object type. An object passed here must declare field 4
  // as a repeated int32, because the calls below use the descriptor without checking it.
  const google::protobuf::FieldDescriptor* field =
      object.GetDescriptor()->FindFieldByNumber(4);
  const google::protobuf::Reflection* reflection = object.GetReflection();
  Dirty dirty;
  // Order and duplicates are kept, so an expected list of {9, 3} does not match {3, 9}.
  for (int i = 0; i < reflection->FieldSize(object, field); ++i) {
    dirty.push_back(reflection->GetRepeatedInt32(object, field, i));
  }
  return dirty;
}

// Builds the smallest update whose merge can be noticed: one thread with an id and a sequence. The
// separately built answers use ids 11 to 14, so a broadcast id tells which answer it came from.
api::SyncerResponse UpdatesWithThread(const std::string& id) {
  api::SyncerResponse updates;
  Thread thread;
  thread.set_id(id);
  thread.set_sequence(1);
  Type::AddCopyToPayload(updates.mutable_payloads(), thread);
  return updates;
}

// Message has to be named at the call. That allows a lambda taking auto* to convert to the
// std::function, which then fixes its parameter type.
template <typename Message>
std::string Bytes(std::function<void(Message*)> fill) {
  Message message;
  fill(&message);
  // The partial form serializes a message even when required fields are unset, so a row may
  // describe an incomplete request.
  return message.SerializePartialAsString();
}

class ActionHandlersTest : public testing::HandlersFixture {
 protected:
  // One case: the request and the server's script, and what the call must
  // leave: its result and answer, the ids it wrote or merged (a "temp:X"
  // entry stands for a client-made id of type X) with their `dirty` lists,
  // the server request it sent, and any further look at the store.
  struct Case {
    std::string name;
    ph::Handler handler;
    std::string request;
    std::string path;                // "" for a local write
    // Borrowed, so the message must outlive Run. It is looked at only when path is set, which is
    // why the local rows can pass nullptr and still expect success.
    const google::protobuf::MessageLite* answer = nullptr;  // null: fails
    bool result = false;
    // Serialized bytes of the whole response. The default matches a response in which no field was
    // set, as the failing rows expect.
    std::string response = {};
    std::map<std::string, Dirty> written = {};
    std::string sent = {};  // the expected server request, no device version
    // Runs after the standard expectations, while changes_ still holds this call's change set.
    std::function<void()> check = {};
    // The ids a merged answer handed to the windows through the engine's
    // delegate, once each; never in the call's own change set.
    std::vector<std::string> broadcast = {};
  };

  // Any count other than one gives a text such as "<0 sent>" or "<2 sent>", so a missing or
  // repeated call shows up as a readable mismatch with the expected bytes.
  template <typename ServerRequest>
  std::string SentTo(const std::string& path) {
    std::vector<ServerRequest> sent = api_.Requests<ServerRequest>(path);
    if (sent.size() != 1) return "<" + std::to_string(sent.size()) + " sent>";
    // The device version is removed from the local copy because the expected requests are written
    // without it.
    sent[0].clear_device_version();
    return sent[0].SerializePartialAsString();
  }

  // The request type has to be known at compile time, so the handler picks it here. A new handler
  // that calls the server needs its own case, or its rows are compared with the placeholder text
  // of the default branch.
  std::string SentBytes(ph::Handler handler, const std::string& path) {
    switch (handler) {
      case ph::REQUEST_ACCESS:
        return SentTo<api::AccessRequest>(path);
      case ph::RECOVER_THREAD:
        return SentTo<api::RecoverThreadRequest>(path);
      case ph::WIPEOUT_THREAD:
        return SentTo<api::WipeoutThreadRequest>(path);
      case ph::JOIN_FOLDER:
        return SentTo<api::JoinFolderRequest>(path);
      default:
        return "<no server call expected>";
    }
  }

  // The written ids, a client-made one shown as "temp:" and its type char.
  std::map<std::string, Dirty> Written() {
    std::map<std::string, Dirty> written;
    // The ids come from the change set but the objects are loaded one by one, so an id that was
    // announced without being stored fails here.
    for (const std::string& id : changes_.ids()) {
      std::unique_ptr<Type> type = Type::Get(db::Slice(id));
      std::unique_ptr<Object> object = type->CreateObject();
      EXPECT_TRUE(object != nullptr && Load(id, object.get())) << id;
      // DirtyOf dereferences the object, so an id without a creatable type is reported by the
      // expectation above and then passed over.
      if (object == nullptr) continue;
      // The random part of a client-made id cannot be predicted, so the first six characters stand
      // for it: "temp:" plus the type char, as in "temp:F". Two new objects of one type would
      // therefore share a single entry.
      const std::string key =
          ID::IsTempId(db::Slice(id)) ? id.substr(0, 6) : id;
      written[key] = DirtyOf(*object);
    }
    return written;
  }

  // Runs the rows in order on one store. The fake server and the change set start afresh for each
  // row; stored objects do not, so rows may build on each other.
  void Run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      api_.Reset();
      // A new change set per row keeps Written() to the ids of this call alone.
      changes_ = Changes(Changes::Source::CLIENT, &clock_);
      // The script must be in place before the call. A row with a path but no answer makes the
      // server fail with status 500.
      if (!c.path.empty()) {
        if (c.answer != nullptr) {
          api_.Answer(c.path, *c.answer);
        } else {
          api_.Fail(c.path, 500);
        }
      }
      // Broadcasts are not reset with the rest, so their count is taken before the call and only
      // those added after it are compared.
      const size_t broadcasts = Broadcasts();
      std::string response;
      EXPECT_EQ(CallBytes(c.handler, c.request, &response), c.result);
      EXPECT_EQ(response, c.response);
      EXPECT_EQ(Written(), c.written);
      EXPECT_EQ(BroadcastIds(broadcasts), c.broadcast);
      // A local write must not contact the server at all. For a server row SentBytes also checks
      // that exactly one request went to the path.
      if (c.path.empty()) {
        EXPECT_TRUE(api_.exchanges().empty());
      } else {
        EXPECT_EQ(SentBytes(c.handler, c.path), c.sent);
      }
      if (c.check) c.check();
    }
  }
};

TEST_F(ActionHandlersTest, ServerCalls) {
  const std::string kThread = ServerId('A', 1);
  const std::string kFolder = ServerId('O', 2);

  api::GenericResponse generic;
  api::RecoverThreadResponse recovered;
  *recovered.mutable_syncer_response() = UpdatesWithThread(ServerId('A', 11));
  recovered.set_deleted_user_id("abcAE000009");
  api::RecoverThreadResponse recovered_bare;  // no syncer_response
  // Keeps the thread update of the good answer and adds an error. The row expects no broadcast, so
  // merging the updates of a refused answer would be caught.
  api::RecoverThreadResponse recover_refused = recovered;
  recover_refused.mutable_syncer_response()->mutable_error()->set_message("x");
  api::SyncerResponse wiped = UpdatesWithThread(ServerId('A', 12));
  // Carries thread 13, which no row expects to be broadcast, so a merge despite the error would
  // fail the refused row.
  api::SyncerResponse wipe_refused = UpdatesWithThread(ServerId('A', 13));
  wipe_refused.mutable_error()->set_message("x");
  api::JoinFolderResponse joined;
  *joined.mutable_updates() = UpdatesWithThread(ServerId('A', 14));
  // Still carries thread 14 beside the alert, so the row can show that an alert keeps the updates
  // from being merged.
  api::JoinFolderResponse join_refused = joined;
  join_refused.mutable_alert_user_error()->set_error(
      proto::users::AlertUserError::HIT_MEMBER_CAP);

  const std::string access_request = Bytes<ph::RequestAccess::Request>(
      [&](auto* r) { r->set_object_id(kThread); });
  // The request names a single object, while the server message takes a list, so the id is
  // expected as its one element.
  const std::string access_sent = Bytes<api::AccessRequest>(
      [&](auto* r) { r->add_object_ids(kThread); });
  const std::string recover_request = Bytes<ph::RecoverThread::Request>(
      [&](auto* r) { r->set_thread_id(kThread); });
  const std::string recover_sent = Bytes<api::RecoverThreadRequest>(
      [&](auto* r) { r->set_thread_id(kThread); });
  const std::string wipe_request = Bytes<ph::WipeoutThread::Request>(
      [&](auto* r) { r->set_thread_id(kThread); });
  const std::string wipe_sent = Bytes<api::WipeoutThreadRequest>(
      [&](auto* r) { r->set_thread_id(kThread); });
  const std::string join_request = Bytes<ph::JoinFolder::Request>(
      [&](auto* r) { r->set_folder_id(kFolder); });
  const std::string join_sent = Bytes<api::JoinFolderRequest>([&](auto* r) {
    r->set_folder_id(kFolder);
    r->set_secret_path("");
  });

  // The columns follow the fields of Case: name, handler, request, path, answer, result, response,
  // written, sent, check, broadcast. Trailing columns left out take their defaults, so a refused
  // row without a broadcast list asserts that nothing was merged. The written column is empty
  // throughout, because merged ids reach the windows through the delegate and not through the
  // call's change set.
  Run({
      {"request access", ph::REQUEST_ACCESS, access_request, "request-access",
       &generic, true, "", {}, access_sent},
      {"request access with referrer", ph::REQUEST_ACCESS,
       Bytes<ph::RequestAccess::Request>([&](auto* r) {
         // The referrer is optional and must be passed on as given; the row before leaves it unset
         // in both messages.
         r->set_object_id(kThread);
         r->set_referrer("link");
       }),
       "request-access", &generic, true, "", {},
       Bytes<api::AccessRequest>([&](auto* r) {
         r->add_object_ids(kThread);
         r->set_referrer("link");
       })},
      {"request access of nothing", ph::REQUEST_ACCESS, "", "request-access",
       &generic, true, "", {},
       Bytes<api::AccessRequest>([](auto* r) { r->add_object_ids(""); })},
      {"request access fails", ph::REQUEST_ACCESS, access_request,
       "request-access", nullptr, false, "", {}, access_sent},

      {"recover", ph::RECOVER_THREAD, recover_request, "recover-thread",
       &recovered, true,
       Bytes<ph::RecoverThread::Response>(
           [](auto* r) { r->set_deleted_user_id("abcAE000009"); }),
       {}, recover_sent, {}, {ServerId('A', 11)}},
      {"recover with access check, bare answer", ph::RECOVER_THREAD,
       Bytes<ph::RecoverThread::Request>([&](auto* r) {
         // The flag is set to false here and expected in the sent request, whereas the plain
         // recover row leaves it unset on both sides. A handler that dropped the given flag would
         // fail this row.
         r->set_thread_id(kThread);
         r->set_recover_access_check(false);
       }),
       "recover-thread", &recovered_bare, true,
       Bytes<ph::RecoverThread::Response>(
           [](auto* r) { r->set_deleted_user_id(""); }),
       {},
       Bytes<api::RecoverThreadRequest>([&](auto* r) {
         r->set_thread_id(kThread);
         r->set_recover_access_check(false);
       })},
      {"recover refused", ph::RECOVER_THREAD, recover_request,
       "recover-thread", &recover_refused, false, "", {}, recover_sent},
      {"recover fails", ph::RECOVER_THREAD, recover_request, "recover-thread",
       nullptr, false, "", {}, recover_sent},

      {"wipe out", ph::WIPEOUT_THREAD, wipe_request, "wipeout-thread", &wiped,
       true, "", {}, wipe_sent, {}, {ServerId('A', 12)}},
      {"wipe out refused", ph::WIPEOUT_THREAD, wipe_request, "wipeout-thread",
       &wipe_refused, false, "", {}, wipe_sent},
      {"wipe out fails", ph::WIPEOUT_THREAD, wipe_request, "wipeout-thread",
       nullptr, false, "", {}, wipe_sent},

      {"join folder", ph::JOIN_FOLDER, join_request, "join-folder", &joined,
       true, "", {}, join_sent, {}, {ServerId('A', 14)}},
      {"join folder refused with an alert", ph::JOIN_FOLDER, join_request,
       "join-folder", &join_refused, true,
       Bytes<ph::JoinFolder::Response>([](auto* r) {
         // An alert counts as a successful call whose response carries the alert. That differs
         // from the refused recover and wipeout rows, where an error in the answer makes the call
         // return false.
         r->mutable_alert_user_error()->set_error(
             proto::users::AlertUserError::HIT_MEMBER_CAP);
       }),
       {}, join_sent},
      {"join folder fails", ph::JOIN_FOLDER, join_request, "join-folder",
       nullptr, false, "", {}, join_sent},
  });
}

// Covers the handlers that work on the local store alone: joining a thread, recording a visit,
// purging a workgroup, and placing or deleting a folder object.
TEST_F(ActionHandlersTest, LocalWrites) {
  // The letter is the type char of the id: A for a thread, O for a folder, R for a workgroup and Q
  // for a folder object. The wrong-type rows below depend on it.
  const std::string kJoinable = ServerId('A', 1);
  const std::string kClosed = ServerId('A', 2);
  const std::string kSidebar = ServerId('O', 3);
  const std::string kRecentThread = ServerId('A', 4);
  const std::string kRecentFolder = ServerId('O', 5);
  // Not seeded on purpose of the visit row, which expects a thread id to be recorded even though
  // no such thread is stored.
  const std::string kVisited = ServerId('A', 6);
  const std::string kWorkgroup = ServerId('R', 7);
  const std::string kWorkgroupFolder = ServerId('O', 8);
  const std::string kOrphanWorkgroup = ServerId('R', 9);
  const std::string kPlaced = ServerId('Q', 10);
  const std::string kUnplaced = ServerId('Q', 11);
  const std::string kLostFolderObject = ServerId('Q', 12);

  User user = MakeUser(kUserId, "me");
  // This link is how a visit finds the folder to write to; without it the handler returns false,
  // as the last test shows.
  user.set_sidebar_folder_id(kSidebar);
  Thread joinable = MakeThread(kJoinable, "open");
  joinable.add_permits(proto::access::READ_DOCUMENT);
  joinable.add_permits(proto::access::JOIN);
  // Apart from its title and id it differs from the joinable thread only in lacking JOIN, so the
  // refusal can be put down to that permit.
  Thread closed = MakeThread(kClosed, "closed");
  closed.add_permits(proto::access::READ_DOCUMENT);
  Folder sidebar = MakeFolder(kSidebar, "sidebar");
  sidebar.set_folder_class(proto::folders::FolderEnum::SIDEBAR);
  for (const auto& [id, type] :
       {std::pair{kRecentThread, proto::affinity::THREAD},
        std::pair{kRecentFolder, proto::affinity::FOLDER}}) {
    proto::sidebar::SidebarItem* item =
        sidebar.mutable_generated_sidebar()->add_recent_items();
    item->set_object_id(id);
    item->set_object_type(type);
    // Both start at priority 1, below the visit times 30 and 40 used later, so a visited item is
    // expected ahead of them.
    item->set_priority(1);
  }
  Workgroup workgroup;
  workgroup.set_id(kWorkgroup);
  workgroup.set_sequence(1);
  workgroup.set_folder_id(kWorkgroupFolder);
  Folder workgroup_folder = MakeFolder(kWorkgroupFolder, "team");
  workgroup_folder.set_workgroup_id(kWorkgroup);
  // Copies the workgroup but points at folder 99, which is not seeded, to reach the case where the
  // workgroup is found and its folder is not.
  Workgroup orphan = workgroup;
  orphan.set_id(kOrphanWorkgroup);
  orphan.set_folder_id(ServerId('O', 99));
  FolderObject placed;
  placed.set_id(kPlaced);
  placed.set_sequence(1);
  placed.set_folder_id(kRecentFolder);
  placed.set_position("m");
  // Despite the name it keeps position "m" from the copy, so a request without a position has an
  // existing value to leave alone.
  FolderObject unplaced = placed;
  unplaced.set_id(kUnplaced);
  FolderObject lost = placed;
  lost.set_id(kLostFolderObject);
  // Folder 98 is not seeded either, so deleting this object fails on the folder lookup, although
  // the object itself exists.
  lost.set_folder_id(ServerId('O', 98));
  Folder recent_folder = MakeFolder(kRecentFolder, "recent");
  // The locals unplaced and recent_folder stay unmodified from here on, as they serve as the
  // baselines for the byte comparisons below.
  Seed({&user, &joinable, &closed, &sidebar, &workgroup, &workgroup_folder,
        &orphan, &placed, &unplaced, &lost, &recent_folder});
  // A client-made thread id the servers answered with a folder's id.
  const std::string kTempToFolder = "temp:A" + std::string(31, '8');
  // The mapping is put under its raw key, from temp id to server id. The temp id carries the
  // thread char A while its target is a folder, so a handler has to check the type after resolving
  // the id and not just before.
  ASSERT_TRUE(database_->db()
                  ->Put(db::WriteOptions(), "tempid/" + kTempToFolder,
                        kRecentFolder)
                  .ok());

  auto join = [](const std::string& id) {
    return Bytes<ph::JoinThread::Request>([&](auto* r) {
      r->set_thread_id(id);
      r->set_secret_path("ignored");
    });
  };
  auto visit = [](const std::string& id, int64_t time) {
    return Bytes<ph::RecordObjectVisit::Request>([&](auto* r) {
      r->set_object_id(id);
      r->set_time(time);
    });
  };
  auto purge = [](const std::string& id) {
    return Bytes<ph::PurgeWorkgroup::Request>(
        [&](auto* r) { r->set_workgroup_id(id); });
  };
  // A null position leaves the field unset, which is a different request from one that sets some
  // position.
  auto place = [](const std::string& id, const char* position) {
    return Bytes<ph::UpdateFolderObject::Request>([&](auto* r) {
      r->set_folder_object_id(id);
      if (position != nullptr) r->set_position(position);
    });
  };
  // Returns plain ints in stored order, because the join rows check that a permit is appended at
  // the end.
  auto permits_of = [&](const std::string& id) {
    Thread thread;
    EXPECT_TRUE(Load(id, &thread));
    return std::vector<int>(thread.permits().begin(), thread.permits().end());
  };
  // Keeps the stored order, which the visit rows assert together with the priorities. Object types
  // are left out and checked separately where they matter.
  auto recent_items = [&] {
    Folder folder;
    EXPECT_TRUE(Load(kSidebar, &folder));
    std::vector<std::pair<std::string, int64_t>> items;
    for (const auto& item : folder.generated_sidebar().recent_items()) {
      items.emplace_back(item.object_id(), item.priority());
    }
    return items;
  };
  const std::vector<int> kPermitsBefore = {proto::access::READ_DOCUMENT,
                                           proto::access::JOIN};

  // The order of rows matters. "join again" expects the ALL that "join" already appended, and
  // "visit a listed folder" expects the thread recorded by the row before it. The int lists beside
  // the ids are the expected dirty field numbers, with {} for an object written without a mark.
  Run({
      {"join", ph::JOIN_THREAD, join(kJoinable), "", nullptr, true, "",
       {{"temp:F", {1}}, {kJoinable, {22}}}, "",
       [&] {
         EXPECT_EQ(permits_of(kJoinable),
                   (std::vector<int>{proto::access::READ_DOCUMENT,
                                     proto::access::JOIN,
                                     proto::access::ALL}));
         ThreadMember member;
         // The member has a new temp id that cannot be named in advance, so it is taken from the
         // change set. If none was written, the empty member fails the comparisons below.
         for (const ThreadMember& m : changes_.payload().thread_members()) {
           member = m;
         }
         EXPECT_EQ(member.thread_id(), kJoinable);
         // The thread is both the member's parent and its root, so both fields carry the same id.
         EXPECT_EQ(member.root_id(), kJoinable);
         EXPECT_EQ(member.user_id(), kUserId);
         EXPECT_EQ(member.added_by(), kUserId);
         // Exact equality works only while clock_ stands still between the call and this line.
         EXPECT_EQ(member.added_usec(), clock_.NowMicros());
         EXPECT_EQ(member.level(),
                   proto::threads::ThreadMemberEnum::PARTICIPANT);
         EXPECT_TRUE(member.joined_thread());
       }},
      // Appended, not merged: ALL once more for every join.
      {"join again", ph::JOIN_THREAD, join(kJoinable), "", nullptr, true, "",
       {{"temp:F", {1}}, {kJoinable, {22}}}, "",
       [&] {
         EXPECT_EQ(permits_of(kJoinable),
                   (std::vector<int>{
                       proto::access::READ_DOCUMENT, proto::access::JOIN,
                       proto::access::ALL, proto::access::ALL}));
       }},
      {"join without the permit", ph::JOIN_THREAD, join(kClosed), "", nullptr,
       false, "", {}, "",
       [&] { EXPECT_EQ(permits_of(kClosed),
                       std::vector<int>{proto::access::READ_DOCUMENT}); }},
      {"join a folder id", ph::JOIN_THREAD, join(kRecentFolder), "", nullptr,
       false, "", {}},
      {"join an absent thread", ph::JOIN_THREAD, join(ServerId('A', 97)), "",
       nullptr, false, "", {}},

      // The sidebar is the server's: written without a dirty mark.
      {"visit a new thread", ph::RECORD_OBJECT_VISIT, visit(kVisited, 30), "",
       nullptr, true, "", {{kSidebar, {}}}, "",
       [&] {
         // The new thread goes to the front with its visit time 30 as priority, and the two seeded
         // items keep their order behind it.
         EXPECT_EQ(recent_items(),
                   (std::vector<std::pair<std::string, int64_t>>{
                       {kVisited, 30}, {kRecentThread, 1}, {kRecentFolder, 1}}));
       }},
      {"visit a listed folder", ph::RECORD_OBJECT_VISIT,
       visit(kRecentFolder, 40), "", nullptr, true, "", {{kSidebar, {}}}, "",
       [&] {
         // The folder was already listed with priority 1. It moves to the front with 40 and its
         // old entry goes, so the list stays at three items instead of growing to four.
         EXPECT_EQ(recent_items(),
                   (std::vector<std::pair<std::string, int64_t>>{
                       {kRecentFolder, 40}, {kVisited, 30}, {kRecentThread, 1}}));
         Folder folder;
         ASSERT_TRUE(Load(kSidebar, &folder));
         EXPECT_EQ(folder.generated_sidebar().recent_items(0).object_type(),
                   proto::affinity::FOLDER);
       }},
      {"visit a document", ph::RECORD_OBJECT_VISIT,
       visit(ServerId('B', 50), 50), "", nullptr, false, "", {}},
      {"visit a temp thread id that resolves to a folder",
       ph::RECORD_OBJECT_VISIT, visit(kTempToFolder, 60), "", nullptr, false,
       "", {}},

      {"purge", ph::PURGE_WORKGROUP, purge(kWorkgroup), "", nullptr, true, "",
       {{kWorkgroup, {3}}, {kWorkgroupFolder, {}}}, "",
       [&] {
         Workgroup purged;
         ASSERT_TRUE(Load(kWorkgroup, &purged));
         // The workgroup is kept and flagged rather than erased, so it can still be loaded after
         // the purge.
         EXPECT_TRUE(purged.deleted());
         Folder folder;
         ASSERT_TRUE(Load(kWorkgroupFolder, &folder));
         // The folder outlives its workgroup: it is detached and becomes a root shared folder. The
         // row expects it written with no dirty mark, unlike the workgroup, which has field 3
         // marked.
         EXPECT_FALSE(folder.has_workgroup_id());
         EXPECT_TRUE(folder.is_root_shared_folder());
       }},
      // The workgroup stays written as deleted.
      {"purge with the folder missing", ph::PURGE_WORKGROUP,
       purge(kOrphanWorkgroup), "", nullptr, false, "",
       {{kOrphanWorkgroup, {3}}}},
      // A folder id names no workgroup: nothing is read as one and written
      // back under the folder's key.
      {"purge a folder id", ph::PURGE_WORKGROUP, purge(kRecentFolder), "",
       nullptr, false, "", {}},

      {"place", ph::UPDATE_FOLDER_OBJECT, place(kPlaced, "c"), "", nullptr,
       true, "", {{kPlaced, {9}}}, "",
       [&] {
         FolderObject stored;
         ASSERT_TRUE(Load(kPlaced, &stored));
         EXPECT_EQ(stored.position(), "c");
       }},
      {"place without a position", ph::UPDATE_FOLDER_OBJECT,
       place(kUnplaced, nullptr), "", nullptr, true, "", {{kUnplaced, {}}}, "",
       [&] {
         FolderObject stored;
         ASSERT_TRUE(Load(kUnplaced, &stored));
         // The object is still reported as written, yet its bytes equal the seeded ones, so
         // neither the position "m" nor the dirty list was touched.
         EXPECT_EQ(stored.SerializeAsString(), unplaced.SerializeAsString());
       }},
      {"place a folder id", ph::UPDATE_FOLDER_OBJECT,
       place(kRecentFolder, "c"), "", nullptr, false, "", {}},

      {"delete from a missing folder", ph::DELETE_FOLDER_OBJECT,
       Bytes<ph::DeleteFolderObject::Request>(
           [&](auto* r) { r->set_folder_object_id(kLostFolderObject); }),
       "", nullptr, false, "", {}},
      {"delete a folder id", ph::DELETE_FOLDER_OBJECT,
       Bytes<ph::DeleteFolderObject::Request>(
           [&](auto* r) { r->set_folder_object_id(kRecentFolder); }),
       "", nullptr, false, "", {}},
  });

  // Still unchanged: the folder the wrong-typed ids named.
  Folder folder;
  // The join, purge, place and delete rows each passed this id to a handler for another type. The
  // accepted visit named it too, but wrote to the sidebar folder only.
  ASSERT_TRUE(Load(kRecentFolder, &folder));
  EXPECT_EQ(folder.SerializeAsString(), recent_folder.SerializeAsString());
}

// Builds one folder and one object for each value of the folder class enum, so both the allowed
// and the refused classes are covered without listing the refused ones.
TEST_F(ActionHandlersTest, DeleteFolderObjectInEachFolderClass) {
  const std::set<int> kAllowed = {
      proto::folders::FolderEnum::STANDARD, proto::folders::FolderEnum::DESKTOP,
      proto::folders::FolderEnum::ARCHIVE, proto::folders::FolderEnum::PERSONAL,
      proto::folders::FolderEnum::COLLECTION};
  const google::protobuf::EnumDescriptor* classes =
      proto::folders::FolderEnum::Class_descriptor();
  std::vector<Case> cases;
  for (int i = 0; i < classes->value_count(); ++i) {
    const int folder_class = classes->value(i)->number();
    // Adding the class number to 100 gives each class its own folder and object, so deleting one
    // cannot affect the outcome of another.
    const std::string folder_id = ServerId('O', 100 + folder_class);
    const std::string object_id = ServerId('Q', 100 + folder_class);
    Folder folder = MakeFolder(folder_id, classes->value(i)->name());
    folder.set_folder_class(
        static_cast<proto::folders::FolderEnum::Class>(folder_class));
    FolderObject object;
    object.set_id(object_id);
    object.set_sequence(1);
    object.set_folder_id(folder_id);
    object.set_position("m");
    Seed({&folder, &object});

    const bool allowed = kAllowed.count(folder_class) > 0;
    // Path stays at its default "", so Run treats each row as a local write and also checks that
    // no server call was made.
    Case c;
    c.name = classes->value(i)->name();
    c.handler = ph::DELETE_FOLDER_OBJECT;
    c.request = Bytes<ph::DeleteFolderObject::Request>(
        [&](auto* r) { r->set_folder_object_id(object_id); });
    c.result = allowed;
    // The position (field 9) is marked before the deletion (field 3), and the order is part of the
    // expectation. A refused class keeps the default and so expects nothing written.
    if (allowed) c.written = {{object_id, {9, 3}}};
    // Captures copies, because the loop variables are gone by the time Run calls this.
    c.check = [this, object_id, allowed] {
      FolderObject stored;
      ASSERT_TRUE(Load(object_id, &stored));
      EXPECT_EQ(stored.deleted(), allowed);
      // Deleting empties the position but leaves the field present, so this holds for both
      // outcomes; a handler that cleared the field would fail here.
      EXPECT_TRUE(stored.has_position());
      EXPECT_EQ(stored.position(), allowed ? "" : "m");
    };
    cases.push_back(std::move(c));
  }
  // Pins the number of classes. When a value is added to the enum this fails, which forces a
  // decision on whether the new class belongs in kAllowed.
  ASSERT_EQ(cases.size(), 13u);
  Run(cases);
}

TEST_F(ActionHandlersTest, JoinAndVisitNeedTheSignedInUser) {
  const std::string kThread = ServerId('A', 1);
  Thread thread = MakeThread(kThread, "open");
  // The permit is granted so that the missing user is what stops the join.
  thread.add_permits(proto::access::JOIN);
  // A sidebar folder exists in the store, but no user points to it, so a visit must not find it by
  // other means.
  Folder sidebar = MakeFolder(ServerId('O', 2), "sidebar");
  User without_sidebar = MakeUser(kUserId, "me");
  Seed({&thread, &sidebar});

  ph::JoinThread::Request join;
  join.set_thread_id(kThread);
  ph::RecordObjectVisit::Request visit;
  visit.set_object_id(kThread);
  // No user object is stored yet, so both handlers have to fail at looking up the signed-in user.
  EXPECT_FALSE(Call(ph::JOIN_THREAD, join, nullptr));
  EXPECT_FALSE(Call(ph::RECORD_OBJECT_VISIT, visit, nullptr));
  // A user without a sidebar folder has nowhere to record the visit.
  Seed({&without_sidebar});
  EXPECT_FALSE(Call(ph::RECORD_OBJECT_VISIT, visit, nullptr));
  // The test does not reset changes_ between its calls, so this one check covers all three.
  EXPECT_TRUE(changes_.ids().empty());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
