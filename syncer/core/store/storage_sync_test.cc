// A differential test of the two directions of sync, in the manner of a model
// test: random local edits (some racing an upload the way a handler does),
// server updates, uploads answered in part, failed uploads and restarts run
// against the store and a plain model of what the user wrote and what the
// servers hold. Whatever the user wrote must end up on the servers or still
// be waiting locally (dirty or pending, with the user's value).

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/testing/test_store.h"
#include "syncer/core/store/type.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using testing::TestDB;
using testing::TestStore;

constexpr char kThread[] = "abcAAthrd01";

class SyncModel {
 public:
  explicit SyncModel(uint32_t seed)
      : random_(seed), store_(std::make_unique<TestStore>(TestDB::OnDisk())) {}

  void Run(int steps) {
    for (int i = 0; i < steps; ++i) Step();
    // Let everything settle: a few clean upload rounds.
    for (int i = 0; i < 3; ++i) Upload(/*fail=*/false, /*drop_some=*/false);
  }

  // Every field the user wrote is on the servers or still waiting locally.
  void CheckNothingLost() {
    for (const auto& [key, fields] : written_) {
      const std::string server_id = ServerIdOf(key);
      Message local;
      const bool stored = store_->storage()->Read(key, &local, true);
      for (const auto& [field, value] : fields) {
        const bool on_server =
            !server_id.empty() && Field(servers_[server_id], field) == value;
        const bool waiting = stored && Field(local, field) == value &&
                             (Has(local.dirty(), field) ||
                              Has(local.pending(), field));
        EXPECT_TRUE(on_server || waiting)
            << key << " field " << field << " server \""
            << (server_id.empty() ? "<none>"
                                  : Field(servers_[server_id], field))
            << "\" local \"" << (stored ? Field(local, field) : "<none>")
            << "\"";
      }
    }
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  static bool Has(const google::protobuf::RepeatedField<int32_t>& list,
                  int32_t field) {
    for (int32_t f : list) {
      if (f == field) return true;
    }
    return false;
  }
  // The user edits one of two fields of a message.
  int PickField() {
    return Pick(2) == 0 ? Message::kTextFieldNumber
                        : Message::kAuthorIdFieldNumber;
  }
  static std::string Field(const Message& message, int field) {
    return field == Message::kTextFieldNumber ? message.text()
                                              : message.author_id();
  }
  static void SetField(Message* message, int field, const std::string& value) {
    if (field == Message::kTextFieldNumber) {
      message->set_text(value);
    } else {
      message->set_author_id(value);
    }
  }

  std::string ServerIdOf(const std::string& key) {
    if (!ID::IsTempId(key)) return servers_.count(key) > 0 ? key : "";
    auto it = server_ids_.find(key);
    return it == server_ids_.end() ? "" : it->second;
  }

  void Step() {
    switch (Pick(12)) {
      case 0:
      case 1:
      case 2:
        Edit();
        break;
      case 3:
        Create();
        break;
      case 4:
        EditRacingAnUpload();
        break;
      case 5:
      case 6:
        ServerUpdate();
        break;
      case 7:
      case 8:
        Upload(/*fail=*/false, /*drop_some=*/true);
        break;
      case 9:
        Upload(/*fail=*/true, /*drop_some=*/false);
        break;
      case 10:
        ClaimThenRestart();
        break;
      default:
        store_->Reopen();
        break;
    }
  }

  std::string NewValue() { return "v" + std::to_string(++values_); }

  // A key the user knows an object by (its temp id until renamed).
  bool PickKey(std::string* key) {
    if (keys_.empty()) return false;
    *key = keys_[Pick(static_cast<int>(keys_.size()))];
    return true;
  }

  void Write(Message* message, int field, const std::string& key) {
    const std::string value = NewValue();
    SetField(message, field, value);
    message->add_dirty(field);
    ASSERT_TRUE(store_->WriteLocal(*message));
    written_[key][field] = value;
  }

  void Edit() {
    std::string key;
    if (!PickKey(&key)) return;
    Message message;
    if (!store_->storage()->Read(key, &message, true)) return;
    Write(&message, PickField(), key);
  }

  void Create() {
    const std::string key = "temp:Dnew" + std::to_string(++created_);
    Message message;
    message.set_id(key);
    message.set_thread_id(kThread);
    message.set_root_id(kThread);
    keys_.push_back(key);
    Write(&message, Message::kTextFieldNumber, key);
  }

  // A handler reads, an upload and its answer land, then the handler writes
  // the copy it read.
  void EditRacingAnUpload() {
    std::string key;
    if (!PickKey(&key)) return;
    Message message;
    if (!store_->storage()->Read(key, &message, true)) return;
    Upload(/*fail=*/false, /*drop_some=*/Pick(2) == 0);
    Write(&message, PickField(), key);
  }

  // Another client changes a field the user never writes.
  void ServerUpdate() {
    if (servers_.empty()) return;
    auto it = servers_.begin();
    std::advance(it, Pick(static_cast<int>(servers_.size())));
    Message& server = it->second;
    server.set_sequence(++sequence_);
    server.set_created_usec(sequence_);
    Payload payload;
    *payload.add_messages() = server;
    Changes changes(Changes::Source::SYNC, store_->clock());
    ASSERT_TRUE(store_->storage()->UpdateFromNetwork(payload, &changes,
                                                     Source::LISTEN));
  }

  // The servers apply the uploaded fields, name new objects, and answer
  // (when asked to, ignoring some objects, or applying some and leaving
  // them out of the answer).
  void Upload(bool fail, bool drop_some) {
    Payload request;
    std::string client_id;
    int64_t client_sequence = 0;
    Changes claim(Changes::Source::SYNC, store_->clock());
    if (!store_->storage()->ClaimDirtyObjects(
            &request, &client_id, &client_sequence, &claim,
            proto::rollouts::RolloutState())) {
      return;
    }
    if (fail) {
      ASSERT_TRUE(store_->storage()->RevertPendingObjects());
      return;
    }
    Payload response;
    for (const Message& sent : request.messages()) {
      // Ignored by the servers: neither applied nor answered.
      if (drop_some && Pick(8) == 0) continue;
      std::string id = sent.id();
      if (ID::IsTempId(id)) {
        auto known = server_ids_.find(id);
        if (known == server_ids_.end()) {
          const std::string server_id = ID::RandomId(proto::id::MESSAGE, "abcA");
          known = server_ids_.emplace(id, server_id).first;
        }
        id = known->second;
      }
      Message& server = servers_[id];
      server.set_id(id);
      server.set_thread_id(kThread);
      server.set_root_id(kThread);
      for (int32_t field : sent.dirty()) SetField(&server, field, Field(sent, field));
      server.set_sequence(++sequence_);
      server.set_part_checksum(1);
      // Applied, but the answer may still leave it out.
      if (drop_some && Pick(5) == 0) continue;
      Message* answer = response.add_messages();
      *answer = server;
      if (ID::IsTempId(sent.id())) answer->set_temp_id(sent.id());
    }
    Changes changes(Changes::Source::SYNC, store_->clock());
    ASSERT_TRUE(store_->storage()->SavePayloads(request, response, &changes));
  }

  // The program stops between the claim and the answer; on restart the
  // upload is considered failed.
  void ClaimThenRestart() {
    Payload request;
    std::string client_id;
    int64_t client_sequence = 0;
    Changes claim(Changes::Source::SYNC, store_->clock());
    if (!store_->storage()->ClaimDirtyObjects(
            &request, &client_id, &client_sequence, &claim,
            proto::rollouts::RolloutState())) {
      return;
    }
    store_->Reopen();
    ASSERT_TRUE(store_->storage()->RevertPendingObjects());
  }

  std::mt19937 random_;
  std::unique_ptr<TestStore> store_;
  // key -> field -> the value the user last wrote.
  std::map<std::string, std::map<int, std::string>> written_;
  std::vector<std::string> keys_;
  std::map<std::string, Message> servers_;
  std::map<std::string, std::string> server_ids_;  // temp id -> server id
  int64_t sequence_ = 0;
  int values_ = 0;
  int created_ = 0;
};

TEST(StorageSyncModelTest, NothingTheUserWroteIsLost) {
  const int seeds = getenv("DRUX_LONG_PROPERTY_TEST") != nullptr ? 300 : 8;
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SyncModel model(seed);
    model.Run(120);
    model.CheckNothingLost();
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
