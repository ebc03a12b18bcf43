#include "syncer/app/handlers/testing/handlers_fuzz_world.h"

#include <google/protobuf/message_lite.h>

#include "api.pb.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "leveldb/env.h"
#include "leveldb/helpers/memenv.h"
#include "section.pb.h"
#include "syncer.pb.h"
#include "syncer/app/api/api.h"
#include "syncer/app/api/testing/recording_delegate.h"
#include "syncer/app/engine/application.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/testing/fake_clock.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/testing/fake_network_delegate.h"
#include "syncer/core/store/type.h"
#include "threads_common.pb.h"

namespace syncer::testing {

const char HandlersFuzzWorld::kUserId[] = "fuzAEuser01";
const char HandlersFuzzWorld::kFolderA[] = "fuzAO000001";
const char HandlersFuzzWorld::kFolderB[] = "fuzAO000002";
const char HandlersFuzzWorld::kThread[] = "fuzAA000001";
const char HandlersFuzzWorld::kDocument[] = "fuzAB000001";
const char HandlersFuzzWorld::kOrphanThread[] = "fuzAA000002";
const char HandlersFuzzWorld::kChannel[] = "fuzAA000003";
const char HandlersFuzzWorld::kTempThread[] =
    "temp:A1111111111111111111111111111111";
const char HandlersFuzzWorld::kTempToFolder[] =
    "temp:A2222222222222222222222222222222";

namespace {

constexpr size_t kHeaderSize = 4;
constexpr char kTempDocument[] = "temp:B3333333333333333333333333333333";
constexpr char kOrphanDocument[] = "fuzAB000002";
constexpr char kOtherUser[] = "fuzAE000002";
constexpr char kConfig[] = "fuzAj000001";

// A server that answers every endpoint the same way, from the input.
class ScriptedApi : public API {
 public:
  ScriptedApi(HandlersFuzzWorld::ServerMode mode, std::string answer)
      : API(nullptr, "https://fuzz.invalid", "fuzz-token",
            "https://cdn.fuzz.invalid", HandlersFuzzWorld::kUserId),
        mode_(mode),
        answer_(std::move(answer)) {}

  std::unique_ptr<API> Copy() override {
    return std::make_unique<ScriptedApi>(mode_, answer_);
  }
  void StopAcceptingRequests() override {}
  void ResumeAcceptingRequests() override {}
  void FillDeviceVersion(proto::api::DeviceVersion*) override {}
  bool ApiCall(const std::string&, const std::string&,
               google::protobuf::MessageLite* response, bool,
               int* status) override {
    switch (mode_) {
      case HandlersFuzzWorld::kAnswer:
        if (status != nullptr) *status = 200;
        return response->ParseFromString(answer_);
      case HandlersFuzzWorld::kEmptyAnswer:
        if (status != nullptr) *status = 200;
        return response->ParseFromString("");
      case HandlersFuzzWorld::kNoResponse:
        if (status != nullptr) *status = 0;
        return false;
      case HandlersFuzzWorld::kFail:
      default:
        if (status != nullptr) *status = 500;
        return false;
    }
  }
  bool DownloadBulkPayload(const std::string&, Payload*) override {
    return false;
  }
  bool CdnDownloadHashToPath(const std::string&, const std::string&) override {
    return false;
  }

 private:
  const HandlersFuzzWorld::ServerMode mode_;
  const std::string answer_;
};

template <typename M>
M Header(const std::string& id) {
  M object;
  object.set_id(id);
  object.set_sequence(1);
  return object;
}

Section MakeSection(const std::string& id, const std::string& document_id,
                    const std::string& thread_id, const std::string& position,
                    proto::section::Section::Type type) {
  Section section = Header<Section>(id);
  section.set_document_id(document_id);
  section.set_thread_id(thread_id);
  section.set_position_path(position);
  section.set_type(type);
  return section;
}

// The whole of a LOAD_DATA change set must stay empty.
bool WroteNothing(const Changes& changes, const Clock* clock) {
  ChangesData written, fresh;
  changes.SerializeForJs(&written);
  Changes(Changes::Source::CLIENT, clock).SerializeForJs(&fresh);
  return written.SerializeAsString() == fresh.SerializeAsString();
}

}  // namespace

struct HandlersFuzzWorld::Parts {
  FakeClock clock;
  std::unique_ptr<leveldb::Env> env{leveldb::NewMemEnv(leveldb::Env::Default())};
  FakeNetworkDelegate network_delegate;
  RecordingDelegate delegate;
  ScopedTempDir resources;
  std::unique_ptr<ScriptedApi> api;
  std::unique_ptr<Database> database;
  std::unique_ptr<Application> application;
};

HandlersFuzzWorld::HandlersFuzzWorld() : parts_(std::make_unique<Parts>()) {
  Parts& p = *parts_;
  p.database = std::make_unique<Database>(&p.clock);
  p.database->SetEnvForTesting(p.env.get());
  if (!p.database->Open(kUserId, "/fuzz", "https://fuzz.invalid",
                        /*wipe=*/false, /*create_if_missing=*/true,
                        /*migrate=*/false, nullptr, nullptr) ||
      !p.database->Initialize()) {
    p.database.reset();
    return;
  }
  p.database->SetNetworkDelegate(&p.network_delegate);
  Seed();
}

HandlersFuzzWorld::~HandlersFuzzWorld() {
  Parts& p = *parts_;
  p.application.reset();
  if (p.database != nullptr) p.database->SetNetworkDelegate(nullptr);
  p.database.reset();
}

void HandlersFuzzWorld::Seed() {
  Database* database = parts_->database.get();
  proto::api::SyncerResponse answer;
  Payload* payload = answer.mutable_payloads();
  const auto add = [payload](const Object& object) {
    Type::AddCopyToPayload(payload, object);
  };

  User me = Header<User>(kUserId);
  me.set_name("me");
  me.set_starred_folder_id(kFolderA);
  me.set_sidebar_folder_id(kFolderB);
  me.add_accounts()->set_user_id(kOtherUser);
  add(me);
  User other = Header<User>(kOtherUser);
  other.set_name("other");
  add(other);

  // Two folders, each the other's parent and filed in the other.
  Folder a = Header<Folder>(kFolderA);
  a.set_parent_id(kFolderB);
  Folder b = Header<Folder>(kFolderB);
  b.set_parent_id(kFolderA);
  add(a);
  add(b);
  FolderObject a_in_b = Header<FolderObject>("fuzAQ000001");
  a_in_b.set_folder_id(kFolderB);
  a_in_b.set_object_id(kFolderA);
  a_in_b.set_position("m");
  FolderObject b_in_a = Header<FolderObject>("fuzAQ000002");
  b_in_a.set_folder_id(kFolderA);
  b_in_a.set_object_id(kFolderB);
  b_in_a.set_position("n");
  FolderObject thread_in_a = Header<FolderObject>("fuzAQ000003");
  thread_in_a.set_folder_id(kFolderA);
  thread_in_a.set_object_id(kThread);
  thread_in_a.set_position("o");
  add(a_in_b);
  add(b_in_a);
  add(thread_in_a);

  Workgroup workgroup = Header<Workgroup>("fuzAR000001");
  workgroup.set_folder_id(kFolderA);
  add(workgroup);

  // A spreadsheet document with a table, a row, a column and its cell, a
  // live app and a CRM control.
  Thread thread = Header<Thread>(kThread);
  thread.set_document_id(kDocument);
  thread.set_inbox_position(5);
  thread.mutable_inbox_record()->add_snippet_picture_user_ids(kOtherUser);
  add(thread);
  Document document = Header<Document>(kDocument);
  document.set_thread_id(kThread);
  document.set_has_10x_format(true);
  document.mutable_miniapp_mode()->set_type(
      proto::threads::MiniAppMode::SPREADSHEET);
  add(document);
  Section table = MakeSection("fuzAC000001", kDocument, kThread, "a",
                              proto::section::Section::TABLE_BODY_TYPE);
  table.mutable_content()->mutable_table_body()->set_tab_position("a");
  Section row = MakeSection("fuzAC000002", kDocument, kThread, "b",
                            proto::section::Section::TABLE_ROW_TYPE);
  row.mutable_parents()->set_container_id(table.id());
  Section column = MakeSection("fuzAC000003", kDocument, kThread, "c",
                               proto::section::Section::TEXT_TYPE);
  Section element = MakeSection("fuzAC000004", kDocument, kThread, "d",
                                proto::section::Section::ELEMENT_BODY_TYPE);
  element.mutable_content()->mutable_element_body()->set_element_config_id(
      kConfig);
  Section control = MakeSection("fuzAC000005", kDocument, kThread, "e",
                                proto::section::Section::CONTROL_ORRIMANTLE_TYPE);
  control.set_section_class(proto::section::Section::CONTROL_CLASS);
  control.mutable_content()->mutable_orrimantle()->set_org_id(
      "a00000000000001");
  control.mutable_content()->mutable_orrimantle()->set_record_id(
      "a00000000000002");
  control.mutable_content()->mutable_orrimantle()->set_user_id(kUserId);
  for (const Section* section : {&table, &row, &column, &element, &control}) {
    add(*section);
  }
  ThreadMember mine = Header<ThreadMember>("fuzAF000001");
  mine.set_thread_id(kThread);
  mine.set_user_id(kUserId);
  ThreadMember theirs = Header<ThreadMember>("fuzAF000002");
  theirs.set_thread_id(kThread);
  theirs.set_user_id(kOtherUser);
  add(mine);
  add(theirs);
  Signal signal = Header<Signal>("fuzAe000001");
  signal.set_thread_id(kThread);
  signal.set_display_usec(7);
  add(signal);

  // A thread whose document never arrived, though a section of it did.
  Thread orphan = Header<Thread>(kOrphanThread);
  orphan.set_document_id(kOrphanDocument);
  add(orphan);
  add(MakeSection("fuzAC000010", kOrphanDocument, kOrphanThread, "a",
                  proto::section::Section::TEXT_TYPE));

  // A channel with a conversation and replies.
  Thread channel = Header<Thread>(kChannel);
  channel.set_thread_class(proto::threads::ThreadEnum::CHANNEL);
  channel.set_seen_message_sequence(20);
  add(channel);
  for (int i = 0; i < 40; ++i) {
    Message message = Header<Message>("fuzAD0000" + std::to_string(10 + i));
    message.set_thread_id(kChannel);
    message.set_created_usec(100 + i);
    message.set_sent_sequence(i + 1);
    message.set_has_replies(i == 3);
    add(message);
  }
  for (int i = 0; i < 7; ++i) {
    Message reply = Header<Message>("fuzAD0001" + std::to_string(10 + i));
    reply.set_thread_id(kChannel);
    reply.set_created_usec(200 + i);
    reply.mutable_annotation()->set_id("fuzAD000013");
    add(reply);
  }

  Changes changes(Changes::Source::SYNC, &parts_->clock);
  database->UpdateFromNetwork(answer, &changes, Source::PARTIAL);

  // One cell of the spreadsheet.
  proto::api::SyncerResponse cells;
  Payload::DocumentCellSections* entry =
      cells.mutable_payloads()->add_document_cell_sections();
  entry->set_document_id(kDocument);
  entry->set_thread_id(kThread);
  Section* cell = entry->add_cell_sections();
  cell->set_id("s:" + row.id() + ";" + column.id());
  cell->set_sequence(1);
  cell->mutable_parents()->add_ids(row.id());
  cell->mutable_parents()->add_ids(column.id());
  Changes cell_changes(Changes::Source::SYNC, &parts_->clock);
  database->UpdateFromNetwork(cells, &cell_changes, Source::PARTIAL);

  database->MarkRootIdSafeToOpen(kThread);
  database->MarkRootIdSafeToOpen(kOrphanThread);

  // Client-made records: a thread and its document written locally.
  Thread temp_thread;
  temp_thread.set_id(kTempThread);
  temp_thread.add_dirty(1);
  temp_thread.set_document_id(kTempDocument);
  Document temp_document;
  temp_document.set_id(kTempDocument);
  temp_document.add_dirty(1);
  temp_document.set_thread_id(kTempThread);
  Changes local(Changes::Source::CLIENT, &parts_->clock);
  database->WriteLocalChanges({&temp_thread, &temp_document}, &local);

  // A temp id the servers mapped to an id of another type, and a thumbnail.
  db::DB* db = database->db();
  db->Put(db::WriteOptions(), std::string("tempid/") + kTempToFolder,
          kFolderA);
  Parcel thumbnail;
  thumbnail.set_type(Parcel::THUMBNAIL);
  thumbnail.set_key(kDocument);
  thumbnail.set_version("2");
  thumbnail.set_data("png");
  db->Put(db::WriteOptions(), ParcelKey(Parcel::THUMBNAIL, kDocument),
          thumbnail.SerializeAsString());
}

HandlersFuzzWorld::Outcome HandlersFuzzWorld::Run(const uint8_t* data,
                                                  size_t size) {
  Outcome outcome;
  Parts& p = *parts_;
  if (p.database == nullptr || size < kHeaderSize) return outcome;
  const int number = data[0];
  const auto mode = static_cast<ServerMode>(data[1] & 3);
  size_t answer_size = data[2] | (static_cast<size_t>(data[3]) << 8);
  if (answer_size > size - kHeaderSize) answer_size = size - kHeaderSize;
  const char* bytes = reinterpret_cast<const char*>(data);
  std::string answer(bytes + kHeaderSize, answer_size);
  std::string request(bytes + kHeaderSize + answer_size,
                      size - kHeaderSize - answer_size);

  p.api = std::make_unique<ScriptedApi>(mode, std::move(answer));
  p.application = std::make_unique<Application>(
      p.api.get(), p.database.get(), &p.delegate, p.resources.path(),
      /*use_updater=*/false);
  Handlers* handlers = p.application->handlers();

  outcome.called = true;
  Changes changes(Changes::Source::CLIENT, &p.clock);
  std::string response;
  outcome.result = handlers->Call(static_cast<proto::handlers::Handler>(number),
                                  request, &response, &changes);
  ChangesData for_js;
  changes.SerializeForJs(&for_js);

  if (number == proto::handlers::LOAD_DATA) {
    // The bridge calls it directly and relies on its contract.
    proto::handlers::LoadData::Request load;
    if (load.ParseFromString(request)) {
      proto::handlers::LoadData::Response loaded;
      Changes direct(Changes::Source::CLIENT, &p.clock);
      if (!handlers->LoadData(load, &loaded, &direct)) {
        outcome.contract_violation = "LoadData answered false";
      } else if (!WroteNothing(direct, &p.clock)) {
        outcome.contract_violation = "LoadData wrote changes";
      }
    }
  }
  return outcome;
}

std::string HandlersFuzzWorld::Encode(int handler, ServerMode mode,
                                      const std::string& answer,
                                      const std::string& request) {
  std::string input;
  input.push_back(static_cast<char>(handler));
  input.push_back(static_cast<char>(mode));
  const size_t size = answer.size() > 0xffff ? 0xffff : answer.size();
  input.push_back(static_cast<char>(size & 0xff));
  input.push_back(static_cast<char>(size >> 8));
  input.append(answer, 0, size);
  input.append(request);
  return input;
}

}  // namespace syncer::testing
