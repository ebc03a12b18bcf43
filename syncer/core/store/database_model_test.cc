// A seeded model of one account's store, driven through the Database facade
// the way the engine drives it. Each step is one thing that happens to the
// account: a handler's read-change-write (also one whose copy was read before
// a claim, a failed upload, an answer or a delivery), a new object under a
// temp id, an editor update of sections and spreadsheet cells, someone
// else's change, a delivery (the newest version, an older one, a repeated
// one, with or without the temp id it was made for), a claim, the answer to
// it (complete, failed, lost after the servers applied it, leaving objects
// out, or malformed), group tombstones (also hostile ones), a restart, and
// any of these under an injected read or write fault. Some steps take a
// road where edits were once lost: a restart with a fault still armed, a
// second opener while the store is held, the user editing again inside a
// handler's read-to-write window, a handler's copy read while a field was
// dirty and the user editing that field again before the copy is written,
// a handler's copy written over a newer server version, a newer server
// version passed over for local edits and then a MAX_SEQUENCE tombstone
// below it, such a tombstone sent with the versions the servers kept, a
// temp twin renamed onto its server copy after a lost answer with the user
// editing through both ids, such a twin and its server copy both edited and
// uploaded in one claim (the server id sorting before or after the temp id,
// a restart between the edits and the upload) and answered in the order
// sent, writes after a failed one without a restart, and a stored record
// whose value stops parsing, delivered and edited through.
//
// The invariant, checked after every step (and between the steps of a
// handler's read and write):
//  - every field of every object holds the value of the user's last edit of
//    that field (by any id of the object: a temp id and the server id it
//    became are one object) until the servers' answer to that edit is
//    merged: marked dirty or pending and holding it, or saved by the
//    servers in a version the stored copy has caught up with;
//  - a handler's write changes only the fields the handler changed: a field
//    its copy only read (dirty, pending or clean) keeps the store's value,
//    however the store came by it since the read;
//  - a tombstone removes an unsaved edit only of an object the servers
//    withdrew: none of which this response or an earlier one brought a
//    version at or above a MAX_SEQUENCE tombstone's sequence.
// And that:
//  - every field marked dirty or pending holds the user's latest value;
//  - every clean object and cell equals the servers' version of its sequence;
//  - records sit under their type's key, and a temp id is renamed only to
//    the server id the servers gave it;
//  - the dirty markers mark exactly the objects and chunks with edits, and
//    every clean server object has its checksum record;
//  - nothing vanishes but by a rename or a tombstone that covers it;
//  - list entries equal a rebuild, and the in-memory indexes a fresh start;
//  - no log line carries a user's value;
//  - once a write failed, nothing more reaches the log until a restart.
//
// CI runs a few seeds, which must reach each of those roads;
// DRUX_MODEL_SEEDS=<n> runs n, DRUX_MODEL_SEED=<s> only
// seed s, DRUX_MODEL_STEPS=<n> sets the steps of each; DRUX_MODEL_TRACE=1
// prints every step and DRUX_MODEL_WATCH=<id> one object at every check.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "leveldb/env.h"
#include "leveldb/helpers/memenv.h"
#include "rollouts.pb.h"
#include "section.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/random.h"
#include "syncer/core/base/testing/fake_clock.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/testing/fake_network_delegate.h"
#include "syncer/core/store/testing/model_server.h"
#include "syncer/core/store/testing/store_invariants.h"
#include "syncer/core/store/testing/store_view.h"
#include "syncer/core/store/type.h"
#include "syncer/db/db.h"
#include "syncer/db/testing/fault_injection_env.h"
#include "threads_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using testing::FakeClock;
using testing::FakeNetworkDelegate;
using testing::FaultInjectionEnv;
using testing::FieldText;
using testing::ModelServer;
using testing::ScopedLogCapture;
using testing::StoreView;
using testing::UnsavedFields;

constexpr char kUser[] = "mdlAEuser01";
constexpr char kDirectory[] = "/model";
constexpr char kApi[] = "https://api.drux.example";
// Every user value carries it, so that a log line holding one shows.
constexpr char kUserValue[] = "uv:";

constexpr int kDirty = 4;
constexpr int kPending = 5;
constexpr int kThreadTitle = 6;
constexpr int kMessageText = 13;
constexpr int kMessageTitle = 15;
constexpr int kMessageThreadId = 8;
constexpr int kContent = 12;
constexpr int kParents = 13;
constexpr int kLocalSequence = 20;
constexpr int kFirstLocalField = 200;

// The fields of each kind of object a user edits.
std::vector<int> EditableFields(proto::id::Type type) {
  switch (type) {
    case proto::id::THREAD:
      return {kThreadTitle};
    case proto::id::MESSAGE:
      return {kMessageText, kMessageTitle};
    default:
      return {};
  }
}

int EnvInt(const char* name, int fallback) {
  const char* value = getenv(name);
  return value != nullptr ? atoi(value) : fallback;
}

void AddDirty(Object* object, int number) {
  object->GetReflection()->AddInt32(
      object, object->GetDescriptor()->FindFieldByNumber(kDirty), number);
}

void SetStringField(Object* object, int number, const std::string& value) {
  object->GetReflection()->SetString(
      object, object->GetDescriptor()->FindFieldByNumber(number), value);
}

int64_t SequenceOf(const Object& object) {
  return Type::Get(object)->sequence(object);
}

// Whether a clean stored copy and the servers' version agree: everything but
// the client's bookkeeping, its local fields and a section's local sequence.
bool SameAsServer(const Object& stored, const Object& server,
                  std::string* differing) {
  const google::protobuf::Descriptor* descriptor = stored.GetDescriptor();
  const bool section = descriptor == Section::descriptor();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const int number = descriptor->field(i)->number();
    if (number == kDirty || number == kPending ||
        descriptor->field(i)->name() == "temp_id" ||
        number >= kFirstLocalField || (section && number == kLocalSequence)) {
      continue;
    }
    if (FieldText(stored, number) != FieldText(server, number)) {
      *differing = descriptor->field(i)->name();
      return false;
    }
  }
  return true;
}

// The thread-shaped part of the servers' world the model acts on.
struct ModelThread {
  std::string id;
  std::string document_id;
  std::vector<std::string> sections;  // text sections of the document
  std::vector<std::string> rows;
  std::vector<std::string> columns;
};

class DatabaseModel {
 public:
  explicit DatabaseModel(uint32_t seed)
      : seed_(seed),
        random_(seed),
        mem_env_(leveldb::NewMemEnv(leveldb::Env::Default())),
        env_(mem_env_.get()) {
    SeedRandomForTesting(seed);
    env_.DeferBackgroundWork();
  }

  ~DatabaseModel() { Close(); }

  // Runs `steps` steps, checking after each; stops at the first failure.
  void Run(int steps) {
    Open();
    if (::testing::Test::HasFailure()) return;
    for (int i = 0; i < 3; ++i) CreateServerThread(/*deliver=*/true);
    Check("first sync");
    for (step_ = 1; step_ <= steps && !failed_; ++step_) Step();
  }

  int steps_run() const { return step_ - 1; }
  int checks() const { return checks_; }
  const std::map<std::string, int>& counts() const { return counts_; }

 private:
  // --- Random choices ---

  int Pick(int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(random_);
  }
  bool Chance(int percent) { return Pick(100) < percent; }
  template <typename T>
  const T& OneOf(const std::vector<T>& items) {
    return items[Pick(static_cast<int>(items.size()))];
  }
  std::string UserValue() { return kUserValue + std::to_string(++values_); }

  // The user's edit of one field: the newest value of that field whatever
  // id it was made through.
  void UserWrote(const std::string& id, int field, const std::string& value) {
    expected_[id][field] = value;
    written_[id][field] = ++writes_;
  }
  std::string ServerValue() { return "sv:" + std::to_string(++values_); }

  void Trace(const std::string& what) {
    if (getenv("DRUX_MODEL_TRACE") != nullptr) {
      fprintf(stderr, "[model %u/%d] %s\n", seed_, step_, what.c_str());
    }
  }
  void Count(const std::string& what) {
    ++counts_[what];
    Trace(what);
  }

  // --- The store ---

  void Open() {
    database_ = std::make_unique<Database>(&clock_);
    database_->SetEnvForTesting(&env_);
    ASSERT_TRUE(database_->Open(kUser, kDirectory, kApi, false, true, false,
                                nullptr, nullptr));
    database_->SetNetworkDelegate(&delegate_);
    ASSERT_TRUE(database_->Initialize());
    env_.RunBackgroundWork();
  }

  void Close() {
    env_.RunBackgroundWork();
    database_.reset();
  }

  // An engine restart. An upload in flight is never answered; the servers
  // may have applied it.
  void Reopen() {
    DropInFlight();
    Close();
    Open();
  }

  void DropInFlight() {
    if (in_flight_ && Chance(50)) server_.Apply(in_flight_->payloads());
    in_flight_.reset();
  }

  // A start while the disk fails for a moment: the open may fail, but must
  // leave every file as it was for the next start.
  void RestartUnderFault() {
    Count("restart under fault");
    DropInFlight();
    Close();
    if (Chance(50)) {
      env_.SetFault(Chance(50) ? FaultInjectionEnv::Fault::kIOError
                               : FaultInjectionEnv::Fault::kDiskFull);
    } else {
      env_.FailReadsAfter(Pick(8));
    }
    {
      Database attempt(&clock_);
      attempt.SetEnvForTesting(&env_);
      if (!attempt.Open(kUser, kDirectory, kApi, false, true, false, nullptr,
                        nullptr)) {
        Count("start failed under fault");
      }
      env_.RunBackgroundWork();
    }
    env_.SetFault(FaultInjectionEnv::Fault::kNone);
    env_.ClearReadFault();
    Open();
  }

  // Another opener of the store while it is held (a released engine still
  // draining at a restart): it must fail and leave the holder's files alone,
  // so that what the holder writes next survives its restart.
  void SecondOpener(ScopedLogCapture* log) {
    Count("second opener");
    {
      Database second(&clock_);
      second.SetEnvForTesting(&env_);
      if (second.Open(kUser, kDirectory, kApi, false, true, false, nullptr,
                      nullptr)) {
        Problem("a second opener opened the held store");
      }
    }
    if (!log->Contains(LogLevel::ERROR, "is held by another copy")) {
      Problem("no ERROR line for the held store");
    }
    // The system's lock on the store is the process's: lost, another
    // process could open the store beside this one.
    if (!env_.HoldsSystemLock(database_->path() + "/LOCK")) {
      Problem("the second opener dropped the holder's lock on the store");
    }
    LocalEdit();
    Check("after a second opener", log);
    Reopen();
  }

  Changes ClientChanges() { return Changes(Changes::Source::CLIENT, &clock_); }
  Changes SyncChanges() { return Changes(Changes::Source::SYNC, &clock_); }

  bool Deliver(const proto::api::SyncerResponse& response) {
    Changes changes = SyncChanges();
    const bool ok =
        database_->UpdateFromNetwork(response, &changes, Source::LISTEN);
    // What a delivery that met no fault showed the store of each object.
    if (ok && !under_fault_) {
      Type::Enumerate(response.payloads(),
                      [&](const std::string& id, const Type& type,
                          const Object& object) {
                        int64_t& seen = seen_[id];
                        seen = std::max(seen, type.sequence(object));
                        return true;
                      });
    }
    return ok;
  }

  StoreView View() { return StoreView::Read(database_->db()); }

  // --- The servers' world ---

  std::vector<ModelThread*> LiveThreads() {
    std::vector<ModelThread*> out;
    for (ModelThread& thread : threads_) {
      if (server_.Current(thread.id) != nullptr) out.push_back(&thread);
    }
    return out;
  }

  std::string NewShard() {
    // One shard in four begins "tem", as a client-made id does.
    static const char* const kShards[] = {"m01", "m02", "tem", "x07"};
    return kShards[Pick(4)];
  }

  // A thread with its document, two text sections, a two-by-two sheet and
  // two messages, as the first sync brings it.
  void CreateServerThread(bool deliver) {
    ModelThread model;
    model.id = server_.NewId(proto::id::THREAD, NewShard());
    const std::string shard = model.id.substr(0, 3);
    Payload payload;
    Thread thread;
    thread.set_id(model.id);
    thread.set_title(ServerValue());
    thread.set_thread_class(Chance(50) ? proto::threads::ThreadEnum::GROUP_CHAT
                                       : proto::threads::ThreadEnum::DOCUMENT);
    thread.set_inbox_position(1000 + values_);
    thread.set_unread_count(Pick(3));
    model.document_id = server_.NewId(proto::id::DOCUMENT, shard);
    thread.set_document_id(model.document_id);
    Type::AddCopyToPayload(&payload, server_.Put(thread));
    Document document;
    document.set_id(model.document_id);
    document.set_thread_id(model.id);
    document.set_root_id(model.id);
    Type::AddCopyToPayload(&payload, server_.Put(document));
    const auto add_section = [&](proto::section::Section::Type type,
                                 std::vector<std::string>* into) {
      Section section;
      section.set_id(server_.NewId(proto::id::SECTION, shard));
      section.set_thread_id(model.id);
      section.set_document_id(model.document_id);
      section.set_type(type);
      section.mutable_content()->mutable_text()->set_text(ServerValue());
      Type::AddCopyToPayload(&payload, server_.Put(section));
      into->push_back(section.id());
    };
    for (int i = 0; i < 2; ++i) {
      add_section(proto::section::Section::TEXT_TYPE, &model.sections);
      add_section(proto::section::Section::TABLE_ROW_TYPE, &model.rows);
      add_section(proto::section::Section::TABLE_COL_TYPE, &model.columns);
    }
    for (int i = 0; i < 2; ++i) {
      Type::AddCopyToPayload(&payload, NewServerMessage(model.id));
    }
    threads_.push_back(model);
    for (int i = 0; i < 2; ++i) {
      const Section& cell = NewServerCell(threads_.back());
      AddCell(cell, &payload);
    }
    if (!deliver) return;
    proto::api::SyncerResponse response;
    *response.mutable_payloads() = payload;
    ASSERT_TRUE(Deliver(response));
  }

  const Object& NewServerMessage(const std::string& thread_id) {
    Message message;
    message.set_id(server_.NewId(proto::id::MESSAGE, thread_id.substr(0, 3)));
    message.set_thread_id(thread_id);
    message.set_root_id(thread_id);
    message.set_text(ServerValue());
    return server_.Put(message);
  }

  std::string CellId(const std::string& row, const std::string& column) {
    return "s:" + row + ";" + column;
  }

  const Section& NewServerCell(const ModelThread& thread,
                               std::string row = "") {
    Section cell;
    if (row.empty()) row = OneOf(thread.rows);
    const std::string& column = OneOf(thread.columns);
    cell.set_id(CellId(row, column));
    cell.mutable_parents()->add_ids(row);
    cell.mutable_parents()->add_ids(column);
    if (const Section* current = server_.CurrentCell(cell.id())) {
      cell = *current;
    }
    cell.mutable_content()->mutable_text()->set_text(ServerValue());
    return server_.PutCell(cell, {thread.id, thread.document_id});
  }

  // Adds a cell to the payload's entry for its thread.
  void AddCell(const Section& cell, Payload* payload) {
    const ModelServer::CellPlace* place = server_.Place(cell.id());
    Payload::DocumentCellSections* entry = nullptr;
    for (auto& existing : *payload->mutable_document_cell_sections()) {
      if (existing.thread_id() == place->thread_id) entry = &existing;
    }
    if (entry == nullptr) {
      entry = payload->add_document_cell_sections();
      entry->set_thread_id(place->thread_id);
      entry->set_document_id(place->document_id);
      entry->set_spreadsheet_id(place->document_id);
    }
    *entry->add_cell_sections() = cell;
  }

  // --- Steps ---

  void Step() {
    step_tombstones_.clear();
    expect_refusal_.clear();
    ScopedLogCapture log;
    clock_.AdvanceMillis(1 + Pick(3000));
    const int roll = Pick(100);
    if (roll < 13) {
      LocalEdit();
    } else if (roll < 19) {
      LocalCreate();
    } else if (roll < 26) {
      EditorEdit();
    } else if (roll < 34) {
      ServerEdit();
    } else if (roll < 42) {
      DeliverSome();
    } else if (roll < 44) {
      ServerCreate();
    } else if (roll < 51) {
      Claim();
    } else if (roll < 59) {
      Resolve();
    } else if (roll < 66) {
      RacingEdit(&log);
    } else if (roll < 69) {
      EditInsideHandlerWindow(&log);
    } else if (roll < 71) {
      HandlerCopyOverDirtyField(&log);
    } else if (roll < 73) {
      StaleCopyOverNewerVersion(&log);
    } else if (roll < 75) {
      TwinRenamedAfterLostAnswer(&log);
    } else if (roll < 78) {
      WithdrawSomething();
    } else if (roll < 81) {
      PassedOverThenTombstone();
    } else if (roll < 83) {
      HostileTombstone();
    } else if (roll < 85) {
      Count("reopen");
      Reopen();
    } else if (roll < 87) {
      RestartUnderFault();
    } else if (roll < 89) {
      SecondOpener(&log);
    } else if (roll < 91) {
      CorruptRecord();
    } else if (roll < 93) {
      TwoCopiesUploadedTogether(&log);
    } else {
      UnderFault(&log);
    }
    if (::testing::Test::HasFatalFailure()) {
      failed_ = true;
      return;
    }
    Check("step", &log);
  }

  // A handler's read of a stored thread or message, to be changed.
  // Server copies beside their unsaved temp copies are read more often:
  // their edits meet the rename that joins the two.
  std::unique_ptr<Object> HandlerRead(std::string* id) {
    const StoreView view = View();
    std::vector<std::string> ids;
    std::vector<std::string> twins;
    for (const auto& [candidate, object] : view.objects) {
      if (EditableFields(ID::Type(candidate)).empty()) continue;
      ids.push_back(candidate);
      if (!ID::IsTempId(candidate) && !TwinOf(candidate, view).empty()) {
        twins.push_back(candidate);
      }
    }
    if (ids.empty()) return nullptr;
    *id = !twins.empty() && Chance(50) ? OneOf(twins) : OneOf(ids);
    return HandlerRead(*id);
  }

  std::unique_ptr<Object> HandlerRead(const std::string& id) {
    std::unique_ptr<Object> copy = Type::Get(db::Slice(id))->CreateObject();
    if (!database_->LoadObject(id, copy.get(), false)) return nullptr;
    return copy;
  }

  // The other copy of the same server object the store holds, if any: a
  // client-made object's server copy, delivered while the answer that would
  // have renamed it was lost, or the reverse.
  std::string TwinOf(const std::string& id, const StoreView& view) {
    const std::string twin =
        ID::IsTempId(id) ? server_.Canonical(id) : server_.TempIdOf(id);
    return !twin.empty() && twin != id && view.Has(twin) ? twin : "";
  }

  // Changes one field of the copy (`wanted`, when given and allowed) as a
  // handler does and writes it. Unless `over_twin`, the field is one the
  // twin copy has no value of the user's for, so that the rename that joins
  // them meets one value only.
  void HandlerWrite(const std::string& id, Object* copy, int wanted = 0,
                    bool over_twin = false) {
    const StoreView view = View();
    const std::string twin = TwinOf(id, view);
    std::vector<int> fields;
    for (int field : EditableFields(ID::Type(id))) {
      if ((over_twin || twin.empty() || expected_[twin].count(field) == 0) &&
          (wanted == 0 || field == wanted)) {
        fields.push_back(field);
      }
    }
    if (fields.empty()) return;
    const int field = OneOf(fields);
    SetStringField(copy, field, UserValue());
    AddDirty(copy, field);
    // The record the write lands on: the server copy once a temp id is
    // renamed.
    std::unique_ptr<Object> before;
    if (const Object* stored = view.Find(WrittenId(id, view))) {
      before.reset(stored->New());
      before->CopyFrom(*stored);
    }
    Changes changes = ClientChanges();
    if (!database_->WriteLocalChange(*copy, &changes)) return;
    UserWrote(id, field, FieldText(*copy, field));
    if (before != nullptr) CheckHandlerWrite(id, *before, field);
  }

  std::string WrittenId(const std::string& id, const StoreView& view) {
    auto renamed = view.temp_ids.find(id);
    return renamed != view.temp_ids.end() && !view.Has(id) ? renamed->second
                                                           : id;
  }

  // A handler's write changes only the field it changed: every other field
  // holds what the store held just before the write.
  void CheckHandlerWrite(const std::string& id, const Object& before,
                         int changed) {
    const StoreView view = View();
    const Object* after = view.Find(WrittenId(id, view));
    if (after == nullptr) return;  // a failed write is checked elsewhere
    const google::protobuf::Descriptor* descriptor = before.GetDescriptor();
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const int number = descriptor->field(i)->number();
      if (number == changed || number == kDirty || number == kPending ||
          number >= kFirstLocalField ||
          descriptor->field(i)->name() == "temp_id") {
        continue;
      }
      if (FieldText(before, number) != FieldText(*after, number)) {
        Problem("a handler's write of field " + std::to_string(changed) +
                " of " + id + " changed field " +
                descriptor->field(i)->name() + " from \"" +
                FieldText(before, number) + "\" to \"" +
                FieldText(*after, number) + "\"");
      }
    }
  }

  void LocalEdit() {
    Count("local edit");
    std::string id;
    std::unique_ptr<Object> copy = HandlerRead(&id);
    if (copy != nullptr) HandlerWrite(id, copy.get());
  }

  // A handler's copy read before the save cycle moves on: claims, answers,
  // failed uploads and deliveries come between its read and its write.
  void RacingEdit(ScopedLogCapture* log) {
    Count("racing edit");
    if (!in_flight_ && Chance(60)) Claim();
    std::string id;
    std::unique_ptr<Object> copy = HandlerRead(&id);
    if (copy == nullptr) return;
    for (int i = 1 + Pick(3); i > 0 && !failed_; --i) {
      switch (Pick(5)) {
        case 0:
          Claim();
          break;
        case 1:
          Resolve();
          break;
        case 2:
          DeliverSome(id);
          break;
        case 3:
          UserEdit(id);
          break;
        default:
          ServerEdit(server_.Canonical(id));
          break;
      }
      Check("between a handler's read and write", log);
    }
    HandlerWrite(id, copy.get());
  }

  // The user edits the object again through a handler of its own.
  void UserEdit(const std::string& id, int field = 0, bool over_twin = false) {
    std::unique_ptr<Object> copy = HandlerRead(id);
    if (copy != nullptr) HandlerWrite(id, copy.get(), field, over_twin);
  }

  // A message field edited and claimed; a handler reads the message; the
  // user edits that field again, and the new value may be claimed, or
  // answered, before the handler writes its copy with another field
  // changed. The user's latest value must stay.
  void EditInsideHandlerWindow(ScopedLogCapture* log) {
    const StoreView view = View();
    std::vector<std::string> messages;
    for (const auto& [id, object] : view.objects) {
      if (ID::Type(id) == proto::id::MESSAGE && TwinOf(id, view).empty()) {
        messages.push_back(id);
      }
    }
    if (messages.empty()) return;
    Count("user edit in a handler's window");
    const std::string id = OneOf(messages);
    const int field = Chance(50) ? kMessageText : kMessageTitle;
    const int other = field == kMessageText ? kMessageTitle : kMessageText;
    if (in_flight_) Resolve();
    UserEdit(id, field);
    Claim();
    std::unique_ptr<Object> copy = HandlerRead(id);
    if (copy == nullptr) return;
    UserEdit(id, field);
    Check("the user's edit inside a handler's window", log);
    if (in_flight_) {
      switch (Pick(3)) {
        case 0:
          Resolve(Outcome::kFailed);
          Claim();
          break;
        case 1:
          Resolve(Outcome::kAnswered);
          break;
        default:
          break;
      }
    }
    Check("the save cycle inside a handler's window", log);
    HandlerWrite(id, copy.get(), other);
  }

  // A message with a field the user edited, not yet claimed (the typing
  // delay); a handler reads it; the user edits that field again; the handler
  // writes its copy with another field changed. The copy carried the field
  // dirty but did not change it: the user's newer value stays.
  void HandlerCopyOverDirtyField(ScopedLogCapture* log) {
    const std::string id = PickMessage(/*clean=*/false);
    if (id.empty()) return;
    Count("handler copy read over a dirty field");
    const int field = Chance(50) ? kMessageText : kMessageTitle;
    const int other = field == kMessageText ? kMessageTitle : kMessageText;
    if (in_flight_) Resolve();
    UserEdit(id, field);
    std::unique_ptr<Object> copy = HandlerRead(id);
    if (copy == nullptr) return;
    UserEdit(id, field);
    Check("the user's edit of a field a handler's copy read dirty", log);
    HandlerWrite(id, copy.get(), other);
  }

  // A handler reads a clean message; someone else's change of one field
  // reaches the store; the handler writes its copy with the other field
  // changed. The servers' newer value stays.
  void StaleCopyOverNewerVersion(ScopedLogCapture* log) {
    const std::string id = PickMessage(/*clean=*/true);
    if (id.empty()) return;
    std::unique_ptr<Object> copy = HandlerRead(id);
    if (copy == nullptr) return;
    Count("stale copy over a newer server version");
    const int field = Chance(50) ? kMessageText : kMessageTitle;
    const int other = field == kMessageText ? kMessageTitle : kMessageText;
    std::unique_ptr<Object> next(server_.Current(id)->New());
    next->CopyFrom(*server_.Current(id));
    SetStringField(next.get(), field, ServerValue());
    proto::api::SyncerResponse response;
    Type::AddCopyToPayload(response.mutable_payloads(), server_.Put(*next));
    Deliver(response);
    Check("a newer server version over a handler's copy", log);
    HandlerWrite(id, copy.get(), other);
  }

  // A stored server message with no twin, whose thread the servers still
  // have; with no unsaved field when `clean`.
  std::string PickMessage(bool clean) {
    const StoreView view = View();
    std::vector<std::string> messages;
    for (const auto& [id, object] : view.objects) {
      if (ID::Type(id) != proto::id::MESSAGE || ID::IsTempId(id) ||
          !TwinOf(id, view).empty() || server_.Current(id) == nullptr ||
          (clean && !UnsavedFields(*object).empty())) {
        continue;
      }
      const auto& message = static_cast<const Message&>(*object);
      if (server_.Current(message.root_id()) != nullptr) {
        messages.push_back(id);
      }
    }
    return messages.empty() ? "" : OneOf(messages);
  }

  // A new group chat under a temp id, written as the user creates it; its
  // id, or "" when the write failed.
  std::string NewThread() {
    Thread thread;
    thread.set_id("temp:At" + std::to_string(++created_));
    thread.set_title(UserValue());
    thread.set_thread_class(proto::threads::ThreadEnum::GROUP_CHAT);
    thread.add_dirty(kThreadTitle);
    thread.add_dirty(Thread::kThreadClassFieldNumber);
    Changes changes = ClientChanges();
    if (!database_->WriteLocalChange(thread, &changes)) return "";
    UserWrote(thread.id(), kThreadTitle, thread.title());
    UserWrote(thread.id(), Thread::kThreadClassFieldNumber,
              FieldText(thread, Thread::kThreadClassFieldNumber));
    return thread.id();
  }

  // The servers' copy of `id` delivered without the temp id it was made
  // from, as when their answer to its creation was lost; true when stored.
  bool DeliverWithoutTempId(const std::string& id) {
    std::unique_ptr<Object> version(server_.Current(id)->New());
    version->CopyFrom(*server_.Current(id));
    static_cast<Thread*>(version.get())->clear_temp_id();
    proto::api::SyncerResponse response;
    Type::AddCopyToPayload(response.mutable_payloads(), *version);
    return Deliver(response) && View().Has(id);
  }

  // A new thread is claimed; the servers make it, but their answer is lost
  // and the thread goes back to unsaved; its server copy arrives without
  // the temp id and is stored beside it; the user edits the title through
  // the server id, the save cycle claims both, and the user edits the title
  // again through the temp id the page still holds. When the answer renames
  // the temp thread onto its server copy, the title written last stays.
  void TwinRenamedAfterLostAnswer(ScopedLogCapture* log) {
    if (in_flight_) Resolve();
    const std::string temp = NewThread();
    if (temp.empty()) return;
    Claim();
    if (!in_flight_) return;
    Resolve(Outcome::kLost);
    const std::string id = server_.Canonical(temp);
    if (id == temp || server_.Current(id) == nullptr) return;
    Check("a lost answer for a new thread", log);
    if (!DeliverWithoutTempId(id)) return;
    Count("temp twin renamed after a lost answer");
    Trace(temp + " beside " + id);
    UserEdit(id, kThreadTitle, /*over_twin=*/true);
    Claim();
    UserEdit(temp, kThreadTitle, /*over_twin=*/true);
    Check("edits through both ids of a thread", log);
    if (!in_flight_) return;
    // The answer for the temp thread comes first, or alone (the one for
    // its server copy is left out).
    const proto::api::SavePayloadsRequest request = *in_flight_;
    in_flight_.reset();
    const Payload applied = server_.Apply(request.payloads());
    const bool alone = Chance(50);
    proto::api::SyncerResponse answer;
    for (bool temp_entry : {true, false}) {
      for (const Thread& entry : applied.threads()) {
        if ((entry.temp_id() == temp) == temp_entry &&
            (temp_entry || !alone || entry.id() != id)) {
          *answer.mutable_payloads()->add_threads() = entry;
        }
      }
    }
    Type::Enumerate(applied, [&](const std::string&, const Type& type,
                                 const Object& object) {
      if (type.code() != proto::id::THREAD) {
        Type::AddCopyToPayload(answer.mutable_payloads(), object);
      }
      return true;
    });
    *answer.mutable_payloads()->mutable_document_cell_sections() =
        applied.document_cell_sections();
    Changes saved = SyncChanges();
    database_->SavePayloads(request, answer, &saved);
  }

  // A temp thread's answer is lost after the servers made its server copy,
  // which is delivered beside it; the user edits the title through one id
  // or both, and one claim sends both copies. The servers apply them in the
  // order sent, which is the order of their ids, not of the edits, and
  // answer each with where they ended.
  void TwoCopiesUploadedTogether(ScopedLogCapture* log) {
    if (in_flight_) Resolve();
    const std::string temp = NewThread();
    if (temp.empty()) return;
    Claim();
    if (!in_flight_) return;
    // The server id sorts before "temp:" as the servers' own do, or after.
    std::map<std::string, std::string> renames;
    const bool late_id = Chance(50);
    if (late_id) {
      char id[16];
      snprintf(id, sizeof(id), "z%02dA%c%06d", created_ % 100,
               ID::CharFromType(proto::id::THREAD), 900000 + created_);
      renames[temp] = id;
    }
    const proto::api::SavePayloadsRequest lost = *in_flight_;
    in_flight_.reset();
    server_.Apply(lost.payloads(), renames);
    database_->SavePayloadsFailed();
    const std::string id = server_.Canonical(temp);
    if (id == temp || server_.Current(id) == nullptr) return;
    if (!DeliverWithoutTempId(id)) return;
    switch (Pick(3)) {
      case 0:
        UserEdit(id, kThreadTitle, /*over_twin=*/true);
        UserEdit(temp, kThreadTitle, /*over_twin=*/true);
        break;
      case 1:
        UserEdit(temp, kThreadTitle, /*over_twin=*/true);
        UserEdit(id, kThreadTitle, /*over_twin=*/true);
        break;
      default:
        UserEdit(id, kThreadTitle, /*over_twin=*/true);
        break;
    }
    Check("edits of two copies of a thread", log);
    const bool restart = Chance(50);
    if (restart) {
      Close();
      Open();
      if (::testing::Test::HasFatalFailure()) return;
    }
    Claim();
    if (!in_flight_) return;
    const proto::api::SavePayloadsRequest request = *in_flight_;
    int copies = 0;
    for (const Thread& sent : request.payloads().threads()) {
      if (sent.id() == id || sent.id() == temp) ++copies;
    }
    if (copies < 2) return;  // answered by the next Resolve
    in_flight_.reset();
    Count("two copies uploaded together");
    Trace(temp + " and " + id + (late_id ? " (after)" : " (before)") +
          (restart ? ", restarted" : ""));
    proto::api::SyncerResponse answer;
    *answer.mutable_payloads() = server_.Apply(request.payloads());
    Changes saved = SyncChanges();
    database_->SavePayloads(request, answer, &saved);
  }

  void LocalCreate() {
    const StoreView view = View();
    std::vector<std::string> threads;
    for (const auto& [id, object] : view.objects) {
      if (ID::Type(id) == proto::id::THREAD) threads.push_back(id);
    }
    Changes changes = ClientChanges();
    if (threads.empty() || Chance(30)) {
      Count("new thread");
      NewThread();
      return;
    }
    Count("new message");
    Message message;
    message.set_id("temp:Dm" + std::to_string(++created_));
    const std::string& thread = OneOf(threads);
    message.set_thread_id(thread);
    message.set_root_id(thread);
    message.set_text(UserValue());
    message.add_dirty(kMessageThreadId);
    message.add_dirty(kMessageText);
    if (!database_->WriteLocalChange(message, &changes)) return;
    UserWrote(message.id(), kMessageThreadId, thread);
    UserWrote(message.id(), kMessageText, message.text());
  }

  // The editor sends changed sections of a stored document: text sections,
  // or cells of one row (new or stored), or both.
  void EditorEdit() {
    Count("editor edit");
    std::vector<ModelThread*> threads = LiveThreads();
    if (threads.empty()) return;
    const ModelThread& thread = *OneOf(threads);
    const StoreView view = View();
    DocumentData data;
    std::map<std::string, std::map<int, std::string>> edits;
    const int kind = Pick(3);
    if (kind != 1) {
      const std::string& id = OneOf(thread.sections);
      if (view.Has(id)) {
        Section* section = data.add_sections();
        section->set_id(id);
        section->mutable_content()->mutable_text()->set_text(UserValue());
        edits[id][kContent] = FieldText(*section, kContent);
      }
    }
    if (kind != 0) {
      const std::string& row = OneOf(thread.rows);
      for (int i = 1 + Pick(2); i > 0; --i) {
        Section* cell = data.add_sections();
        const std::string& column = OneOf(thread.columns);
        cell->set_id(CellId(row, column));
        cell->mutable_parents()->add_ids(row);
        cell->mutable_parents()->add_ids(column);
        cell->mutable_content()->mutable_text()->set_text(UserValue());
        edits[cell->id()][kContent] = FieldText(*cell, kContent);
        edits[cell->id()][kParents] = FieldText(*cell, kParents);
      }
    }
    if (data.sections_size() == 0) return;
    Changes changes = ClientChanges();
    if (!database_->storage()->UpdateFromEditor(
            thread.id, thread.document_id, data, &changes, {},
            proto::rollouts::RolloutState())) {
      return;
    }
    // A cell sent twice in one update keeps the later value.
    for (const auto& [id, fields] : edits) {
      for (const auto& [field, value] : fields) UserWrote(id, field, value);
    }
  }

  // Someone else changes an object or a cell, also the fields the user
  // edits; the change is often delivered at once.
  void ServerEdit(const std::string& wanted = "", bool deliver = false) {
    Count("server edit");
    std::vector<std::string> ids;
    for (proto::id::Type type :
         {proto::id::THREAD, proto::id::MESSAGE, proto::id::SECTION}) {
      for (const std::string& id : server_.Ids(type)) ids.push_back(id);
    }
    if (ids.empty()) return;
    const bool cell = wanted.empty() && Chance(25);
    if (cell && LiveThreads().empty()) return;
    Payload payload;
    if (cell) {
      AddCell(ChangeCellAsSomeoneElse(), &payload);
    } else {
      const std::string id =
          server_.Current(wanted) != nullptr ? wanted : OneOf(ids);
      std::unique_ptr<Object> next(server_.Current(id)->New());
      next->CopyFrom(*server_.Current(id));
      ChangeAsSomeoneElse(next.get());
      Type::AddCopyToPayload(&payload, server_.Put(*next));
    }
    if (!deliver && Chance(50)) return;
    proto::api::SyncerResponse response;
    *response.mutable_payloads() = payload;
    Deliver(response);
  }

  // A cell of a live thread, often one in a row where the user has unsaved
  // cells.
  const Section& ChangeCellAsSomeoneElse() {
    const StoreView view = View();
    std::vector<std::string> rows;
    for (const auto& [id, cell] : view.cells) {
      if (!UnsavedFields(cell).empty() && cell.parents().ids_size() == 2 &&
          server_.Current(view.cell_threads.at(id)) != nullptr) {
        rows.push_back(id);
      }
    }
    std::vector<ModelThread*> threads = LiveThreads();
    if (rows.empty() || Chance(50)) return NewServerCell(*OneOf(threads));
    const Section& edited = view.cells.at(OneOf(rows));
    for (ModelThread* thread : threads) {
      if (thread->id == view.cell_threads.at(edited.id())) {
        return NewServerCell(*thread, edited.parents().ids(0));
      }
    }
    return NewServerCell(*OneOf(threads));
  }

  void ChangeAsSomeoneElse(Object* object) {
    switch (ID::Type(Type::Get(*object)->id(*object))) {
      case proto::id::THREAD: {
        auto* thread = static_cast<Thread*>(object);
        if (Chance(50)) {
          thread->set_title(ServerValue());
        } else {
          thread->set_unread_count(Pick(3));
          thread->set_inbox_position(thread->inbox_position() + 1);
        }
        break;
      }
      case proto::id::MESSAGE: {
        auto* message = static_cast<Message*>(object);
        if (Chance(50)) {
          message->set_text(ServerValue());
        } else {
          message->set_title(ServerValue());
        }
        break;
      }
      default:
        static_cast<Section*>(object)
            ->mutable_content()
            ->mutable_text()
            ->set_text(ServerValue());
        break;
    }
  }

  void ServerCreate() {
    std::vector<ModelThread*> threads = LiveThreads();
    if (threads.empty() || Chance(40)) {
      Count("server thread");
      CreateServerThread(Chance(70));
      return;
    }
    Count("server message");
    proto::api::SyncerResponse response;
    Type::AddCopyToPayload(response.mutable_payloads(),
                           NewServerMessage(OneOf(threads)->id));
    if (Chance(70)) Deliver(response);
  }

  // Delivers one to three versions: the newest, an older one, or one sent
  // before; with the temp id an object was made for, or without.
  void DeliverSome(const std::string& wanted = "") {
    Count("delivery");
    std::vector<std::string> ids;
    for (proto::id::Type type : {proto::id::THREAD, proto::id::MESSAGE,
                                 proto::id::SECTION, proto::id::DOCUMENT}) {
      for (const std::string& id : server_.Ids(type)) ids.push_back(id);
    }
    const std::vector<std::string> cells = server_.CellIds();
    proto::api::SyncerResponse response;
    Payload* payload = response.mutable_payloads();
    // The servers' copies of objects whose answer was lost.
    const StoreView view = View();
    std::vector<std::string> lost;
    for (const auto& [temp, id] : server_.temp_ids()) {
      if (view.Has(temp) && !view.Has(id) && server_.Current(id) != nullptr) {
        lost.push_back(id);
      }
    }
    for (int i = 1 + Pick(3); i > 0; --i) {
      const std::string canonical = server_.Canonical(wanted);
      if (i == 1 && server_.Current(canonical) != nullptr) {
        AddVersion(canonical, payload);
      } else if (!lost.empty() && Chance(40)) {
        AddVersion(OneOf(lost), payload);
      } else if (!cells.empty() && Chance(25)) {
        const std::string& id = OneOf(cells);
        const std::vector<int64_t> sequences = server_.CellSequences(id);
        AddCell(*server_.CellVersion(id, ChooseVersion(id, sequences)),
                payload);
      } else if (!ids.empty()) {
        AddVersion(OneOf(ids), payload);
      }
    }
    Deliver(response);
  }

  int64_t ChooseVersion(const std::string& id,
                        const std::vector<int64_t>& sequences) {
    const int kind = Pick(10);
    int64_t sequence = sequences.back();
    if (kind < 2) {
      sequence = OneOf(sequences);  // older, or the newest again
    } else if (kind < 4 && delivered_.count(id) > 0) {
      sequence = delivered_[id];  // repeated
    }
    delivered_[id] = sequence;
    return sequence;
  }

  void AddVersion(const std::string& id, Payload* payload) {
    const std::vector<int64_t> sequences = server_.Sequences(id);
    const int64_t sequence = ChooseVersion(id, sequences);
    std::unique_ptr<Object> version(server_.Version(id, sequence)->New());
    version->CopyFrom(*server_.Version(id, sequence));
    const std::string temp = server_.TempIdOf(id);
    if (!temp.empty() && Chance(50)) {
      const int field =
          version->GetDescriptor()->FindFieldByName("temp_id")->number();
      SetStringField(version.get(), field, temp);
    }
    Type::AddCopyToPayload(payload, *version);
  }

  // --- The save cycle ---

  void Claim() {
    if (in_flight_) return;
    Count("claim");
    proto::api::SavePayloadsRequest request;
    Changes changes = ClientChanges();
    if (database_->GetSavePayloadsRequest(&request, &changes)) {
      in_flight_ = request;
    }
  }

  enum class Outcome {
    kAnswered,
    kFailed,
    kLost,
    kLeftOut,
    kOtherType,
    kOntoStoredObject,
  };

  void Resolve() {
    if (!in_flight_) return;
    const int roll = Pick(100);
    Outcome outcome = Outcome::kAnswered;
    if (roll < 15) {
      outcome = Outcome::kFailed;
    } else if (roll < 30) {
      outcome = Outcome::kLost;
    } else if (roll < 45) {
      outcome = Outcome::kLeftOut;
    } else if (roll < 52) {
      outcome = Outcome::kOtherType;
    } else if (roll < 60) {
      outcome = Outcome::kOntoStoredObject;
    }
    Resolve(outcome);
  }

  void Resolve(Outcome outcome) {
    const proto::api::SavePayloadsRequest request = *in_flight_;
    in_flight_.reset();
    switch (outcome) {
      case Outcome::kFailed:
        Count("upload failed");
        database_->SavePayloadsFailed();
        return;
      case Outcome::kLost:
        Count("answer lost");
        server_.Apply(request.payloads());
        database_->SavePayloadsFailed();
        return;
      default:
        break;
    }
    std::map<std::string, std::string> renames;
    if (outcome == Outcome::kOntoStoredObject &&
        !ChooseHostileRename(request.payloads(), &renames)) {
      outcome = Outcome::kAnswered;
    }
    proto::api::SyncerResponse response;
    *response.mutable_payloads() = server_.Apply(request.payloads(), renames);
    if (outcome == Outcome::kLeftOut) {
      Count("answer leaves objects out");
      LeaveSomeOut(response.mutable_payloads());
    } else if (outcome == Outcome::kOtherType) {
      if (!AddOtherTypeRename(request.payloads(),
                              response.mutable_payloads())) {
        Count("answered");
      }
    } else if (outcome == Outcome::kOntoStoredObject) {
      Count("answer renames onto a stored object");
    } else {
      Count("answered");
    }
    Changes changes = SyncChanges();
    database_->SavePayloads(request, response, &changes);
  }

  // Drops entries from a complete answer.
  void LeaveSomeOut(Payload* answer) {
    Payload kept;
    Type::Enumerate(*answer, [&](const std::string&, const Type&,
                                 const Object& object) {
      if (Chance(60)) Type::AddCopyToPayload(&kept, object);
      return true;
    });
    for (const Payload::DocumentCellSections& entry :
         answer->document_cell_sections()) {
      Payload::DocumentCellSections* copy = kept.add_document_cell_sections();
      *copy = entry;
      copy->clear_cell_sections();
      for (const Section& cell : entry.cell_sections()) {
        if (Chance(60)) *copy->add_cell_sections() = cell;
      }
    }
    *answer = kept;
  }

  // A malformed answer: a message answered for a temp thread, or a temp
  // message answered under an id no server made. The temp object's own
  // entry goes, so that only the malformed one speaks for it.
  bool AddOtherTypeRename(const Payload& request, Payload* answer) {
    const StoreView view = View();
    std::vector<std::string> temp_threads;
    for (const auto& [id, object] : view.objects) {
      if (ID::IsTempId(id) && ID::Type(id) == proto::id::THREAD) {
        temp_threads.push_back(id);
      }
    }
    std::vector<std::string> temp_messages;
    for (const Message& message : request.messages()) {
      if (ID::IsTempId(message.id())) temp_messages.push_back(message.id());
    }
    std::vector<ModelThread*> threads = LiveThreads();
    if ((temp_threads.empty() && temp_messages.empty()) || threads.empty()) {
      return false;
    }
    Count("answer renames to another type");
    Message entry;
    const std::string& thread = OneOf(threads)->id;
    std::string temp;
    if (!temp_threads.empty() && (temp_messages.empty() || Chance(50))) {
      temp = OneOf(temp_threads);
      entry.set_id(server_.NewId(proto::id::MESSAGE, thread.substr(0, 3)));
    } else {
      temp = OneOf(temp_messages);
      entry.set_id("temp:Dx" + std::to_string(++created_));
    }
    entry.set_temp_id(temp);
    entry.set_thread_id(thread);
    entry.set_root_id(thread);
    entry.set_sequence(1000000 + step_);
    entry.set_part_checksum(7);
    Payload kept;
    Type::Enumerate(*answer, [&](const std::string&, const Type& type,
                                 const Object& object) {
      if (type.temp_id(object) != temp) Type::AddCopyToPayload(&kept, object);
      return true;
    });
    *kept.mutable_document_cell_sections() = answer->document_cell_sections();
    Type::AddCopyToPayload(&kept, entry);
    *answer = kept;
    expect_refusal_ = "Refusing save answer for ";
    return true;
  }

  // A malformed answer that renames a temp message onto another stored
  // message of its thread; the servers apply the upload to that message.
  // Their edits must not overlap, or which one is the user's latest could
  // not be told.
  bool ChooseHostileRename(const Payload& request,
                           std::map<std::string, std::string>* renames) {
    const StoreView view = View();
    for (const Message& sent : request.messages()) {
      if (!ID::IsTempId(sent.id()) ||
          server_.temp_ids().count(sent.id()) > 0) {
        continue;
      }
      std::vector<std::string> targets;
      std::vector<std::string> edited;  // with unsaved fields
      for (const auto& [id, object] : view.objects) {
        if (ID::Type(id) != proto::id::MESSAGE || ID::IsTempId(id) ||
            server_.Current(id) == nullptr || !server_.TempIdOf(id).empty()) {
          continue;
        }
        const auto& message = static_cast<const Message&>(*object);
        if (server_.Canonical(message.thread_id()) !=
            server_.Canonical(sent.thread_id())) {
          continue;
        }
        bool overlap = false;
        for (const auto& [field, value] : expected_[id]) {
          overlap |= expected_[sent.id()].count(field) > 0;
        }
        if (overlap) continue;
        targets.push_back(id);
        if (!UnsavedFields(*object).empty()) edited.push_back(id);
      }
      if (targets.empty()) continue;
      (*renames)[sent.id()] = edited.empty() ? OneOf(targets) : OneOf(edited);
      return true;
    }
    return false;
  }

  // --- Tombstones ---

  // The servers withdraw a thread with everything in it, or the messages of
  // a thread below a sequence, and say so with group tombstones.
  void WithdrawSomething() {
    std::vector<ModelThread*> threads = LiveThreads();
    if (threads.empty()) return;
    const ModelThread& thread = *OneOf(threads);
    proto::api::SyncerResponse response;
    const auto add = [&](proto::id::Type type,
                         proto::id::GroupTombstone::TombstoneType kind,
                         int64_t sequence) {
      proto::id::GroupTombstone* tombstone = response.add_group_tombstones();
      tombstone->set_root_id(thread.id);
      tombstone->set_group_id_type(type);
      tombstone->set_tombstone_type(kind);
      tombstone->set_sequence(sequence);
    };
    if (Chance(50)) {
      std::vector<int64_t> sequences;
      for (const std::string& id : server_.Ids(proto::id::MESSAGE)) {
        const auto* message = static_cast<const Message*>(server_.Current(id));
        if (message->root_id() == thread.id) {
          sequences.push_back(message->sequence());
        }
      }
      if (sequences.empty()) return;
      WithdrawMessagesBelow(thread.id, OneOf(sequences) + Pick(2),
                            /*with_survivors=*/Chance(50));
      return;
    } else {
      Count("thread withdrawn");
      for (proto::id::Type type :
           {proto::id::THREAD, proto::id::DOCUMENT, proto::id::SECTION,
            proto::id::MESSAGE}) {
        for (const std::string& id : server_.Ids(type)) {
          if (Type::Get(type)->root_id(*server_.Current(id)) == thread.id) {
            server_.Withdraw(id);
          }
        }
        add(type, proto::id::GroupTombstone::ALL, 0);
      }
      for (const std::string& id : server_.CellIds()) {
        if (server_.Place(id)->thread_id == thread.id) server_.WithdrawCell(id);
      }
      add(proto::id::CELL_SECTION, proto::id::GroupTombstone::ALL, 0);
    }
    // A step may send several (a faulted action, then writes after it).
    step_tombstones_.insert(step_tombstones_.end(),
                            response.group_tombstones().begin(),
                            response.group_tombstones().end());
    Deliver(response);
  }

  // The servers withdraw the messages of a thread below a sequence and say
  // so with a MAX_SEQUENCE tombstone; a server trimming a thread sends the
  // messages it keeps in the same response.
  void WithdrawMessagesBelow(const std::string& thread_id, int64_t below,
                             bool with_survivors) {
    Count("messages withdrawn");
    proto::api::SyncerResponse response;
    for (const std::string& id : server_.Ids(proto::id::MESSAGE)) {
      const auto* message = static_cast<const Message*>(server_.Current(id));
      if (message->root_id() != thread_id) continue;
      if (message->sequence() < below) {
        server_.Withdraw(id);
      } else if (with_survivors) {
        Type::AddCopyToPayload(response.mutable_payloads(), *message);
      }
    }
    if (response.payloads().messages_size() > 0) {
      Count("tombstone sent with the survivors");
    }
    proto::id::GroupTombstone* tombstone = response.add_group_tombstones();
    tombstone->set_root_id(thread_id);
    tombstone->set_group_id_type(proto::id::MESSAGE);
    tombstone->set_tombstone_type(proto::id::GroupTombstone::MAX_SEQUENCE);
    tombstone->set_sequence(below);
    // A step may send several (a faulted action, then writes after it).
    step_tombstones_.insert(step_tombstones_.end(),
                            response.group_tombstones().begin(),
                            response.group_tombstones().end());
    Deliver(response);
  }

  // A stored message with local edits; someone else's newer version reaches
  // the store and is passed over for those edits, or comes with the
  // tombstone; the servers withdraw the thread's messages below a sequence
  // between the two. The servers kept the message: it stays, with the
  // user's edits.
  void PassedOverThenTombstone() {
    const StoreView view = View();
    std::vector<std::string> messages;
    for (const auto& [id, object] : view.objects) {
      if (ID::Type(id) != proto::id::MESSAGE || ID::IsTempId(id) ||
          !TwinOf(id, view).empty() || server_.Current(id) == nullptr) {
        continue;
      }
      const auto& message = static_cast<const Message&>(*object);
      if (server_.Current(message.root_id()) != nullptr) {
        messages.push_back(id);
      }
    }
    if (messages.empty()) return;
    const std::string id = OneOf(messages);
    if (UnsavedFields(*view.Find(id)).empty()) UserEdit(id);
    const StoreView edited = View();
    const Object* stored = edited.Find(id);
    if (stored == nullptr || UnsavedFields(*stored).empty()) return;
    const auto& message = static_cast<const Message&>(*stored);
    if (Chance(50)) {
      Count("newer version passed over, then a tombstone");
      ServerEdit(id, /*deliver=*/true);
      WithdrawMessagesBelow(message.root_id(), message.sequence() + 1,
                            /*with_survivors=*/Chance(50));
      return;
    }
    Count("newer version in the tombstone's response");
    std::unique_ptr<Object> next(server_.Current(id)->New());
    next->CopyFrom(*server_.Current(id));
    ChangeAsSomeoneElse(next.get());
    server_.Put(*next);
    WithdrawMessagesBelow(message.root_id(), message.sequence() + 1,
                          /*with_survivors=*/true);
  }

  // Tombstones whose root is no server id: a temp thread's, a temp
  // message's, a bare shard, nothing. Each is refused and takes nothing.
  void HostileTombstone() {
    Count("hostile tombstone");
    const StoreView view = View();
    std::vector<std::string> roots = {"", "tem", "temp:"};
    for (const auto& [id, object] : view.objects) {
      if (ID::IsTempId(id)) roots.push_back(id);
    }
    proto::api::SyncerResponse response;
    proto::id::GroupTombstone* tombstone = response.add_group_tombstones();
    tombstone->set_root_id(OneOf(roots));
    static const proto::id::Type kTypes[] = {
        proto::id::MESSAGE, proto::id::THREAD, proto::id::SECTION,
        proto::id::CELL_SECTION};
    tombstone->set_group_id_type(kTypes[Pick(4)]);
    tombstone->set_tombstone_type(proto::id::GroupTombstone::ALL);
    expect_refusal_ = "Refusing group tombstone";
    Deliver(response);
  }

  // --- Faults ---

  // One step with a fault armed: a write fails at once or after a few
  // batches (an I/O error or a full disk), or reads fail after a few. After
  // a failed write the engine often goes on without a restart: the store
  // must then refuse every write until it is reopened, as a write leveldb
  // took after a torn log record would not survive the restart.
  void UnderFault(ScopedLogCapture* log) {
    const bool write = Chance(60);
    if (write) {
      env_.SetFaultAfterLogRecords(
          Pick(3), Chance(50) ? FaultInjectionEnv::Fault::kIOError
                              : FaultInjectionEnv::Fault::kDiskFull);
    } else {
      env_.FailReadsAfter(Pick(20));
    }
    Count(write ? "write fault" : "read fault");
    const int failed_writes = leveldb_write_error_count.load();
    under_fault_ = true;
    OneFaultedAction();
    under_fault_ = false;
    env_.SetFault(FaultInjectionEnv::Fault::kNone);
    env_.ClearReadFault();
    // A failed write may stop an answer before its malformed entry.
    expect_refusal_.clear();
    if (!write) return;
    if (leveldb_write_error_count.load() > failed_writes && Chance(50)) {
      WritesAfterAFailedOne(log);
    }
    Reopen();
  }

  void OneFaultedAction() {
    switch (Pick(7)) {
      case 0:
        LocalEdit();
        break;
      case 1:
        EditorEdit();
        break;
      case 2:
        DeliverSome();
        break;
      case 3:
        Claim();
        break;
      case 4:
        if (in_flight_) {
          Resolve();
        } else {
          Claim();
        }
        break;
      case 5:
        WithdrawSomething();
        break;
      default:
        LocalCreate();
        break;
    }
  }

  // A stored thread or message whose value stops parsing: a byte appended
  // to it through the raw database. The damage is only past its last field,
  // so every value the user wrote still reads and none may be lost: the
  // invariant holds as it is. (A damaged table block truly loses what it
  // held; the model cannot tell which of the user's values a repair filed
  // away, so that road is DatabaseDamageTest's.) The servers' next version
  // may arrive through it and must be applied; the user's next edit through
  // it writes the record whole again before the check.
  void CorruptRecord() {
    const StoreView view = View();
    std::vector<std::string> ids;
    for (const auto& [id, object] : view.objects) {
      const proto::id::Type type = ID::Type(id);
      if ((type == proto::id::THREAD || type == proto::id::MESSAGE) &&
          server_.Current(id) != nullptr) {
        ids.push_back(id);
      }
    }
    if (ids.empty()) return;
    Count("corrupt record");
    const std::string id = OneOf(ids);
    const std::string key = ObjectKey(ID::Type(id), id);
    std::string value;
    ASSERT_TRUE(database_->db()->Get(db::ReadOptions(), key, &value).ok());
    ASSERT_TRUE(
        database_->db()->Put(db::WriteOptions(), key, value + "\xff").ok());
    if (Chance(70)) {
      Count("delivery through a corrupt record");
      std::unique_ptr<Object> next(server_.Current(id)->New());
      next->CopyFrom(*server_.Current(id));
      ChangeAsSomeoneElse(next.get());
      proto::api::SyncerResponse response;
      Type::AddCopyToPayload(response.mutable_payloads(), server_.Put(*next));
      if (!Deliver(response)) Problem("a corrupt record failed a delivery");
    }
    UserEdit(id);
  }

  // The disk works again, but the store has seen a write fail: every write
  // it reports done from now on until the restart would be lost.
  void WritesAfterAFailedOne(ScopedLogCapture* log) {
    Count("writes after a failed one");
    env_.ClearLoggedBatches();
    for (int i = 1 + Pick(3); i > 0 && !failed_; --i) {
      under_fault_ = true;  // the store knows it cannot write
      OneFaultedAction();
      under_fault_ = false;
      expect_refusal_.clear();
      if (!env_.logged_batches().empty()) {
        Problem("a write reached the log after a failed one");
      }
      Check("a write after a failed one", log);
    }
  }

  // --- Checks ---

  void Problem(const std::string& text) {
    ADD_FAILURE() << "seed " << seed_ << " step " << step_ << " (" << where_
                  << "): " << text;
    failed_ = true;
  }

  void Check(const char* where, ScopedLogCapture* log = nullptr) {
    if (failed_) return;
    where_ = where;
    ++checks_;
    StoreView view = View();
    Watch(view, where);
    for (const std::string& key : view.malformed) {
      Problem("record does not read as its key says: " + key);
    }
    CheckRenamesAndVanished(view);
    CheckMarkers(view);
    for (const auto& [id, object] : view.objects) {
      CheckObject(id, *object, view);
    }
    for (const auto& [id, cell] : view.cells) CheckObject(id, cell, view);
    CheckExpectations(view);
    CheckIndexes(view);
    if (log != nullptr) CheckLog(*log);
    previous_ = std::move(view);
  }

  // With DRUX_MODEL_WATCH=<id>, prints the stored copies of that object
  // (and of its temp id) and the user's values for them at every check.
  void Watch(const StoreView& view, const char* where) {
    const char* watched = getenv("DRUX_MODEL_WATCH");
    if (watched == nullptr) return;
    for (const std::string& id :
         {std::string(watched), server_.TempIdOf(watched)}) {
      const Object* object = view.Find(id);
      std::string values;
      auto expected = expected_.find(id);
      if (expected != expected_.end()) {
        for (const auto& [field, value] : expected->second) {
          values += " " + std::to_string(field) + "=" + value;
        }
      }
      fprintf(stderr, "  [%s] %s: %s | user's:%s\n", where, id.c_str(),
              object != nullptr ? object->ShortDebugString().c_str() : "-",
              values.c_str());
    }
  }

  // Records vanish by a rename to the server id the servers gave, or by a
  // tombstone of this step that covers them; nothing else takes them.
  void CheckRenamesAndVanished(const StoreView& view) {
    for (const auto& [temp, id] : view.temp_ids) {
      if (ID::Type(temp) != ID::Type(id) || !ID::IsServerId(id)) {
        Problem("temp id " + temp + " renamed to " + id);
      }
      auto given = server_.temp_ids().find(temp);
      if (given == server_.temp_ids().end() || given->second != id) {
        Problem("temp id " + temp + " renamed to " + id +
                " which the servers never gave it");
      }
      if (view.objects.count(temp) > 0) {
        Problem("temp id " + temp + " renamed but still stored");
      }
    }
    for (const auto& [id, object] : previous_.objects) {
      if (view.objects.count(id) > 0) continue;
      if (ID::IsTempId(id) && view.temp_ids.count(id) > 0) continue;
      if (TakenByTombstone(id, *object, previous_)) {
        Withdrawn(id);
        continue;
      }
      Problem("object " + id + " vanished");
    }
    for (const auto& [id, cell] : previous_.cells) {
      if (view.cells.count(id) > 0) continue;
      if (CellTakenByTombstone(previous_.cell_threads.at(id))) {
        Withdrawn(id);
        continue;
      }
      Problem("cell " + id + " vanished");
    }
    // Move the user's values of renamed objects to their server copies.
    for (const auto& [temp, id] : view.temp_ids) {
      if (previous_.objects.count(temp) > 0 &&
          previous_.objects.count(id) > 0) {
        ++counts_[UnsavedFields(*previous_.objects.at(id)).empty()
                      ? "rename onto a stored copy"
                      : "rename onto a stored copy with edits"];
      }
      auto it = expected_.find(temp);
      if (it == expected_.end()) continue;
      // One object edited through two ids: the field's last edit is the
      // user's value.
      for (const auto& [field, value] : it->second) {
        const int64_t order = written_[temp][field];
        if (expected_[id].count(field) > 0 && written_[id][field] > order) {
          continue;
        }
        expected_[id][field] = value;
        written_[id][field] = order;
      }
      expected_.erase(it);
      written_.erase(temp);
    }
  }

  bool TakenByTombstone(const std::string& id, const Object& object,
                        const StoreView& before) {
    if (ID::IsTempId(id) || before.checksums.count(id) == 0) return false;
    std::unique_ptr<Type> type = Type::Get(object);
    for (const proto::id::GroupTombstone& tombstone : step_tombstones_) {
      if (tombstone.group_id_type() == type->code() &&
          tombstone.root_id() == type->root_id(object) &&
          (tombstone.tombstone_type() == proto::id::GroupTombstone::ALL ||
           std::max(type->sequence(object), seen_[id]) <
               tombstone.sequence())) {
        return true;
      }
    }
    return false;
  }

  bool CellTakenByTombstone(const std::string& thread_id) {
    for (const proto::id::GroupTombstone& tombstone : step_tombstones_) {
      if (tombstone.group_id_type() == proto::id::CELL_SECTION &&
          tombstone.root_id() == thread_id &&
          tombstone.tombstone_type() == proto::id::GroupTombstone::ALL) {
        return true;
      }
    }
    return false;
  }

  void Withdrawn(const std::string& id) {
    expected_.erase(id);
    written_.erase(id);
    seen_.erase(id);
  }

  void CheckMarkers(const StoreView& view) {
    for (const auto& [id, object] : view.objects) {
      const bool unsaved = !UnsavedFields(*object).empty();
      if (unsaved != (view.dirty_markers.count(id) > 0)) {
        Problem("dirty marker of " + id + (unsaved ? " missing" : " stale"));
      }
    }
    for (const std::string& id : view.dirty_markers) {
      if (view.objects.count(id) == 0) Problem("dirty marker without " + id);
    }
    if (view.chunk_markers != view.chunks_with_edits) {
      Problem("chunk markers differ from the chunks with edits");
    }
  }

  // A clean copy is the servers' version of its sequence, with its checksum
  // record; every unsaved field holds the user's latest value.
  void CheckObject(const std::string& id, const Object& object,
                   const StoreView& view) {
    const std::set<int> unsaved = UnsavedFields(object);
    const bool cell = ID::Type(id) == proto::id::CELL_SECTION;
    if (unsaved.empty()) {
      if (ID::IsTempId(id)) {
        Problem("client-made " + id + " is stored clean");
        return;
      }
      const int64_t sequence = SequenceOf(object);
      const Object* server = cell ? server_.CellVersion(id, sequence)
                                  : server_.Version(id, sequence);
      std::string differing;
      if (server == nullptr) {
        Problem("clean " + id + " has sequence " + std::to_string(sequence) +
                " the servers never made");
      } else if (!SameAsServer(object, *server, &differing)) {
        Problem("clean " + id + " differs from the servers' version " +
                std::to_string(sequence) + " in " + differing);
      }
      if (!cell && view.checksums.count(id) == 0) {
        Problem("clean " + id + " without its checksum record");
      }
      return;
    }
    auto expected = expected_.find(id);
    for (int field : unsaved) {
      if (expected == expected_.end() || expected->second.count(field) == 0) {
        Problem(id + " marks field " + std::to_string(field) +
                " unsaved, which the user never edited");
        continue;
      }
      const std::string held = FieldText(object, field, &server_);
      const std::string latest = server_.Canonical(expected->second.at(field));
      if (held != latest) {
        Problem(id + " marks field " + std::to_string(field) + " unsaved but " +
                "holds \"" + held + "\", not the user's latest \"" + latest +
                "\"");
      }
    }
  }

  // Every value the user gave is stored: unsaved and marked, or applied by
  // the servers in a version the stored copy has caught up with.
  void CheckExpectations(const StoreView& view) {
    for (const auto& [id, fields] : expected_) {
      const Object* object = view.Find(id);
      if (object == nullptr) {
        auto cell = view.cells.find(id);
        if (cell == view.cells.end()) {
          Problem("the user's " + id + " is not stored");
          continue;
        }
        object = &cell->second;
      }
      const std::set<int> unsaved = UnsavedFields(*object);
      for (const auto& [field, value] : fields) {
        if (unsaved.count(field) > 0) continue;  // CheckObject compared it
        const ModelServer::Applied* applied =
            server_.AppliedEdit(server_.Canonical(id), field);
        if (applied != nullptr && applied->value == server_.Canonical(value) &&
            SequenceOf(*object) >= applied->sequence) {
          continue;
        }
        Problem("the user's value of field " + std::to_string(field) +
                " of " + id + " is neither unsaved nor saved" +
                (step_tombstones_.empty()
                     ? ""
                     : ": a tombstone took it from an object the servers "
                       "kept"));
      }
    }
  }

  void CheckIndexes(const StoreView& view) {
    Storage* storage = database_->storage();
    if (!testing::ExpectSameIndexRecords(
            testing::StoredIndexRecords(database_->db()),
            testing::RebuiltIndexRecords(storage, kUser))) {
      Problem("list entries differ from a rebuild");
    }
    std::unique_ptr<LocalIndexes> fresh =
        testing::FreshLocalIndexes(storage, kUser);
    testing::LocalIndexProbes probes;
    // A withdrawn document's thread stays known until a restart: the
    // mapping is only ever set.
    for (const ModelThread& thread : threads_) {
      if (view.Has(thread.document_id)) {
        probes.document_ids.push_back(thread.document_id);
      }
    }
    if (!testing::ExpectSameLocalIndexes(database_->local_indexes(),
                                         fresh.get(), probes)) {
      Problem("in-memory indexes differ from a fresh start");
    }
  }

  void CheckLog(const ScopedLogCapture& log) {
    if (log.ContainsAnywhere(kUserValue)) Problem("a log line holds user data");
    if (!expect_refusal_.empty() &&
        !log.Contains(LogLevel::ERROR, expect_refusal_)) {
      Problem("no ERROR line \"" + expect_refusal_ + "\"");
    }
  }

  const uint32_t seed_;
  std::mt19937 random_;
  FakeClock clock_;
  FakeNetworkDelegate delegate_;
  std::unique_ptr<leveldb::Env> mem_env_;
  FaultInjectionEnv env_;
  std::unique_ptr<Database> database_;
  ModelServer server_;
  std::vector<ModelThread> threads_;

  // The user's latest value of each field edited, by record id, and when
  // it was written (counting user edits).
  std::map<std::string, std::map<int, std::string>> expected_;
  std::map<std::string, std::map<int, int64_t>> written_;
  int64_t writes_ = 0;
  std::optional<proto::api::SavePayloadsRequest> in_flight_;
  std::map<std::string, int64_t> delivered_;
  // The newest sequence of each object delivered to the store while no fault
  // was armed: a MAX_SEQUENCE tombstone at or below it does not take it.
  std::map<std::string, int64_t> seen_;
  bool under_fault_ = false;
  std::vector<proto::id::GroupTombstone> step_tombstones_;
  std::string expect_refusal_;
  StoreView previous_;

  int values_ = 0;
  int created_ = 0;
  int step_ = 0;
  int checks_ = 0;
  bool failed_ = false;
  const char* where_ = "";
  std::map<std::string, int> counts_;
};

TEST(DatabaseModelTest, EveryStepKeepsTheUsersEditsAndTheDerivedRecords) {
  int first = 1;
  int last = EnvInt("DRUX_MODEL_SEEDS", 3);
  if (const char* seed = getenv("DRUX_MODEL_SEED")) first = last = atoi(seed);
  const int steps = EnvInt("DRUX_MODEL_STEPS", 100);
  int seeds = 0;
  int64_t steps_run = 0;
  int64_t checks = 0;
  std::map<std::string, int> counts;
  for (int seed = first; seed <= last; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    DatabaseModel model(seed);
    model.Run(steps);
    if (::testing::Test::HasFailure()) break;
    ++seeds;
    steps_run += model.steps_run();
    checks += model.checks();
    for (const auto& [what, n] : model.counts()) counts[what] += n;
  }
  printf("model: %d seeds, %lld steps, %lld checks passed\n", seeds,
         static_cast<long long>(steps_run), static_cast<long long>(checks));
  // The roads where edits were once lost, which CI's seeds must take.
  if (getenv("DRUX_MODEL_SEED") == nullptr && last - first >= 2 &&
      steps >= 100 && !::testing::Test::HasFailure()) {
    for (const char* road :
         {"restart under fault", "start failed under fault", "second opener",
          "user edit in a handler's window",
          "handler copy read over a dirty field",
          "stale copy over a newer server version",
          "newer version passed over, then a tombstone",
          "newer version in the tombstone's response",
          "tombstone sent with the survivors",
          "temp twin renamed after a lost answer",
          "two copies uploaded together", "writes after a failed one",
          "corrupt record", "delivery through a corrupt record"}) {
      EXPECT_GT(counts[road], 0) << "no step took the road: " << road;
    }
  }
  if (getenv("DRUX_MODEL_TRACE") != nullptr ||
      getenv("DRUX_MODEL_SEEDS") != nullptr) {
    for (const auto& [what, n] : counts) {
      printf("  %-36s %d\n", what.c_str(), n);
    }
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
