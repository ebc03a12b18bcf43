/*
 * Builds one seeded store in an in-memory file system, then runs encoded inputs against the
 * handlers on copies of it. The constructor merges server objects, adds local records on top and
 * reopens the result. Run decodes an input, opens a Store on a copy when it holds none, and makes
 * a Call, whose engine gets its server answers from a ScriptedApi fed by the input. The Call
 * borrows the Store and must be gone before the Store is examined or dropped. A Store is kept for
 * the next input only while its files gain no bytes and the handler is not one that changes memory
 * alone.
 */
#include "syncer/app/handlers/testing/handlers_fuzz_world.h"

#include <google/protobuf/message_lite.h>

#include <cstdio>

#include "api.pb.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "section.pb.h"
#include "syncer.pb.h"
#include "syncer/app/api/api.h"
#include "syncer/app/api/testing/recording_delegate.h"
#include "syncer/app/engine/application.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/testing/call_invariants.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/testing/fake_clock.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/testing/fake_network_delegate.h"
#include "syncer/core/store/type.h"
#include "syncer/db/testing/copyable_mem_env.h"
#include "threads_common.pb.h"

namespace syncer::testing {

// The fifth character carries the type: E for users, O for folders, A for threads, B for
// documents. The ids are 11 characters long, and Link reads the type back from the text, so a new
// id must keep this form.
const char HandlersFuzzWorld::kUserId[] = "fuzAEuser01";
const char HandlersFuzzWorld::kFolderA[] = "fuzAO000001";
const char HandlersFuzzWorld::kFolderB[] = "fuzAO000002";
const char HandlersFuzzWorld::kRoot[] = "fuzAO000003";
const char HandlersFuzzWorld::kChild[] = "fuzAO000004";
const char HandlersFuzzWorld::kGrandchild[] = "fuzAO000005";
const char HandlersFuzzWorld::kThread[] = "fuzAA000001";
const char HandlersFuzzWorld::kDocument[] = "fuzAB000001";
const char HandlersFuzzWorld::kOrphanThread[] = "fuzAA000002";
const char HandlersFuzzWorld::kChannel[] = "fuzAA000003";
const char HandlersFuzzWorld::kCrowd[] = "fuzAA000004";
const char HandlersFuzzWorld::kTempThread[] =
    "temp:A1111111111111111111111111111111";
// Here the type character follows "temp:". This id says thread, yet AddLocalRecords maps it to
// kFolderA, so its text and what it resolves to disagree.
const char HandlersFuzzWorld::kTempToFolder[] =
    "temp:A2222222222222222222222222222222";
const char HandlersFuzzWorld::kTempToThread[] =
    "temp:O4444444444444444444444444444444";

namespace {

// Run's byte offsets and the bytes Encode pushes both assume this size, so the three must change
// together.
constexpr size_t kHeaderSize = 4;
constexpr char kDirectory[] = "/fuzz";
constexpr char kApiBase[] = "https://fuzz.invalid";
constexpr char kTempDocument[] = "temp:B3333333333333333333333333333333";
// Named by kOrphanThread and by one section but never added as a record, which is what makes that
// thread an orphan.
constexpr char kOrphanDocument[] = "fuzAB000002";
constexpr char kOtherUser[] = "fuzAE000002";
constexpr char kConfig[] = "fuzAj000001";

// A server that answers every endpoint the same way, from the input.
class ScriptedApi : public API {
 public:
  ScriptedApi(HandlersFuzzWorld::ServerMode mode, std::string answer)
      : API(nullptr, kApiBase, "fuzz-token", "https://cdn.fuzz.invalid",
            HandlersFuzzWorld::kUserId),
        mode_(mode),
        answer_(std::move(answer)) {}

  // The copy carries the same mode and answer, so requests sent through it meet the same script as
  // those sent through the original.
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
        // The bytes need not fit the response type of the endpoint called. When they don't parse,
        // the call answers false although the status already says 200, so handlers meet that mix
        // as well.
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

// Marks no field dirty, as on a record that came from the server; the client-made records in
// AddLocalRecords mark a dirty field instead and carry no sequence.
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

FolderObject Link(const std::string& id, const std::string& folder_id,
                  const std::string& object_id, const std::string& position) {
  FolderObject link = Header<FolderObject>(id);
  link.set_folder_id(folder_id);
  link.set_root_id(folder_id);
  link.set_object_id(object_id);
  link.set_position(position);
  // The type comes from the id's own text: a link to kFolderA is marked FOLDER, while a link to
  // kThread leaves the field at its default.
  if (ID::Type(db::Slice(object_id)) == proto::id::FOLDER) {
    link.set_object_type(proto::folders::FolderObjectEnum::FOLDER);
  }
  return link;
}

// The whole of a LOAD_DATA change set must stay empty.
bool WroteNothing(const Changes& changes, const Clock* clock) {
  // Compares with a new change set of the same source and clock rather than with an empty string,
  // so whatever a new one serializes by itself is not taken for a write.
  ChangesData written, fresh;
  changes.SerializeForJs(&written);
  Changes(Changes::Source::CLIENT, clock).SerializeForJs(&fresh);
  return written.SerializeAsString() == fresh.SerializeAsString();
}

// The environment must be set before Open, or the files would not land in the in-memory file
// system. Initialize runs only if Open succeeded. The first call creates the store; later ones
// find it because they use the same directory, also on a copied environment.
bool OpenStore(Database* database, CopyableMemEnv* env) {
  database->SetEnvForTesting(env);
  return database->Open(HandlersFuzzWorld::kUserId, kDirectory, kApiBase,
                        /*wipe=*/false, /*create_if_missing=*/true,
                        /*migrate=*/false, nullptr, nullptr) &&
         database->Initialize();
}

// The users, folders and folder links of the seed.
void AddFolders(Payload* payload) {
  const auto add = [payload](const Object& object) {
    Type::AddCopyToPayload(payload, object);
  };
  using W = HandlersFuzzWorld;
  User me = Header<User>(W::kUserId);
  me.set_name("me");
  me.set_starred_folder_id(W::kFolderA);
  me.set_sidebar_folder_id(W::kFolderB);
  me.set_personal_folder_id(W::kRoot);
  me.set_desktop_folder_id(W::kChild);
  me.set_archive_folder_id("fuzAO000009");  // not stored
  me.set_trash_folder_id("fuzAO000010");    // not stored
  me.add_accounts()->set_user_id(kOtherUser);
  add(me);
  User other = Header<User>(kOtherUser);
  other.set_name("other");
  add(other);

  // Two folders, each the other's parent and filed in the other.
  Folder a = Header<Folder>(W::kFolderA);
  a.set_parent_id(W::kFolderB);
  Folder b = Header<Folder>(W::kFolderB);
  b.set_parent_id(W::kFolderA);
  add(a);
  add(b);
  add(Link("fuzAQ000001", W::kFolderB, W::kFolderA, "m"));
  add(Link("fuzAQ000002", W::kFolderA, W::kFolderB, "n"));
  // Puts a thread inside the cycle, so a walk upward from it goes kThread, kFolderA, kFolderB and
  // back to kFolderA, and ends only if the walker notices the repeat.
  add(Link("fuzAQ000003", W::kFolderA, W::kThread, "o"));

  // A shared tree three deep, with a member and an invitee at its root.
  Folder root = Header<Folder>(W::kRoot);
  root.set_folder_type(proto::folders::FolderEnum::SHARED);
  root.set_full_path(W::kRoot);
  Folder child = Header<Folder>(W::kChild);
  child.set_parent_id(W::kRoot);
  // A full path lists the ids from the root down to the folder itself, joined by commas; the
  // grandchild's comes out as "fuzAO000003,fuzAO000004,fuzAO000005".
  child.set_full_path(std::string(W::kRoot) + "," + W::kChild);
  Folder grandchild = Header<Folder>(W::kGrandchild);
  grandchild.set_parent_id(W::kChild);
  grandchild.set_full_path(child.full_path() + "," + W::kGrandchild);
  add(root);
  add(child);
  add(grandchild);
  add(Link("fuzAQ000004", W::kRoot, W::kChild, "m"));
  add(Link("fuzAQ000005", W::kChild, W::kGrandchild, "m"));
  add(Link("fuzAQ000006", W::kChild, W::kOrphanThread, "n"));
  FolderMember owner = Header<FolderMember>("fuzAP000001");
  owner.set_folder_id(W::kRoot);
  owner.set_user_id(W::kUserId);
  add(owner);
  InvitedFolderMember invitee = Header<InvitedFolderMember>("fuzAX000001");
  invitee.set_folder_id(W::kRoot);
  invitee.set_email("invitee@fuzz.invalid");
  add(invitee);

  // The other user has no member record of its own in kRoot and is tied to it only through this
  // workgroup.
  Workgroup workgroup = Header<Workgroup>("fuzAR000001");
  workgroup.set_folder_id(W::kRoot);
  add(workgroup);
  WorkgroupMember in_workgroup = Header<WorkgroupMember>("fuzAS000001");
  in_workgroup.set_workgroup_id(workgroup.id());
  in_workgroup.set_user_id(kOtherUser);
  add(in_workgroup);
}

// A spreadsheet document with a table, a row, a column and its cell, a live
// app and a CRM control; a thread whose document never arrived; a channel
// with a conversation and replies; a thread of many members.
void AddThreads(Payload* payload) {
  const auto add = [payload](const Object& object) {
    Type::AddCopyToPayload(payload, object);
  };
  using W = HandlersFuzzWorld;
  Thread thread = Header<Thread>(W::kThread);
  thread.set_document_id(W::kDocument);
  thread.set_inbox_position(5);
  thread.mutable_inbox_record()->add_snippet_picture_user_ids(kOtherUser);
  add(thread);
  Document document = Header<Document>(W::kDocument);
  document.set_thread_id(W::kThread);
  document.set_has_10x_format(true);
  document.mutable_miniapp_mode()->set_type(
      proto::threads::MiniAppMode::SPREADSHEET);
  add(document);
  Section table = MakeSection("fuzAC000001", W::kDocument, W::kThread, "a",
                              proto::section::Section::TABLE_BODY_TYPE);
  table.mutable_content()->mutable_table_body()->set_tab_position("a");
  Section row = MakeSection("fuzAC000002", W::kDocument, W::kThread, "b",
                            proto::section::Section::TABLE_ROW_TYPE);
  row.mutable_parents()->set_container_id(table.id());
  // A plain text section serves as the column. The cell in AddLocalRecords builds its id from this
  // id and the row's, so those strings must change together.
  Section column = MakeSection("fuzAC000003", W::kDocument, W::kThread, "c",
                               proto::section::Section::TEXT_TYPE);
  Section element = MakeSection("fuzAC000004", W::kDocument, W::kThread, "d",
                                proto::section::Section::ELEMENT_BODY_TYPE);
  element.mutable_content()->mutable_element_body()->set_element_config_id(
      kConfig);
  Section control =
      MakeSection("fuzAC000005", W::kDocument, W::kThread, "e",
                  proto::section::Section::CONTROL_ORRIMANTLE_TYPE);
  control.set_section_class(proto::section::Section::CONTROL_CLASS);
  control.mutable_content()->mutable_orrimantle()->set_org_id(
      "a00000000000001");
  control.mutable_content()->mutable_orrimantle()->set_record_id(
      "a00000000000002");
  control.mutable_content()->mutable_orrimantle()->set_user_id(W::kUserId);
  for (const Section* section : {&table, &row, &column, &element, &control}) {
    add(*section);
  }
  ThreadMember mine = Header<ThreadMember>("fuzAF000001");
  mine.set_thread_id(W::kThread);
  mine.set_user_id(W::kUserId);
  ThreadMember theirs = Header<ThreadMember>("fuzAF000002");
  theirs.set_thread_id(W::kThread);
  theirs.set_user_id(kOtherUser);
  add(mine);
  add(theirs);
  Signal signal = Header<Signal>("fuzAe000001");
  signal.set_thread_id(W::kThread);
  signal.set_display_usec(7);
  add(signal);

  Thread orphan = Header<Thread>(W::kOrphanThread);
  orphan.set_document_id(kOrphanDocument);
  add(orphan);
  add(MakeSection("fuzAC000010", kOrphanDocument, W::kOrphanThread, "a",
                  proto::section::Section::TEXT_TYPE));

  Thread channel = Header<Thread>(W::kChannel);
  channel.set_thread_class(proto::threads::ThreadEnum::CHANNEL);
  // The messages below carry sent sequences 1 to 40, so this mark falls in the middle: 1 to 20 are
  // at or under it, 21 to 40 above.
  channel.set_seen_message_sequence(20);
  channel.add_permits(proto::access::JOIN);
  add(channel);
  for (int i = 0; i < 40; ++i) {
    // Counting from 10 keeps the suffix at two digits and the id at 11 characters: "fuzAD000010"
    // to "fuzAD000049".
    Message message = Header<Message>("fuzAD0000" + std::to_string(10 + i));
    message.set_thread_id(W::kChannel);
    message.set_created_usec(100 + i);
    message.set_sent_sequence(i + 1);
    message.set_has_replies(i == 3);
    add(message);
  }
  for (int i = 0; i < 7; ++i) {
    Message reply = Header<Message>("fuzAD0001" + std::to_string(10 + i));
    reply.set_thread_id(W::kChannel);
    reply.set_created_usec(200 + i);
    // This is the message made above with i == 3 (10 + 3 = 13), the only one marked as having
    // replies. Changing one without the other would leave the replies under a message that doesn't
    // claim them.
    reply.mutable_annotation()->set_id("fuzAD000013");
    add(reply);
  }

  Thread crowd = Header<Thread>(W::kCrowd);
  crowd.set_title("crowd");
  add(crowd);
  for (int i = 0; i < W::kCrowdSize; ++i) {
    // Six fixed characters, five digits and the terminating null fill the 12 bytes exactly. The 1
    // after the type character keeps these ids apart from "fuzAF000001" and "fuzAF000002", used
    // for the members of kThread.
    char id[12];
    std::snprintf(id, sizeof(id), "fuzAF1%05d", i);
    ThreadMember member = Header<ThreadMember>(id);
    member.set_thread_id(W::kCrowd);
    member.set_user_id(W::CrowdUserId(i));
    member.set_thread_access_level(proto::access::ThreadAccess::EDIT);
    add(member);
  }
}

// One cell of the spreadsheet, records under client-made ids, temp ids the
// servers mapped to ids of other types, and a thumbnail.
void AddLocalRecords(Database* database, const Clock* clock) {
  using W = HandlersFuzzWorld;
  proto::api::SyncerResponse cells;
  Payload::DocumentCellSections* entry =
      cells.mutable_payloads()->add_document_cell_sections();
  entry->set_document_id(W::kDocument);
  entry->set_thread_id(W::kThread);
  Section* cell = entry->add_cell_sections();
  // The id joins the row's id and the column's, and the parents below repeat them in the same
  // order, row first.
  cell->set_id("s:fuzAC000002;fuzAC000003");
  cell->set_sequence(1);
  cell->mutable_parents()->add_ids("fuzAC000002");
  cell->mutable_parents()->add_ids("fuzAC000003");
  Changes cell_changes(Changes::Source::SYNC, clock);
  database->UpdateFromNetwork(cells, &cell_changes, Source::PARTIAL);

  database->MarkRootIdSafeToOpen(W::kThread);
  database->MarkRootIdSafeToOpen(W::kOrphanThread);

  Thread temp_thread;
  temp_thread.set_id(W::kTempThread);
  temp_thread.add_dirty(1);
  temp_thread.set_document_id(kTempDocument);
  Document temp_document;
  temp_document.set_id(kTempDocument);
  temp_document.add_dirty(1);
  temp_document.set_thread_id(W::kTempThread);
  Changes local(Changes::Source::CLIENT, clock);
  // The thread and its document name each other by temp id, so they go into the store in one
  // write.
  database->WriteLocalChanges({&temp_thread, &temp_document}, &local);

  db::DB* db = database->db();
  // Put straight under its key instead of arriving through a merge, which lets an id that says
  // thread stand for a folder. The next one does the reverse, from a folder id to kThread.
  db->Put(db::WriteOptions(), std::string("tempid/") + W::kTempToFolder,
          W::kFolderA);
  db->Put(db::WriteOptions(), std::string("tempid/") + W::kTempToThread,
          W::kThread);
  Parcel thumbnail;
  thumbnail.set_type(Parcel::THUMBNAIL);
  thumbnail.set_key(W::kDocument);
  thumbnail.set_version("2");
  thumbnail.set_data("png");
  db->Put(db::WriteOptions(), ParcelKey(Parcel::THUMBNAIL, W::kDocument),
          thumbnail.SerializeAsString());
}

}  // namespace

// Gives "fuzAE100007" for 7. The leading 1 keeps the crowd clear of kOtherUser. No User records
// are seeded for these ids, only memberships that name them.
std::string HandlersFuzzWorld::CrowdUserId(int i) {
  char id[12];
  std::snprintf(id, sizeof(id), "fuzAE1%05d", i);
  return id;
}

// The seeded files, copied for a store that inputs run on.
struct HandlersFuzzWorld::Seeded {
  CopyableMemEnv env;
  ScopedTempDir resources;
  // Stays false unless the constructor gets through its last reopening; Run makes no call while it
  // is false.
  bool ok = false;
};

// A store opened on a copy of the seeded files. Inputs run on it one after
// another for as long as they change nothing; the first that changes
// anything retires it.
class HandlersFuzzWorld::Store {
 public:
  explicit Store(const Seeded& seeded)
      : env_(seeded.env.Copy()), database_(&clock_) {
    open_ = OpenStore(&database_, env_.get());
    if (open_) invariants_ = std::make_unique<CallInvariants>(&database_);
    // Read last, so that bytes written by opening the store are not charged to the first input.
    appended_ = env_->AppendedBytes();
  }

  // Must be true before invariants() is called, since invariants_ stays null when the store did
  // not open.
  bool open() const { return open_; }
  Database* database() { return &database_; }
  FakeClock* clock() { return &clock_; }
  // Noted when the store opened: it holds what it held then for as long as
  // inputs run on it.
  const CallInvariants& invariants() const { return *invariants_; }

  // Whether anything was written to the store's files since the last look.
  bool WroteSinceLastLook() {
    // Moves the mark as it compares: if the count goes from 5000 to 5120 the first look answers
    // true, and a second look with no write between answers false. It counts bytes, not
    // differences, so rewriting an equal value is a write too.
    const uint64_t appended = env_->AppendedBytes();
    const bool wrote = appended != appended_;
    appended_ = appended;
    return wrote;
  }

 private:
  // Declaration order matters: members are destroyed in reverse, so the invariants go before the
  // database they were made from, and the database before the environment and clock it was given
  // pointers to.
  FakeClock clock_;
  const std::unique_ptr<CopyableMemEnv> env_;
  Database database_;
  bool open_ = false;
  std::unique_ptr<CallInvariants> invariants_;
  uint64_t appended_ = 0;
};

// One input's engine and call on a store.
class HandlersFuzzWorld::Call {
 public:
  Call(Store* store, const Seeded& seeded, ServerMode mode, std::string answer)
      : store_(store), api_(mode, std::move(answer)) {
    store_->database()->SetNetworkDelegate(&network_delegate_);
    application_ = std::make_unique<Application>(
        &api_, store_->database(), &delegate_, seeded.resources.path(),
        /*use_updater=*/false);
  }

  // The engine goes first, while the database it was given still has its network delegate. The
  // delegate is then detached because the store may outlive this object, and would be left
  // pointing at a destroyed member.
  ~Call() {
    application_.reset();
    store_->database()->SetNetworkDelegate(nullptr);
  }

  Outcome Run(int number, const std::string& request) {
    Outcome outcome;
    outcome.called = true;
    Handlers* handlers = application_->handlers();
    Changes changes(Changes::Source::CLIENT, store_->clock());
    std::string response;
    // The number is passed on unchecked, so a byte that names no handler also reaches
    // Handlers::Call.
    outcome.result =
        handlers->Call(static_cast<proto::handlers::Handler>(number), request,
                       &response, &changes);
    // Checked before the direct LOAD_DATA call below, so the verdict concerns this call's change
    // set alone.
    outcome.invariant_violation = store_->invariants().Check(changes);
    if (number == proto::handlers::LOAD_DATA) {
      outcome.contract_violation = CheckLoadData(handlers, request);
    }
    return outcome;
  }

 private:
  // The bridge calls LOAD_DATA directly and relies on its contract.
  std::string CheckLoadData(Handlers* handlers, const std::string& request) {
    proto::handlers::LoadData::Request load;
    // Bytes that are no valid request cannot be turned into a direct call, so they count as no
    // violation.
    if (!load.ParseFromString(request)) return "";
    proto::handlers::LoadData::Response loaded;
    // A change set of its own keeps what Handlers::Call recorded from being mistaken for a write
    // by this second call.
    Changes direct(Changes::Source::CLIENT, store_->clock());
    if (!handlers->LoadData(load, &loaded, &direct)) {
      return "LoadData answered false";
    }
    if (!WroteNothing(direct, store_->clock())) return "LoadData wrote changes";
    return "";
  }

  Store* const store_;
  FakeNetworkDelegate network_delegate_;
  RecordingDelegate delegate_;
  ScriptedApi api_;
  // Declared after the delegate and the API object it is given pointers to, so it is also
  // destroyed before them.
  std::unique_ptr<Application> application_;
};

HandlersFuzzWorld::HandlersFuzzWorld() : seeded_(std::make_unique<Seeded>()) {
  FakeClock clock;
  FakeNetworkDelegate network_delegate;
  {
    // The inner scope closes this database before the same files are opened again below; leveldb
    // lets only one open database hold a directory.
    Database database(&clock);
    if (!OpenStore(&database, &seeded_->env)) return;
    database.SetNetworkDelegate(&network_delegate);
    proto::api::SyncerResponse answer;
    AddFolders(answer.mutable_payloads());
    AddThreads(answer.mutable_payloads());
    Changes changes(Changes::Source::SYNC, &clock);
    const bool seeded =
        database.UpdateFromNetwork(answer, &changes, Source::PARTIAL);
    // Comes after the merge because these records name objects from it: the cell its row and
    // column, the mappings kFolderA and kThread.
    if (seeded) AddLocalRecords(&database, &clock);
    database.SetNetworkDelegate(nullptr);
    if (!seeded) return;
  }
  // Opened once more, so that every copy opens from tables rather than
  // replaying the seed's log.
  Database database(&clock);
  seeded_->ok = OpenStore(&database, &seeded_->env);
}

// Defined here, where Seeded and Store are complete types, because the unique_ptr members need
// that to delete them.
HandlersFuzzWorld::~HandlersFuzzWorld() = default;

HandlersFuzzWorld::Outcome HandlersFuzzWorld::Run(const uint8_t* data,
                                                  size_t size) {
  if (!seeded_->ok || size < kHeaderSize) return Outcome();
  const int number = data[0];
  // Keeping two bits makes each byte value a valid mode; 7, for instance, becomes 3, kNoResponse.
  const auto mode = static_cast<ServerMode>(data[1] & 3);
  size_t answer_size = data[2] | (static_cast<size_t>(data[3]) << 8);
  // A length beyond the input is cut, not rejected. With 20 bytes in all, a stated length of 6
  // gives a 6-byte answer and a 10-byte request; a stated 300 is cut to 16 and leaves the request
  // empty.
  if (answer_size > size - kHeaderSize) answer_size = size - kHeaderSize;
  const char* bytes = reinterpret_cast<const char*>(data);
  std::string answer(bytes + kHeaderSize, answer_size);
  const std::string request(bytes + kHeaderSize + answer_size,
                            size - kHeaderSize - answer_size);

  if (store_ == nullptr) store_ = std::make_unique<Store>(*seeded_);
  if (!store_->open()) {
    // Dropped so that the next input tries a new copy. The failure is reported as a violation
    // although no handler was called.
    store_.reset();
    Outcome outcome;
    outcome.invariant_violation = "the seeded store did not open";
    return outcome;
  }
  Outcome outcome;
  {
    // The scope ends the call before the store is looked at, so bytes written while the engine is
    // torn down count as this input's, and the store is not reset while the call still points at
    // it.
    Call call(store_.get(), *seeded_, mode, std::move(answer));
    outcome = call.Run(number, request);
  }
  if (store_->WroteSinceLastLook() || KeepsStateInMemory(number)) {
    store_.reset();
  }
  return outcome;
}

// A handler that changes only memory must be named here: the byte count cannot see such a change,
// and later inputs would inherit it.
bool HandlersFuzzWorld::KeepsStateInMemory(int number) {
  // The device's address book lives only in the store's memory. (The
  // engine, with its handlers' messaging presence, is made for each input.)
  return number == proto::handlers::SAVE_DEVICE_CONTACTS;
}

std::string HandlersFuzzWorld::Encode(int handler, ServerMode mode,
                                      const std::string& answer,
                                      const std::string& request) {
  std::string input;
  input.push_back(static_cast<char>(handler));
  input.push_back(static_cast<char>(mode));
  // Two bytes hold at most 65535, so a longer answer loses its tail: of 70000 bytes the first
  // 65535 are kept. A size of 300 is written as 0x2c then 0x01, the order Run reads.
  const size_t size = answer.size() > 0xffff ? 0xffff : answer.size();
  input.push_back(static_cast<char>(size & 0xff));
  input.push_back(static_cast<char>(size >> 8));
  input.append(answer, 0, size);
  input.append(request);
  return input;
}

}  // namespace syncer::testing
