#include "syncer/core/store/database.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api.pb.h"
#include "autocomplete.pb.h"
#include "fragments.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "leveldb/env.h"
#include "leveldb/helpers/memenv.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/random.h"
#include "syncer/core/base/testing/fake_clock.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/preferences.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/testing/fake_network_delegate.h"
#include "syncer/db/testing/fault_injection_env.h"
#include "threads_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeClock;
using testing::FakeNetworkDelegate;
using testing::FaultInjectionEnv;
using testing::ScopedLogCapture;
using testing::ScopedTempDir;

constexpr char kUser[] = "abcAEuser01";
constexpr char kApi[] = "https://api.drux.example";
constexpr char kThread[] = "abcAAthrd01";

// The ids a search reports (the results are a lite message, with no text
// form to look into).
std::vector<std::string> Found(Autocomplete* search, const std::string& query,
                               int32_t types) {
  proto::autocomplete::Results results;
  search->Search(query, &results, types, 10);
  std::vector<std::string> ids;
  for (const auto& result : results.results()) {
    for (const auto& entry : result.entries()) ids.push_back(entry.id());
  }
  return ids;
}

TEST(DatabasePathTest, PathsAndLocalServers) {
  EXPECT_EQ(Database::DatabasePath("u1", "/d", "https://api.drux.example",
                                   Database::kSchemaVersion),
            "/d/u1.2.0");
  EXPECT_EQ(Database::DatabasePath("u1", "/d", "http://10.0.0.1:8080/",
                                   Database::kSchemaVersion),
            "/d/u1.local.2.0");
  const struct {
    const char* url;
    bool local;
  } kCases[] = {
      {"http://10.0.0.1", true},
      {"https://10.0.0.1:8080", true},
      {"http://10.0.0.1:8080/", true},
      {"http://10.0.0.1/api", false},
      {"http://10.0.0.1.example.com", false},
      {"https://api.localhost.example/x", true},
      {"https://drux.localhost", true},
      {"https://api.drux.example", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Database::IsLocal(c.url), c.local) << c.url;
  }
}

TEST(DatabasePathTest, WebBaseHost) {
  const struct {
    const char* url;
    const char* host;
  } kCases[] = {
      {"https://api.corp.example", "corp.example"},
      {"https://corp.example/", "corp.example"},
      {"https://api.Corp.example", "drux.example"},
      {"https://api.corp.example/v2", "drux.example"},
      {"http://localhost:8000", "drux.example"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Database::WebBaseHost(c.url), c.host) << c.url;
  }
}

TEST(DatabasePathTest, UserIdsThatCouldLeaveTheirDirectoryAreRefused) {
  ScopedTempDir dir;
  for (const char* id : {"", "../x", "a/b", "a b", "..", "x\n"}) {
    Database database;
    ScopedLogCapture log;
    EXPECT_FALSE(database.Open(id, dir.path(), kApi, false, true, false,
                               nullptr, nullptr))
        << id;
    EXPECT_FALSE(Database::WipeDatabase(id, dir.path(), kApi)) << id;
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "user id of length"));
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_TRUE(Database::IsValidUserId("abcAE-ser_1"));
}

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }

  void Open() {
    database_ = std::make_unique<Database>(&clock_);
    database_->SetEnvForTesting(&env_);
    ASSERT_TRUE(database_->Open(kUser, dir_.path(), kApi, false, true, false,
                                nullptr, nullptr));
    database_->SetNetworkDelegate(&delegate_);
  }
  void Reopen() {
    database_.reset();
    Open();
  }
  std::string Preference(const std::string& name) {
    return database_->preferences()->Get(name);
  }
  bool Apply(const Payload& payload, Source_Type source) {
    proto::api::SyncerResponse response;
    *response.mutable_payloads() = payload;
    Changes changes(Changes::Source::SYNC, &clock_);
    return database_->UpdateFromNetwork(response, &changes, source);
  }

  FakeClock clock_;
  FakeNetworkDelegate delegate_;
  ScopedTempDir dir_;
  testing::FaultInjectionEnv env_{leveldb::Env::Default()};
  std::unique_ptr<Database> database_;
};

TEST_F(DatabaseTest, FreshDatabaseRunsEveryUpgradeOnce) {
  ScopedLogCapture log;
  Payload payload;
  ASSERT_TRUE(database_->InitializeObjects(&payload));
  for (const char* key :
       {"perform_index_upgrade_THREAD_11", "perform_index_upgrade_FOLDER_8",
        "perform_index_upgrade_INVITED_COMPANY_MEMBER_2",
        "upgrade_companies_intercept_public_sharing2", "resync_threads_3",
        "resync_thread_members3", "resync_robot_thread_members",
        "local_document_snapshots_prelaunch_purge", "resource_manifest_parcels",
        "installed_usec"}) {
    EXPECT_EQ(Preference(key), std::to_string(clock_.NowMicros())) << key;
  }
  // The member upgrade waits for a version 1 this database never ran.
  EXPECT_EQ(Preference("perform_index_upgrade_THREAD_MEMBER_2"), "");
  EXPECT_EQ(log.Texts(LogLevel::INFO).size() > 0, true);

  Reopen();
  ScopedLogCapture second;
  Payload again;
  ASSERT_TRUE(database_->InitializeObjects(&again));
  for (const std::string& line : second.Texts(LogLevel::INFO)) {
    EXPECT_FALSE(line.starts_with("Updating indexes")) << line;
    EXPECT_FALSE(line.starts_with("Forcing resync")) << line;
  }
}

TEST_F(DatabaseTest, CursorsFillTheRequests) {
  proto::api::PartialRequest partial;
  database_->GetPartialRequest(&partial);
  EXPECT_FALSE(partial.has_min_updated_usec());
  EXPECT_TRUE(partial.use_recipe3());
  EXPECT_EQ(partial.fragment_collection_data_size(), 4);

  database_->preferences()->Set("min_updated_usec", "12");
  database_->preferences()->Set("update_checkpoint_usec", "34");
  database_->preferences()->Set("update_checkpoint_version", "5");
  database_->preferences()->Set("backlog_updated_usec", "56");
  partial.Clear();
  database_->GetPartialRequest(&partial);
  EXPECT_EQ(partial.min_updated_usec(), 12);
  proto::api::UpdateRequest update;
  database_->GetUpdateRequest(&update);
  EXPECT_EQ(update.checkpoint_usec(), 34);
  EXPECT_EQ(update.checkpoint_version(), 5);
  EXPECT_FALSE(update.has_id());
  proto::api::BacklogRequest backlog;
  database_->GetBacklogRequest(&backlog);
  EXPECT_TRUE(backlog.use_element_index());
  EXPECT_EQ(backlog.backlog_updated_usec(), 56);
  proto::api::RestoreVersionRequest restore;
  database_->GetRestoreVersionRequest(&restore, "abcADmesg01");
  EXPECT_EQ(restore.min_updated_usec(), 12);
  EXPECT_EQ(restore.message_id(), "abcADmesg01");
  EXPECT_TRUE(restore.revert_to_previous());
  EXPECT_FALSE(restore.has_secret_path());
}

TEST_F(DatabaseTest, CursorsAreStoredOnlyAfterTheirDataAndByTheRightSources) {
  Payload payload;
  payload.set_min_updated_usec(100);
  payload.set_backlog_updated_usec(7);
  // A fresh database takes cursors only from the first-sync sources.
  ASSERT_TRUE(Apply(payload, Source::CHECKSUM));
  EXPECT_EQ(Preference("min_updated_usec"), "");
  EXPECT_EQ(Preference("backlog_updated_usec"), "7");
  ASSERT_TRUE(Apply(payload, Source::PARTIAL));
  EXPECT_EQ(Preference("min_updated_usec"), "100");
  payload.set_min_updated_usec(200);
  ASSERT_TRUE(Apply(payload, Source::CHECKSUM));
  EXPECT_EQ(Preference("min_updated_usec"), "200");

  // A failed apply moves no cursor.
  Message message;
  message.set_id("abcADmesg01");
  message.set_thread_id(kThread);
  message.set_root_id(kThread);
  message.set_sequence(1);
  message.set_part_checksum(1);
  *payload.add_messages() = message;
  payload.set_min_updated_usec(300);
  payload.set_backlog_updated_usec(8);
  env_.SetFault(testing::FaultInjectionEnv::Fault::kIOError);
  EXPECT_FALSE(Apply(payload, Source::PARTIAL));
  env_.SetFault(testing::FaultInjectionEnv::Fault::kNone);
  EXPECT_EQ(Preference("min_updated_usec"), "200");
  EXPECT_EQ(Preference("backlog_updated_usec"), "7");
}

// A server that trims a thread sends the survivors with the MAX_SEQUENCE
// tombstone, and the tombstones of a response are applied before its
// objects: a message the same response brings at or above the tombstone's
// sequence was kept by the servers, and keeps its unsaved edit.
TEST_F(DatabaseTest, ATombstoneSparesWhatItsOwnResponseKeeps) {
  const struct {
    const char* name;
    const char* message;    // edited here, stored at sequence 2
    const char* delivered;  // the message the response carries
    int64_t sequence;       // ... at this sequence
    bool taken;
  } kCases[] = {
      {"the message at a newer sequence", "abcADmesg01", "abcADmesg01", 4,
       false},
      {"the message at the tombstone's sequence", "abcADmesg02",
       "abcADmesg02", 3, false},
      {"only another message of the thread", "abcADmesg03", "abcADmesg04", 4,
       true},
  };
  const auto message = [](const std::string& id, int64_t sequence) {
    Message message;
    message.set_id(id);
    message.set_thread_id(kThread);
    message.set_root_id(kThread);
    message.set_sequence(sequence);
    message.set_part_checksum(100 + sequence);
    message.set_text("theirs " + std::to_string(sequence));
    return message;
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string kMessage = c.message;
    Payload first;
    *first.add_messages() = message(kMessage, 2);
    ASSERT_TRUE(Apply(first, Source::PARTIAL));
    Message edited = message(kMessage, 2);
    edited.set_text("mine");
    edited.add_dirty(Message::kTextFieldNumber);
    Changes local(Changes::Source::CLIENT, &clock_);
    ASSERT_TRUE(database_->WriteLocalChange(edited, &local));

    proto::api::SyncerResponse response;
    *response.mutable_payloads()->add_messages() =
        message(c.delivered, c.sequence);
    proto::id::GroupTombstone* tombstone = response.add_group_tombstones();
    tombstone->set_root_id(kThread);
    tombstone->set_group_id_type(proto::id::MESSAGE);
    tombstone->set_tombstone_type(proto::id::GroupTombstone::MAX_SEQUENCE);
    tombstone->set_sequence(3);
    ScopedLogCapture log;
    Changes changes(Changes::Source::SYNC, &clock_);
    ASSERT_TRUE(database_->UpdateFromNetwork(response, &changes,
                                             Source::LISTEN));
    Message stored;
    EXPECT_EQ(database_->LoadObject(kMessage, &stored, false), !c.taken);
    EXPECT_EQ(log.Contains(LogLevel::WARN, "with unsaved changes"), c.taken);
    if (!c.taken) {
      EXPECT_EQ(stored.text(), "mine");
      EXPECT_EQ(stored.sequence(), 2);
      EXPECT_THAT(stored.dirty(), ElementsAre(Message::kTextFieldNumber));
    }
  }
}

// A tombstone that cannot read what decides it fails the response: its
// objects and cursors wait for the response to come again, instead of the
// cursors moving past a withdrawal never made. Any read of the files may be
// the one that fails (caches cold): the response either fails and keeps
// the cursor, or takes the whole group.
TEST_F(DatabaseTest, ATombstoneThatCannotReadFailsTheResponse) {
  const std::vector<std::string> kMessages = {"abcADmesg07", "abcADmesg08",
                                              "abcADmesg09"};
  Payload first;
  for (const std::string& id : kMessages) {
    Message* message = first.add_messages();
    message->set_id(id);
    message->set_thread_id(kThread);
    message->set_root_id(kThread);
    message->set_sequence(2);
    message->set_part_checksum(102);
  }
  const auto stored = [&] {
    int count = 0;
    for (const std::string& id : kMessages) {
      Message message;
      count += database_->LoadObject(id, &message, false) ? 1 : 0;
    }
    return count;
  };
  for (const auto type : {proto::id::GroupTombstone::ALL,
                          proto::id::GroupTombstone::MAX_SEQUENCE}) {
    SCOPED_TRACE(proto::id::GroupTombstone::TombstoneType_Name(type));
    int failed = 0;
    bool applied = false;
    for (int reads = 0; !applied; ++reads) {
      SCOPED_TRACE(reads);
      ASSERT_LT(reads, 100);
      ASSERT_TRUE(Apply(first, Source::PARTIAL));
      ASSERT_EQ(stored(), 3);
      Reopen();  // records into tables, caches cold
      clock_.AdvanceSeconds(1);
      proto::api::SyncerResponse response;
      response.mutable_payloads()->set_min_updated_usec(clock_.NowMicros());
      proto::id::GroupTombstone* tombstone = response.add_group_tombstones();
      tombstone->set_root_id(kThread);
      tombstone->set_group_id_type(proto::id::MESSAGE);
      tombstone->set_tombstone_type(type);
      tombstone->set_sequence(5);
      const std::string cursor = Preference("min_updated_usec");
      env_.FailReadsAfter(reads);
      Changes changes(Changes::Source::SYNC, &clock_);
      applied = database_->UpdateFromNetwork(response, &changes,
                                             Source::PARTIAL);
      env_.ClearReadFault();
      if (applied) {
        EXPECT_EQ(Preference("min_updated_usec"),
                  std::to_string(clock_.NowMicros()));
        EXPECT_EQ(stored(), 0);
      } else {
        ++failed;
        EXPECT_EQ(Preference("min_updated_usec"), cursor);
      }
    }
    EXPECT_GT(failed, 0);
  }
}

// A store with damaged records on a real disk, started as the engine starts
// an account.
class DamagedStore {
 public:
  static constexpr char kMessage[] = "abcADmesg02";
  static constexpr char kSibling[] = "abcADmesg01";

  explicit DamagedStore(const ScopedTempDir& dir)
      : path_(Database::DatabasePath(kUser, dir.path(), kApi,
                                     Database::kSchemaVersion)),
        dir_(dir.path()) {}

  FaultInjectionEnv* env() { return &env_; }
  Database* database() { return database_.get(); }
  const std::string& path() const { return path_; }

  bool Start() {
    database_.reset();
    database_ = std::make_unique<Database>(&clock_);
    database_->SetEnvForTesting(&env_);
    if (!database_->Open(kUser, dir_, kApi, false, true, false, nullptr,
                         nullptr)) {
      return false;
    }
    database_->SetNetworkDelegate(&delegate_);
    return database_->Initialize();
  }
  void Stop() { database_.reset(); }

  // Large, incompressible texts give each message table blocks of its own,
  // the damaged one beginning with the message's record.
  static Message FromServers(const std::string& id, int64_t sequence,
                             const std::string& text) {
    Message message;
    message.set_id(id);
    message.set_thread_id(kThread);
    message.set_root_id(kThread);
    message.set_sequence(sequence);
    message.set_part_checksum(100 + sequence);
    message.set_text(text + " " + rand_str(6000));
    return message;
  }

  bool Apply(const std::vector<Message>& messages, int64_t cursor) {
    proto::api::SyncerResponse response;
    for (const Message& message : messages) {
      *response.mutable_payloads()->add_messages() = message;
    }
    if (cursor != 0) response.mutable_payloads()->set_min_updated_usec(cursor);
    Changes changes(Changes::Source::SYNC, &clock_);
    return database_->UpdateFromNetwork(response, &changes, Source::PARTIAL);
  }

  // The text before the filler, or "(none)".
  std::string Text(const std::string& id) {
    Message message;
    if (!database_->LoadObject(id, &message, false)) return "(none)";
    return message.text().substr(0, message.text().find(' '));
  }

  bool Edit(const std::string& id, const std::string& text) {
    Message message;
    if (!database_->LoadObject(id, &message, false)) return false;
    message.set_text(text);
    message.add_dirty(Message::kTextFieldNumber);
    Changes changes(Changes::Source::CLIENT, &clock_);
    return database_->WriteLocalChange(message, &changes);
  }

  // The texts the next upload sends.
  std::vector<std::string> Uploaded() {
    proto::api::SavePayloadsRequest request;
    Changes changes(Changes::Source::SYNC, &clock_);
    EXPECT_TRUE(database_->GetSavePayloadsRequest(&request, &changes));
    std::vector<std::string> texts;
    for (const Message& message : request.payloads().messages()) {
      texts.push_back(message.id() + "=" + message.text());
    }
    return texts;
  }

  void SetReceipt() {
    proto::api::RootData root;
    root.set_root_id(kThread);
    root.mutable_receipt()->set_version(77);
    Changes changes(Changes::Source::SYNC, &clock_);
    ASSERT_TRUE(database_->checksum()->UpdateGroupMarkers(root, &changes));
  }
  bool HasReceipt() {
    Root root;
    database_->checksum()->GetReceiptForRoot(kThread, &root);
    return root.has_receipt();
  }

  void AppendToRecord(const std::string& key, const std::string& bytes) {
    std::string value;
    ASSERT_TRUE(database_->db()->Get(db::ReadOptions(), key, &value).ok());
    ASSERT_TRUE(database_->db()->Put(db::WriteOptions(), key, value + bytes)
                    .ok());
  }

  // Overwrites `size` bytes of the store's largest table file at `offset`
  // from its end, or from `key`'s record when `key` is given (a record that
  // begins a data block has its entry's header just before the key).
  void DamageTable(const std::string& key, int64_t offset, size_t size) {
    std::string largest;
    uintmax_t largest_size = 0;
    for (const auto& entry : fs::directory_iterator(path_)) {
      if (entry.path().extension() != ".ldb") continue;
      if (entry.file_size() > largest_size) {
        largest = entry.path();
        largest_size = entry.file_size();
      }
    }
    ASSERT_FALSE(largest.empty());
    std::fstream file(largest, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)),
                      std::istreambuf_iterator<char>());
    int64_t at = static_cast<int64_t>(bytes.size()) + offset;
    if (!key.empty()) {
      const size_t found = bytes.find(key);
      ASSERT_NE(found, std::string::npos) << "record not in the table";
      at = static_cast<int64_t>(found) + offset;
    }
    file.seekp(at);
    file.write(std::string(size, '\xff').data(), static_cast<std::streamsize>(size));
  }

 private:
  const std::string path_;
  const std::string dir_;
  FakeClock clock_;
  FakeNetworkDelegate delegate_;
  FaultInjectionEnv env_{leveldb::Env::Default()};
  std::unique_ptr<Database> database_;
};

// Damage cannot pass by itself. A stored message whose value stops parsing,
// or whose table block is damaged, holds nothing back: the next response is
// applied, its cursor moves, the servers' version replaces the message (or
// its unsaved edit, where its bytes still hold it, is uploaded), the user can
// edit it, and the store starts again, repaired once at the next start as a
// store that fails to open is. A read the disk fails may pass: it fails the
// response, whose cursor stays so that it comes again.
TEST(DatabaseDamageTest, DamageNeitherStopsSyncNorStart) {
  const std::string key = ObjectKey(proto::id::MESSAGE, DamagedStore::kMessage);
  const struct {
    const char* name;
    bool edited;  // an unsaved edit of the message before the damage
    std::function<void(DamagedStore*)> damage;
    bool applied;
    const char* text;  // the message after the response
    bool repaired;     // at the next start
  } kCases[] = {
      {"a byte appended to its value", false,
       [&](DamagedStore* store) { store->AppendToRecord(key, "\xff"); }, true,
       "theirs", false},
      {"a byte appended to its value, with an unsaved edit", true,
       [&](DamagedStore* store) { store->AppendToRecord(key, "\xff"); }, true,
       "mine", false},
      {"a damaged table block", false,
       [&](DamagedStore* store) {
         store->Stop();
         ASSERT_TRUE(store->Start());  // records into tables
         store->Stop();
         store->DamageTable(key, -4, 4);
         ASSERT_TRUE(store->Start());
       },
       true, "theirs", true},
      {"the disk fails a read", true,
       [&](DamagedStore* store) {
         store->Stop();
         ASSERT_TRUE(store->Start());  // records into tables, caches cold
         store->env()->FailReadsAfter(0);
       },
       false, "mine", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    DamagedStore store(dir);
    ASSERT_TRUE(store.Start());
    // The stored copy's sequence is above the servers' next one: only the
    // damage lets that one in.
    ASSERT_TRUE(store.Apply({DamagedStore::FromServers(DamagedStore::kSibling,
                                                       2, "sibling"),
                             DamagedStore::FromServers(DamagedStore::kMessage,
                                                       9, "old")},
                            1000));
    if (c.edited) ASSERT_TRUE(store.Edit(DamagedStore::kMessage, "mine"));
    store.SetReceipt();
    c.damage(&store);

    ScopedLogCapture log;
    EXPECT_EQ(store.Apply({DamagedStore::FromServers(DamagedStore::kSibling, 3,
                                                     "sibling3"),
                           DamagedStore::FromServers(DamagedStore::kMessage, 3,
                                                     "theirs")},
                          2000),
              c.applied);
    store.env()->ClearReadFault();
    EXPECT_EQ(store.database()->preferences()->Get("min_updated_usec"),
              c.applied ? "2000" : "1000");
    EXPECT_EQ(store.Text(DamagedStore::kSibling),
              c.applied ? "sibling3" : "sibling");
    EXPECT_EQ(store.Text(DamagedStore::kMessage), c.text);
    if (c.applied) {
      EXPECT_FALSE(log.ContainsAnywhere("stored copy unreadable"));
      // The user's edit is taken and uploaded.
      if (!c.edited) ASSERT_TRUE(store.Edit(DamagedStore::kMessage, "mine"));
      EXPECT_THAT(store.Uploaded(),
                  ElementsAre(std::string(DamagedStore::kMessage) + "=mine"));
    }

    // The next start repairs a damaged block, once, and keeps what the
    // response and the user wrote.
    store.Stop();
    ScopedLogCapture restart;
    ASSERT_TRUE(store.Start());
    EXPECT_EQ(restart.Contains(LogLevel::INFO, "SYNCER Repaired DB at"),
              c.repaired);
    EXPECT_FALSE(db::RepairRequested(store.path(), db::Options()));
    // What a repair filed away comes back from the servers: no root keeps
    // the receipt that would tell them the store still has it.
    EXPECT_EQ(store.HasReceipt(), !c.repaired);
    EXPECT_EQ(store.Text(DamagedStore::kSibling),
              c.applied ? "sibling3" : "sibling");
    EXPECT_EQ(store.Text(DamagedStore::kMessage), "mine");
    store.Stop();
    ScopedLogCapture again;
    ASSERT_TRUE(store.Start());
    EXPECT_FALSE(again.ContainsAnywhere("Repaired"));
  }
}

// A damaged end of a table (its index or footer) fails the start's reads;
// the next start repairs the store and starts, instead of failing for good.
TEST(DatabaseDamageTest, ATableDamagedAtItsEndIsRepairedAtTheNextStart) {
  ScopedTempDir dir;
  DamagedStore store(dir);
  ASSERT_TRUE(store.Start());
  Thread thread;
  thread.set_id(kThread);
  thread.set_root_id(kThread);
  thread.set_sequence(4);
  thread.set_part_checksum(9);
  thread.set_title("Plans");
  proto::api::SyncerResponse response;
  *response.mutable_payloads()->add_threads() = thread;
  response.mutable_payloads()->set_min_updated_usec(1000);
  Changes changes(Changes::Source::SYNC, nullptr);
  ASSERT_TRUE(store.database()->UpdateFromNetwork(response, &changes,
                                                  Source::PARTIAL));
  store.Stop();
  ASSERT_TRUE(store.Start());  // into a table
  store.Stop();
  store.DamageTable("", -8, 8);

  ScopedLogCapture log;
  EXPECT_FALSE(store.Start());
  EXPECT_TRUE(db::RepairRequested(store.path(), db::Options()));
  store.Stop();
  ASSERT_TRUE(store.Start());
  EXPECT_TRUE(log.Contains(LogLevel::INFO, "SYNCER Repaired DB at"));
  EXPECT_FALSE(db::RepairRequested(store.path(), db::Options()));
  store.Stop();
  ASSERT_TRUE(store.Start());
}

TEST_F(DatabaseTest, ZeroPartialTimeIsStoredOnce) {
  Payload payload;
  ASSERT_TRUE(Apply(payload, Source::ZERO_PARTIAL));
  const std::string first = Preference("zero_partial_usec");
  EXPECT_EQ(first, std::to_string(clock_.NowMicros()));
  clock_.AdvanceSeconds(5);
  ASSERT_TRUE(Apply(payload, Source::ZERO_PARTIAL));
  EXPECT_EQ(Preference("zero_partial_usec"), first);
}

TEST_F(DatabaseTest, ChallengesGroupCellsBySection) {
  CellChunk chunk_a;
  chunk_a.set_thread_id(kThread);
  CellChunk::Row* row = chunk_a.add_rows();
  row->set_row_id("abcACsecA01");
  for (const char* id : {"s:abcACsecA01;c1", "s:abcACsecA01;c2",
                         "s:abcACsecA01;c3"}) {
    Section* cell = row->add_cells()->mutable_cell_section();
    cell->set_id(id);
    cell->set_part_checksum(11);
  }
  database_->db()->Put(db::WriteOptions(),
                       std::string("chunk/") + kThread + "/abcACsecA01",
                       chunk_a.SerializeAsString());
  ChecksumValue stored;
  stored.set_hash(99);
  database_->db()->Put(db::WriteOptions(), "checksum/object/abcADmesg01",
                       stored.SerializeAsString());
  google::protobuf::RepeatedPtrField<std::string> ids;
  for (const char* id : {"s:abcACsecA01;c1", "s:abcACsecA01;c3",
                         "temp:s:abcACsecB01;c9", "abcADmesg01"}) {
    *ids.Add() = id;
  }
  google::protobuf::RepeatedPtrField<proto::api::ElementData> out;
  database_->PerformChallenges(kThread, ids, &out);
  std::vector<std::string> answered;
  for (const auto& data : out) {
    answered.push_back(data.id() + "=" + std::to_string(data.part_checksum()));
  }
  EXPECT_THAT(answered, ElementsAre("abcADmesg01=99", "s:abcACsecA01;c1=11",
                                    "s:abcACsecA01;c3=11"));
}

TEST_F(DatabaseTest, LoadIndexPrefersTheInMemoryLists) {
  auto list = std::make_shared<LocalIndexes::IdList>(
      LocalIndexes::IdList{"abcAJcont01"});
  database_->local_indexes()->SaveIndex("Contact/recent", list, nullptr);
  std::vector<std::string> ids;
  database_->LoadIndex("Contact/recent", &ids);
  EXPECT_THAT(ids, ElementsAre("abcAJcont01"));
  ids.clear();
  database_->LoadIndex("Thread/all", &ids);
  EXPECT_THAT(ids, IsEmpty());
}

TEST_F(DatabaseTest, LoadMetricIsSampled) {
  Message message;
  message.set_id("abcADmesg01");
  message.set_thread_id(kThread);
  message.set_root_id(kThread);
  message.set_sequence(1);
  message.set_part_checksum(1);
  Payload payload;
  *payload.add_messages() = message;
  ASSERT_TRUE(Apply(payload, Source::PARTIAL));
  const auto loads = [&] {
    int n = 0;
    for (const auto& [name, args] : delegate_.metrics()) n += name == "load_object_db";
    return n;
  };
  SeedRandomForTesting(3);
  Message out;
  ASSERT_TRUE(database_->LoadObject("abcADmesg01", &out, false));
  EXPECT_EQ(loads(), 1);
  ASSERT_TRUE(database_->LoadObject("abcADmesg01", &out, false));
  EXPECT_EQ(loads(), 1);  // under a second apart
  clock_.AdvanceSeconds(601);
  ASSERT_TRUE(database_->LoadObject("abcADmesg01", &out, false));
  EXPECT_EQ(loads(), 2);  // always after ten minutes
  EXPECT_EQ(delegate_.metrics().back().second.at("source"), "PARTIAL");
  EXPECT_EQ(delegate_.metrics().back().second.at("id_type"), "MESSAGE");
}

TEST(DatabaseOpenTest, CorruptedManifestIsRepaired) {
  ScopedTempDir dir;
  {
    Database database;
    ASSERT_TRUE(database.Open(kUser, dir.path(), kApi, false, true, false,
                              nullptr, nullptr));
    Thread thread;
    thread.set_id(kThread);
    thread.set_sequence(1);
    thread.set_part_checksum(1);
    Changes changes(Changes::Source::SYNC);
    ASSERT_TRUE(database.WriteLocalChange(thread, &changes));
  }
  const std::string path =
      Database::DatabasePath(kUser, dir.path(), kApi, Database::kSchemaVersion);
  for (const auto& entry : fs::directory_iterator(path)) {
    if (entry.path().filename().string().starts_with("MANIFEST")) {
      std::ofstream(entry.path(), std::ios::trunc) << "garbage";
    }
  }
  Database database;
  db::Status open_status;
  db::Status repair_status;
  ScopedLogCapture log;
  ASSERT_TRUE(database.Open(kUser, dir.path(), kApi, false, true, false,
                            &open_status, &repair_status));
  EXPECT_FALSE(open_status.ok());
  EXPECT_TRUE(repair_status.ok());
  EXPECT_TRUE(log.Contains(LogLevel::INFO, "SYNCER Repaired DB at " + path));
  Thread out;
  EXPECT_TRUE(database.LoadObject(kThread, &out, false));
}

// One account's store on a file system that fails on demand, started and
// stopped as the engine does.
class StoreOnFaultyDisk {
 public:
  StoreOnFaultyDisk()
      : mem_(leveldb::NewMemEnv(leveldb::Env::Default())), env_(mem_.get()) {}

  FaultInjectionEnv* env() { return &env_; }

  std::unique_ptr<Database> Start() {
    auto database = std::make_unique<Database>();
    database->SetEnvForTesting(&env_);
    if (!database->Open(kUser, kMemDirectory, kApi, false, true, false,
                        nullptr, nullptr)) {
      return nullptr;
    }
    return database;
  }

  static void Edit(Database* database, const std::string& title) {
    Thread thread;
    thread.set_id(kThread);
    thread.set_title(title);
    thread.add_dirty(Thread::kTitleFieldNumber);
    Changes changes(Changes::Source::CLIENT);
    ASSERT_TRUE(database->WriteLocalChange(thread, &changes));
  }

  static std::string Title(Database* database) {
    Thread thread;
    return database->LoadObject(kThread, &thread, false) ? thread.title()
                                                         : "(none)";
  }

  // The database's files (also any filed away under lost/) by size,
  // without leveldb's own info log.
  std::map<std::string, uint64_t> Files() {
    const std::string path = Database::DatabasePath(
        kUser, kMemDirectory, kApi, Database::kSchemaVersion);
    std::vector<std::string> children;
    env_.GetChildren(path, &children);
    std::map<std::string, uint64_t> files;
    for (const std::string& child : children) {
      if (child.starts_with("LOG")) continue;
      uint64_t size = 0;
      env_.GetFileSize(path + "/" + child, &size);
      files[child] = size;
    }
    return files;
  }

 private:
  static constexpr char kMemDirectory[] = "/faulty";
  std::unique_ptr<leveldb::Env> mem_;
  FaultInjectionEnv env_;
};

// A start that meets a store another copy holds, or a disk that fails for
// a moment, fails with no file touched, and what was written survives: the
// holder's later writes, or the next start's open. Repair is only for a
// corrupt database (above).
TEST(DatabaseOpenTest, AStartThatCannotOpenTouchesNoFile) {
  const struct {
    const char* name;
    std::function<void(FaultInjectionEnv*)> arm;
    const char* logged;
  } kCases[] = {
      {"held by another copy", nullptr, "is held by another copy"},
      {"a write fails",
       [](FaultInjectionEnv* env) {
         env->SetFault(FaultInjectionEnv::Fault::kIOError);
       },
       "Could not open "},
      {"the disk is full",
       [](FaultInjectionEnv* env) {
         env->SetFault(FaultInjectionEnv::Fault::kDiskFull);
       },
       "Could not open "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StoreOnFaultyDisk disk;
    std::unique_ptr<Database> holder = disk.Start();
    ASSERT_NE(holder, nullptr);
    StoreOnFaultyDisk::Edit(holder.get(), "one");
    if (c.arm != nullptr) {
      holder.reset();
      c.arm(disk.env());
    }
    const std::map<std::string, uint64_t> files = disk.Files();
    ScopedLogCapture log;
    EXPECT_EQ(disk.Start(), nullptr);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, c.logged));
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "SYNCER Repaired DB at "));
    EXPECT_EQ(disk.Files(), files);
    disk.env()->SetFault(FaultInjectionEnv::Fault::kNone);
    if (holder != nullptr) {
      StoreOnFaultyDisk::Edit(holder.get(), "two");
      holder.reset();
    }
    std::unique_ptr<Database> next = disk.Start();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(StoreOnFaultyDisk::Title(next.get()),
              c.arm != nullptr ? "one" : "two");
  }
}

constexpr char kOpenerDirectory[] = "DRUX_STORE_OPENER_DIRECTORY";

// Whether another process can open the store now: this test program started
// anew, so that it shares nothing with this one but the file system, opens
// it as an engine's start does (see OpenerInAnotherProcess), and gives up
// after a while instead of hanging.
bool AnotherProcessOpens(const std::string& directory) {
  std::vector<std::string> environment = {std::string(kOpenerDirectory) +
                                          "=" + directory};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char program[] = "/proc/self/exe";
  char filter[] = "--gtest_filter=DatabaseOpenTest.OpenerInAnotherProcess";
  char* argv[] = {program, filter, nullptr};
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    alarm(60);
    execve(program, argv, envp.data());
    _exit(3);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) {
    ADD_FAILURE() << "no other process";
    return true;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1)
      << "the other process did not finish its open: " << status;
  return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

// The other process of the test below: exits 0 when its open is refused,
// 1 when it opens the store.
TEST(DatabaseOpenTest, OpenerInAnotherProcess) {
  const char* directory = getenv(kOpenerDirectory);
  if (directory == nullptr) GTEST_SKIP() << "started by the test below";
  Database other;
  _exit(other.Open(kUser, directory, kApi, false, true, false, nullptr,
                   nullptr)
            ? 1
            : 0);
}

// A second open (or a wipe) of the store `holder` opens in data folder
// `data`, through `spell` (the data folder as the second opener names it),
// fails before it reaches leveldb; the lock the operating system keeps for
// the holder stays in force, so no other process opens the store beside it
// and the holder's later edits survive.
void ExpectASecondOpenRefused(
    const std::string& data,
    const std::function<std::string(const std::string&)>& spell) {
  auto holder = std::make_unique<Database>();
  ASSERT_TRUE(
      holder->Open(kUser, data, kApi, false, true, false, nullptr, nullptr));
  StoreOnFaultyDisk::Edit(holder.get(), "one");
  const std::string spelled = spell(data);
  {
    ScopedLogCapture log;
    Database second;
    EXPECT_FALSE(second.Open(kUser, spelled, kApi, false, true, false, nullptr,
                             nullptr));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "is held by another copy"));
    EXPECT_FALSE(Database::WipeDatabase(
        Database::DatabasePath(kUser, spelled, kApi, Database::kSchemaVersion)));
  }
  EXPECT_FALSE(AnotherProcessOpens(data));
  StoreOnFaultyDisk::Edit(holder.get(), "two");
  holder.reset();
  Database next;
  ASSERT_TRUE(
      next.Open(kUser, spelled, kApi, false, true, false, nullptr, nullptr));
  EXPECT_EQ(StoreOnFaultyDisk::Title(&next), "two");
}

// However the store's directory is spelled.
TEST(DatabaseOpenTest, ASecondOpenInsideTheProcessKeepsOthersOut) {
  const struct {
    const char* name;
    std::function<std::string(const std::string&)> spell;
  } kCases[] = {
      {"the same directory", [](const std::string& dir) { return dir; }},
      {"with a dot", [](const std::string& dir) { return dir + "/."; }},
      {"through a link",
       [](const std::string& dir) {
         const std::string link = dir + "/link";
         fs::create_directory_symlink(dir, link);
         return link;
       }},
      {"the store's own directory through a link",
       [](const std::string& dir) {
         const std::string other = dir + "/other";
         fs::create_directory(other);
         fs::create_directory_symlink(
             Database::DatabasePath(kUser, dir, kApi, Database::kSchemaVersion),
             Database::DatabasePath(kUser, other, kApi,
                                    Database::kSchemaVersion));
         return other;
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    ExpectASecondOpenRefused(dir.path(), c.spell);
  }
}

constexpr char kBoundDirectories[] = "DRUX_STORE_BOUND_DIRECTORIES";
// The exit status of a process that may not mount.
constexpr int kCannotMount = 77;

// The process of the test below, in a mount namespace of its own: the data
// folder bound to a second place is reached through both.
TEST(DatabaseOpenTest, OpenerThroughABindMount) {
  const char* directories = getenv(kBoundDirectories);
  if (directories == nullptr) GTEST_SKIP() << "started by the test below";
  const std::string both = directories;
  const std::string data = both.substr(0, both.find(':'));
  const std::string bound = both.substr(both.find(':') + 1);
  // Nothing mounted here may reach the namespace the test was started in.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount(data.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    _exit(kCannotMount);
  }
  ExpectASecondOpenRefused(data, [&](const std::string&) { return bound; });
}

TEST(DatabaseOpenTest, ASecondOpenThroughABindMountKeepsOthersOut) {
  ScopedTempDir data;
  ScopedTempDir bound;
  std::vector<std::string> environment = {std::string(kBoundDirectories) +
                                          "=" + data.path() + ":" +
                                          bound.path()};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char program[] = "/proc/self/exe";
  char filter[] = "--gtest_filter=DatabaseOpenTest.OpenerThroughABindMount";
  char* argv[] = {program, filter, nullptr};
  const pid_t child = fork();
  if (child == 0) {
    // Only a process with one thread may leave its mount namespace.
    if (unshare(CLONE_NEWNS) != 0) _exit(kCannotMount);
    alarm(120);
    execve(program, argv, envp.data());
    _exit(3);
  }
  int status = 0;
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kCannotMount) {
    GTEST_SKIP() << "this process may not mount";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Reads that fail from any point of the open on: the open fails and touches
// nothing, or it read all it needed; either way the next start has the
// edit, never a store that skipped the log it could not read.
TEST(DatabaseOpenTest, ReadsFailingDuringAStartLoseNothing) {
  int failed_starts = 0;
  for (int reads = 0; reads < 16; ++reads) {
    SCOPED_TRACE("reads before the fault: " + std::to_string(reads));
    StoreOnFaultyDisk disk;
    {
      std::unique_ptr<Database> database = disk.Start();
      ASSERT_NE(database, nullptr);
      StoreOnFaultyDisk::Edit(database.get(), "one");
    }
    const std::map<std::string, uint64_t> files = disk.Files();
    disk.env()->FailReadsAfter(reads);
    {
      ScopedLogCapture log;
      std::unique_ptr<Database> attempt = disk.Start();
      if (attempt == nullptr) {
        ++failed_starts;
        EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Could not open "));
        EXPECT_EQ(disk.Files(), files);
      }
    }
    disk.env()->ClearReadFault();
    std::unique_ptr<Database> next = disk.Start();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(StoreOnFaultyDisk::Title(next.get()), "one");
  }
  EXPECT_GT(failed_starts, 0);
}

TEST(DatabaseOpenTest, OldFilesGoLinksAndDirectoriesStay) {
  ScopedTempDir dir;
  ScopedTempDir elsewhere;
  const std::string target = elsewhere.path() + "/precious.db";
  std::ofstream(target) << "keep";
  std::ofstream(dir.path() + "/old.db") << "x";
  std::ofstream(dir.path() + "/x.db-journal") << "x";
  std::ofstream(dir.path() + "/notadb") << "x";
  fs::create_directory(dir.path() + "/other.db");
  ASSERT_EQ(symlink(target.c_str(), (dir.path() + "/link.db").c_str()), 0);
  Database database;
  ASSERT_TRUE(database.Open(kUser, dir.path(), kApi, false, true, false,
                            nullptr, nullptr));
  EXPECT_FALSE(fs::exists(dir.path() + "/old.db"));
  EXPECT_FALSE(fs::exists(dir.path() + "/x.db-journal"));
  EXPECT_TRUE(fs::exists(dir.path() + "/notadb"));
  EXPECT_TRUE(fs::is_directory(dir.path() + "/other.db"));
  EXPECT_TRUE(fs::is_symlink(dir.path() + "/link.db"));
  EXPECT_TRUE(fs::exists(target));
}

TEST(DatabaseOpenTest, WipeRemovesBothDirectories) {
  ScopedTempDir dir;
  {
    Database database;
    ASSERT_TRUE(database.Open(kUser, dir.path(), kApi, false, true, false,
                              nullptr, nullptr));
  }
  // The other backend's directory, which leveldb does not own.
  const std::string rocks = Database::DatabasePath(
      kUser, dir.path(), kApi, Database::kRocksSchemaVersion);
  fs::create_directory(rocks);
  std::ofstream(rocks + "/OPTIONS-000005") << "x";
  std::ofstream(rocks + "/000004.sst") << "x";
  EXPECT_TRUE(Database::WipeDatabase(kUser, dir.path(), kApi));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // Nothing there: still a success.
  EXPECT_TRUE(Database::WipeDatabase(kUser, dir.path(), kApi));
}

TEST(DatabaseOpenTest, TransferFlagLogsAndKeepsLeveldb) {
  ScopedTempDir dir;
  {
    Database database;
    ASSERT_TRUE(database.Open(kUser, dir.path(), kApi, false, true, false,
                              nullptr, nullptr));
    proto::rollouts::RolloutState rollouts;
    rollouts.set_syncer_db_migration(true);
    ASSERT_TRUE(database.preferences()->SetRolloutState(rollouts, nullptr));
  }
  Database database;
  ScopedLogCapture log;
  ASSERT_TRUE(database.Open(kUser, dir.path(), kApi, false, true, false,
                            nullptr, nullptr));
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "DB transfer failed:"));
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "continuing with old database"));
}

// The whole store on a real database: a first sync, a local edit, an upload
// renaming a temp id, a restart and the start-up initialisation.
TEST_F(DatabaseTest, EndToEnd) {
  Payload payload;
  ASSERT_TRUE(database_->InitializeObjects(&payload));
  Payload first_sync;
  User* self = first_sync.add_users();
  self->set_id(kUser);
  self->set_sequence(1);
  self->set_part_checksum(1);
  self->set_name("Ada Lovelace");
  Thread* thread = first_sync.add_threads();
  thread->set_id(kThread);
  thread->set_sequence(2);
  thread->set_part_checksum(2);
  thread->mutable_inbox_record()->set_effective_title("Quarterly report");
  thread->set_inbox_position(10);
  thread->set_thread_class(proto::threads::ThreadEnum::DOCUMENT);
  Document* document = first_sync.add_documents();
  document->set_id("abcABdocmt1");
  document->set_thread_id(kThread);
  document->set_root_id(kThread);
  document->set_sequence(3);
  document->set_part_checksum(3);
  Section* section = first_sync.add_sections();
  section->set_id("abcACsect01");
  section->set_thread_id(kThread);
  section->set_document_id("abcABdocmt1");
  section->set_position_path("a");
  section->set_sequence(4);
  section->set_part_checksum(4);
  Folder* folder = first_sync.add_folders();
  folder->set_id("abcAOfold01");
  folder->set_sequence(5);
  folder->set_part_checksum(5);
  folder->set_title("Finance");
  first_sync.set_min_updated_usec(1000);
  ASSERT_TRUE(Apply(first_sync, Source::PARTIAL));

  // A message written offline, uploaded, answered under its server id.
  Message draft;
  draft.set_id("temp:Ddraft1");
  draft.set_thread_id(kThread);
  draft.set_root_id(kThread);
  draft.set_text("Numbers look good");
  draft.add_dirty(13);
  Changes local(Changes::Source::CLIENT, &clock_);
  ASSERT_TRUE(database_->WriteLocalChange(draft, &local));
  EXPECT_TRUE(database_->NeedsSavePayloads());
  proto::api::SavePayloadsRequest request;
  Changes claim(Changes::Source::SYNC, &clock_);
  ASSERT_TRUE(database_->GetSavePayloadsRequest(&request, &claim));
  EXPECT_EQ(request.payloads().messages_size(), 1);
  proto::api::SyncerResponse answer;
  Message* saved = answer.mutable_payloads()->add_messages();
  *saved = draft;
  saved->clear_dirty();
  saved->set_id("abcADmesg01");
  saved->set_temp_id("temp:Ddraft1");
  saved->set_sequence(6);
  saved->set_part_checksum(6);
  Changes merged(Changes::Source::SYNC, &clock_);
  ASSERT_TRUE(database_->SavePayloads(request, answer, &merged));
  EXPECT_FALSE(database_->NeedsSavePayloads());
  // A walk of the markers that breaks off must not say all is saved.
  Reopen();
  env_.FailReadsAfter(0);
  EXPECT_TRUE(database_->NeedsSavePayloads());
  env_.ClearReadFault();
  EXPECT_FALSE(database_->NeedsSavePayloads());

  Reopen();
  Payload primed;
  ASSERT_TRUE(database_->InitializeObjects(&primed));
  ASSERT_TRUE(database_->InitializeIndexes(primed, nullptr));
  EXPECT_EQ(primed.threads_size(), 1);
  EXPECT_EQ(primed.folders_size(), 1);
  EXPECT_EQ(primed.users_size(), 1);
  Message out;
  ASSERT_TRUE(database_->LoadObject("temp:Ddraft1", &out, true));
  EXPECT_EQ(out.id(), "abcADmesg01");
  EXPECT_EQ(out.text(), "Numbers look good");
  std::vector<std::string> ids;
  database_->LoadIndex("Thread/all", &ids);
  EXPECT_THAT(ids, ElementsAre(kThread));
  ids.clear();
  database_->LoadIndex(std::string("Message/") + kThread, &ids);
  EXPECT_THAT(ids, ElementsAre("abcADmesg01"));
  ids.clear();
  database_->LoadIndex("Section/abcABdocmt1", &ids);
  EXPECT_THAT(ids, ElementsAre("abcACsect01"));
  std::string thread_id;
  EXPECT_TRUE(database_->local_indexes()->GetThreadIdForDocumentId(
      "abcABdocmt1", &thread_id));
  EXPECT_THAT(Found(database_->autocomplete(), "quarter",
                    proto::autocomplete::DOCUMENT),
              ElementsAre(kThread));
  EXPECT_THAT(Found(database_->autocomplete(), "finan",
                    proto::autocomplete::FOLDER),
              ElementsAre("abcAOfold01"));
  EXPECT_FALSE(database_->Empty());
}

// Stored fragments are indexed under the name their later tombstone uses.
TEST_F(DatabaseTest, FragmentDeletedAfterARestartLeavesTheSearch) {
  Payload payload;
  proto::fragments::FragmentCollection* collection =
      payload.add_fragment_collections();
  collection->set_id("Thread/all");
  collection->set_collection_extra_id("abcAEuser01");
  proto::fragments::Fragment* fragment = collection->add_fragments();
  fragment->set_id("abcAAthrd09");
  fragment->set_updated_usec(5);
  fragment->mutable_thread()->set_title("Offsite agenda");
  fragment->mutable_thread()->set_thread_class(
      proto::threads::ThreadEnum::DOCUMENT);
  ASSERT_TRUE(Apply(payload, Source::PARTIAL));

  Reopen();
  Payload primed;
  ASSERT_TRUE(database_->InitializeObjects(&primed));
  ASSERT_TRUE(database_->InitializeIndexes(primed, nullptr));
  const auto found = [&] {
    return !Found(database_->autocomplete(), "offsite",
                  proto::autocomplete::DOCUMENT | proto::autocomplete::FRAGMENT)
                .empty();
  };
  ASSERT_TRUE(found());
  fragment->set_deleted(true);
  fragment->set_updated_usec(6);
  ASSERT_TRUE(Apply(payload, Source::PARTIAL));
  EXPECT_FALSE(found());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
