// The engine end to end against the fake sync service: a first sync, edits
// made offline, the reconnect that saves them, and a restart.

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/engine/application.h"
#include "syncer/app/engine/testing/engine_fixture.h"
#include "syncer/app/runtime/save_payloads_loop.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/testing/wait_until.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testing::FakeSyncService;
using testing::PollUntil;
using Endpoint = FakeSyncService::Endpoint;

// service_ holds the expected state of the account, and the helpers compare the client's store
// with it. The fields at the end keep the ids that SeedService creates, so that the test can edit
// those objects later.
class ApplicationEndToEndTest : public testing::EngineFixture {
 protected:
  // The servers' account: people, a chat, a document, a folder, and a
  // thread that only a bulk payload brings.
  void SeedService() {
    for (const char* name : {"Ada", "Grace"}) {
      User user;
      // Ada takes the fixture's kUserId and Grace a fresh id. The literal is wrapped in
      // std::string because comparing two char pointers would compare addresses.
      user.set_id(name == std::string("Ada") ? kUserId
                                             : service_.NewId(proto::id::USER));
      user.set_name(name);
      service_.Put(user);
    }
    chat_ = PutThread("chat");
    for (int i = 0; i < 3; ++i) PutMessage(chat_, "hello " + std::to_string(i));

    document_thread_ = PutThread("plans");
    Document document;
    document.set_id(service_.NewId(proto::id::DOCUMENT, document_thread_));
    document.set_thread_id(document_thread_);
    // The document and its sections have the thread as their root, as the chat's messages do.
    document.set_root_id(document_thread_);
    service_.Put(document);
    for (int i = 0; i < 2; ++i) {
      Section section;
      section.set_id(service_.NewId(proto::id::SECTION, document_thread_));
      section.set_thread_id(document_thread_);
      section.set_document_id(document.id());
      section.set_root_id(document_thread_);
      section.set_position(std::to_string(i));
      service_.Put(section);
      sections_.push_back(section.id());
    }

    Folder folder;
    folder.set_id(service_.NewId(proto::id::FOLDER));
    folder.set_title("projects");
    service_.Put(folder);

    // The bulk payload carries a whole thread that the inbox sync leaves out.
    const std::string bulk_thread = PutThread("archive");
    Payload bulk;
    Thread thread;
    // The objects are read back from the service because PutThread and PutMessage set no sequence
    // or checksum, and ExpectStoreEqualsTheModel later compares both with the service's copy.
    // ASSERT_TRUE also requires this helper to return void.
    ASSERT_TRUE(service_.Get(bulk_thread, &thread));
    *bulk.add_threads() = thread;
    service_.Omit(Endpoint::kZeroPartial, bulk_thread);
    for (int i = 0; i < 2; ++i) {
      const std::string id = PutMessage(bulk_thread, "old");
      Message message;
      ASSERT_TRUE(service_.Get(id, &message));
      *bulk.add_messages() = message;
      // Ids are left out one by one: omitting the thread above does not cover its messages here.
      service_.Omit(Endpoint::kZeroPartial, id);
      bulk_message_ = id;
    }
    service_.AnnounceBulkPayload(Endpoint::kZeroPartial,
                                 service_.PutBulkPayload(bulk));
  }

  std::string PutThread(const std::string& title) {
    Thread thread;
    thread.set_id(service_.NewId(proto::id::THREAD));
    thread.set_title(title);
    service_.Put(thread);
    return thread.id();
  }

  std::string PutMessage(const std::string& thread_id,
                         const std::string& text) {
    Message message;
    message.set_id(service_.NewId(proto::id::MESSAGE, thread_id));
    message.set_thread_id(thread_id);
    message.set_root_id(thread_id);
    message.set_text(text);
    service_.Put(message);
    return message.id();
  }

  // Every object of the service's model is in the store at the same version.
  void ExpectStoreEqualsTheModel() {
    // Goes from the model to the store, so an object that exists only in the store does not fail
    // the check. The type comes from the id, which lets one loop handle users, threads, messages,
    // sections and folders alike.
    for (const std::string& id : service_.ObjectIds()) {
      std::unique_ptr<Type> type = Type::Get(db::Slice(id));
      std::unique_ptr<Object> server = type->CreateObject();
      std::unique_ptr<Object> local = type->CreateObject();
      ASSERT_NE(server, nullptr) << id;
      ASSERT_TRUE(service_.Get(id, server.get())) << id;
      ASSERT_TRUE(database_->storage()->Read(id, local.get(), false)) << id;
      EXPECT_EQ(type->sequence(*local), type->sequence(*server)) << id;
      EXPECT_EQ(type->part_checksum(*local), type->part_checksum(*server))
          << id;
    }
  }

  // The store holds every root's receipt as the service has it now.
  bool ReceiptsMatchTheModel() {
    // Answers false at the first difference instead of asserting, so that PollUntil can call it
    // again while a checksum pass is still bringing receipts.
    for (const std::string& root_id : service_.RootIds()) {
      Receipt server;
      Root local;
      if (!service_.GetReceipt(root_id, &server)) return false;
      database_->checksum()->GetReceiptForRoot(root_id, &local);
      if (local.receipt().SerializeAsString() != server.SerializeAsString()) {
        return false;
      }
    }
    return true;
  }

  // Needs TestStartMonitoringChecksumLoop to be called before StartUpdating, as the test does for
  // the first start and again after the restart.
  void WaitForFirstChecksumPass() {
    ASSERT_TRUE(PollUntil([this] {
      return database_->TestChecksumLoopExited();
    }));
  }

  // Runs save passes until `done`, whatever the back-off says.
  bool SaveUntil(const std::function<bool()>& done) {
    SavePayloadsLoop* loop = application_->save_payloads_loop_for_testing();
    return PollUntil([&] {
      // The condition is tested before each ExecuteNow, so no further pass is requested once it
      // holds. The test counts save requests exactly and depends on this.
      if (done()) return true;
      loop->ExecuteNow();
      return false;
    });
  }

  std::string chat_;
  std::string document_thread_;
  std::vector<std::string> sections_;
  std::string bulk_message_;
};

// The stages build on each other: the offline edits need the synced sections and chat, and the
// restart must find a store with nothing left to save.
TEST_F(ApplicationEndToEndTest, FirstSyncOfflineEditsReconnectAndRestart) {
  SeedService();
  database_->TestStartMonitoringChecksumLoop();
  application_->StartUpdating(/*update_inbox=*/true);
  WaitForFirstChecksumPass();
  EXPECT_EQ(service_.CallCount(Endpoint::kZeroPartial), 1);
  EXPECT_EQ(service_.CallCount(Endpoint::kBulkPayload), 1);
  ExpectStoreEqualsTheModel();
  EXPECT_TRUE(ReceiptsMatchTheModel());

  // Offline: every upload fails.
  service_.FailNext(Endpoint::kSavePayloads, 3, 503);
  Thread thread;
  thread.set_id(ID::TempId(proto::id::THREAD));
  thread.set_title("made offline");
  thread.add_dirty(6);
  Message first;
  first.set_id(ID::TempId(proto::id::MESSAGE));
  // The message names its thread by the temp id, as thread and as root, since neither object has a
  // server id yet.
  first.set_thread_id(thread.id());
  first.set_root_id(thread.id());
  first.set_text("first words");
  first.add_dirty(13);
  Section section;
  // Starts from the stored section, so the edit keeps its other fields and changes just the text
  // and the dirty mark.
  ASSERT_TRUE(database_->storage()->Read(sections_[0], &section, false));
  section.set_alt_rtml("edited offline");
  section.add_dirty(14);
  Message reply;
  reply.set_id(ID::TempId(proto::id::MESSAGE));
  reply.set_thread_id(chat_);
  reply.set_root_id(chat_);
  reply.set_text("a reply");
  reply.add_dirty(13);
  // The thread is written ahead of the message that refers to it.
  for (const Object* edit :
       std::vector<const Object*>{&thread, &first, &section, &reply}) {
    ASSERT_TRUE(Write(*edit));
  }

  ASSERT_TRUE(SaveUntil([this] { return !delegate_.calls().unsaved.empty(); }));
  // The third failure reported the edits.
  const UnsavedChanges report = delegate_.calls().unsaved.front();
  EXPECT_EQ(report.most_recent_response_status_code(), 503);
  std::map<std::string, UnsavedChanges::UnsavedChange> by_thread;
  for (const auto& change : report.unsaved_changes()) {
    // Keyed by thread, so the checks below do not depend on the order of the changes in the
    // report.
    by_thread[change.thread_id()] = change;
  }
  // Four edits give three entries: the new thread and its first message share one, the section
  // falls under document_thread_ and the reply under chat_.
  ASSERT_EQ(by_thread.size(), 3u);
  EXPECT_THAT(by_thread[thread.id()].message_ids(), ElementsAre(first.id()));
  EXPECT_THAT(by_thread[document_thread_].section_ids(),
              ElementsAre(sections_[0]));
  EXPECT_THAT(by_thread[chat_].message_ids(), ElementsAre(reply.id()));

  // Back online.
  ASSERT_TRUE(SaveUntil([this] { return !database_->NeedsSavePayloads(); }));
  // Waits for the delegate separately, because its calls may arrive after the store has no more
  // payloads to save. The second report must be empty, which is how the delegate learns that the
  // earlier edits are no longer unsaved.
  ASSERT_TRUE(delegate_.WaitFor([](const auto& calls) {
    return calls.unsaved.size() == 2 && !calls.saving.empty() &&
           !calls.saving.back();
  }));
  EXPECT_EQ(delegate_.calls().unsaved.back().ByteSizeLong(), 0u);
  // Three failed uploads and one that succeeded, so a single request carried all four edits.
  EXPECT_EQ(service_.CallCount(Endpoint::kSavePayloads), 4);
  // The section is not in this list because it had a server id from the start; it is checked by
  // its text below.
  for (const Object* temp : std::vector<const Object*>{&thread, &first,
                                                       &reply}) {
    const std::string temp_id = Type::Get(*temp)->id(*temp);
    const std::string server_id = service_.ServerIdForTempId(temp_id);
    ASSERT_EQ(server_id.size(), 11u) << temp_id;
    std::unique_ptr<Object> local = Type::Get(*temp)->CreateObject();
    // Reading by the server id shows that the store has taken over the new id, not just that the
    // service assigned one.
    EXPECT_TRUE(database_->storage()->Read(server_id, local.get(), false))
        << server_id;
  }
  Section saved;
  ASSERT_TRUE(service_.Get(sections_[0], &saved));
  EXPECT_EQ(saved.alt_rtml(), "edited offline");
  ExpectStoreEqualsTheModel();
  // The saves changed the roots' receipts; a checksum pass brings them.
  application_->DebugChecksumNow();
  ASSERT_TRUE(PollUntil([this] { return ReceiptsMatchTheModel(); }));

  // A restart finds nothing left to sync.
  application_.reset();
  // The application holds a raw pointer to the database, so it is destroyed before the database is
  // reopened and made again afterwards with the new pointer.
  OpenDatabase();
  MakeApplication(/*use_updater=*/false);
  database_->TestStartMonitoringChecksumLoop();
  // The fake service outlives the restart and its counts go on from the first run. They are taken
  // before StartUpdating, so equal counts afterwards mean that the restart sent no such request.
  const int checksums = service_.CallCount(Endpoint::kChecksum);
  const int saves = service_.CallCount(Endpoint::kSavePayloads);
  application_->StartUpdating(true);
  WaitForFirstChecksumPass();
  EXPECT_EQ(service_.CallCount(Endpoint::kChecksum), checksums);
  EXPECT_EQ(service_.CallCount(Endpoint::kSavePayloads), saves);
  EXPECT_FALSE(database_->NeedsSavePayloads());
  ExpectStoreEqualsTheModel();
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
