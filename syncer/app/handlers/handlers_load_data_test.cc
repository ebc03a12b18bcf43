/*
 * Each test seeds a store, sends one or more LOAD_DATA requests through the dispatcher and
 * compares the answer with exact expected ids, lists, parcels, log lines or metric events. Most
 * seeding goes through the network update path, while parcels and unsaved edits are written to the
 * store directly. Requests go mostly through Run, which also checks that loading left the
 * fixture's change set as new. For that check to hold, all seeding records into local change sets.
 * Several tests run a table of cases against one store, so stored objects and log lines carry over
 * from row to row.
 */
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "section.pb.h"
#include "syncer/app/handlers/js_syncer_loader.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "syncer/app/runtime/testing/metric_events.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"
#include "teams_common.pb.h"
#include "threads_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
using Request = LoadData_Request;
using Response = LoadData_Response;
using BulkLoad = LoadData_Request_BulkLoad;
using SectionProto = proto::section::Section;

// Stands for both the org id and the record id inside a record view id, so an expected view id
// reads the same whichever of the two comes first.
constexpr char kId15[] = "a00000000000001";

// Adds to the handlers fixture three kinds of help: seeding the store, sending a load, and pulling
// plain id lists out of the answer so that tests can compare whole vectors.
class LoadDataTest : public testing::HandlersFixture {
 protected:
  // Runs LOAD_DATA through the dispatcher; every load answers true and
  // leaves the change set as it found it.
  Response Run(const Request& load) {
    ph::LoadData::Request request;
    *request.mutable_load_data_request() = load;
    ph::LoadData::Response response;
    // EXPECT is used here because gtest's ASSERT macros need a function that returns void. A
    // failed call is therefore reported, and the test goes on with whatever the response holds.
    EXPECT_TRUE(Call(ph::LOAD_DATA, request, &response));
    EXPECT_TRUE(response.has_load_data_response());
    ExpectNoChanges();
    return response.load_data_response();
  }

  // Compares the serialized form of the fixture's change set with that of a newly built one. A
  // test that recorded its own seeding into changes_ would fail here even if the load changed
  // nothing.
  void ExpectNoChanges() {
    ChangesData written, fresh;
    changes_.SerializeForJs(&written);
    // The baseline is built as a client change set on the fixture's clock, and both sides are
    // compared as bytes, so any recorded entry shows up as a difference.
    Changes(Changes::Source::CLIENT, &clock_).SerializeForJs(&fresh);
    EXPECT_EQ(written.SerializeAsString(), fresh.SerializeAsString());
  }

  // Stores all the objects as one partial network update, the way data from the server arrives. A
  // failed ASSERT in here leaves only this helper, and the calling test carries on after recording
  // the failure.
  void SeedAll(const std::vector<const Object*>& objects) {
    proto::api::SyncerResponse answer;
    for (const Object* object : objects) {
      ASSERT_TRUE(Type::AddCopyToPayload(answer.mutable_payloads(), *object));
    }
    // A local change set takes the effects of seeding, which keeps changes_ untouched for
    // ExpectNoChanges.
    Changes changes(Changes::Source::SYNC, &clock_);
    ASSERT_TRUE(database_->UpdateFromNetwork(answer, &changes, Source::PARTIAL));
  }

  // Adapts a vector of one message type to SeedAll, so M has to convert to Object. All the
  // elements go in as a single update.
  template <typename M>
  void SeedList(const std::vector<M>& objects) {
    // The pointers refer into the caller's vector and are used only during this call, while the
    // vector can't change or move its elements.
    std::vector<const Object*> pointers;
    for (const M& object : objects) pointers.push_back(&object);
    SeedAll(pointers);
  }

  // Puts a parcel straight into the database under its parcel key, without a network update. A
  // load then finds its data at once, where the parcels of other keys count as not stored.
  void StoreParcel(Parcel::Type type, const std::string& key) {
    Parcel parcel;
    parcel.set_type(type);
    parcel.set_key(key);
    parcel.set_version("3");
    parcel.set_data("png");
    ASSERT_TRUE(database_->db()
                    ->Put(db::WriteOptions(), ParcelKey(type, key),
                          parcel.SerializeAsString())
                    .ok());
  }

  // The (type, key) of every parcel download the store holds.
  std::vector<std::pair<Parcel::Type, std::string>> Downloads() {
    google::protobuf::RepeatedPtrField<Parcel> parcels;
    EXPECT_TRUE(database_->storage()->GetParcelDownloads(&parcels));
    std::vector<std::pair<Parcel::Type, std::string>> keys;
    // Keys are kept in the order the store returns them, so a test that expects more than one has
    // to sort both sides before comparing.
    for (const Parcel& parcel : parcels) {
      keys.emplace_back(parcel.type(), parcel.key());
    }
    return keys;
  }

  // Builds an unsaved section with the fields a list needs: its document, its thread and a
  // position path that orders it among its siblings. The thread id is taken as given and need not
  // match the thread of the document.
  static Section MakeSection(const std::string& id,
                             const std::string& document_id,
                             const std::string& thread_id,
                             const std::string& position) {
    Section section;
    section.set_id(id);
    section.set_sequence(1);
    section.set_document_id(document_id);
    section.set_thread_id(thread_id);
    section.set_position_path(position);
    return section;
  }

  // A thread with a document whose sections the user interface may see.
  void SeedOpenDocument(const std::string& thread_id,
                        const std::string& document_id, Document document) {
    // The document comes in by value so that a test can preset its format or mode. The ids that
    // tie it to its thread, and its sequence, are filled in here, overwriting what the caller set.
    Thread thread = MakeThread(thread_id, "doc");
    thread.set_document_id(document_id);
    document.set_id(document_id);
    document.set_sequence(1);
    document.set_thread_id(thread_id);
    SeedAll({&thread, &document});
    // Without this mark a stored thread that is not a guest's has its section list held back, and
    // the tests that look at sections or cells would get none.
    ASSERT_TRUE(database_->MarkRootIdSafeToOpen(thread_id));
  }

  // Keeps the answer's order and its repeats, so comparing with an exact vector also checks
  // sorting and that nothing came twice. An object answered empty appears as an empty string.
  static std::vector<std::string> ThreadIds(const Response& response) {
    std::vector<std::string> ids;
    for (const Thread& t : response.objects().threads()) ids.push_back(t.id());
    return ids;
  }
  static std::vector<std::string> MessageIds(const Response& response) {
    std::vector<std::string> ids;
    for (const Message& m : response.objects().messages()) {
      ids.push_back(m.id());
    }
    return ids;
  }
  static std::vector<std::string> SectionIds(const Response& response) {
    std::vector<std::string> ids;
    for (const Section& s : response.objects().sections()) {
      ids.push_back(s.id());
    }
    return ids;
  }
  // Returns the first list of that name, or null when the answer has none. Null differs from a
  // list with zero entries, and tests rely on the difference. The pointer refers into the response
  // and is valid only as long as that response lives.
  static const Response::Index* FindIndex(const Response& response,
                                          const std::string& name) {
    for (const Response::Index& index : response.indexes()) {
      if (index.name() == name) return &index;
    }
    return nullptr;
  }
  static std::vector<std::string> IndexNames(const Response& response) {
    std::vector<std::string> names;
    for (const Response::Index& index : response.indexes()) {
      names.push_back(index.name());
    }
    return names;
  }
  // Counts log lines of one level that contain the text, with a line counting once however often
  // the text occurs in it. The log is not cleared between loads, so a test with several loads must
  // compare counts from before and after or look for a text unique to one load.
  int Count(LogLevel level, const std::string& text) const {
    int n = 0;
    for (const std::string& line : log_->Texts(level)) {
      if (line.find(text) != std::string::npos) ++n;
    }
    return n;
  }

  // Builds one bulk load. An empty arg1 and a false mobile are left unset instead of being written
  // as defaults, so the handler sees the fields as absent.
  static BulkLoad Bulk(BulkLoad::Type type, const std::string& arg0,
                       const std::string& arg1 = "", bool mobile = false) {
    BulkLoad bulk;
    bulk.set_type(type);
    bulk.set_arg0(arg0);
    if (!arg1.empty()) bulk.set_arg1(arg1);
    if (mobile) bulk.set_mobile(true);
    return bulk;
  }
};

// Calls the dispatcher directly because Run fills in the load request every time. The answer must
// still carry the load response, present but with zero bytes.
TEST_F(LoadDataTest, RequestWithoutLoadAnswersAnEmptyLoad) {
  ph::LoadData::Request request;
  ph::LoadData::Response response;
  ASSERT_TRUE(Call(ph::LOAD_DATA, request, &response));
  ASSERT_TRUE(response.has_load_data_response());
  EXPECT_EQ(response.load_data_response().ByteSizeLong(), 0u);
  ExpectNoChanges();
}

TEST_F(LoadDataTest, ObjectsAreAnsweredOnceAndTrimmed) {
  Thread thread = MakeThread(ServerId('A', 1), "t");
  // Creating the empty submessage is enough to make it present, so its absence in the answer shows
  // that the load removed it.
  thread.mutable_search_data();  // kept from the user interface
  Section section = MakeSection(ServerId('C', 2), ServerId('B', 3),
                                ServerId('A', 1), "a");
  // These four fields are set only so that their removal can be seen. The position path is checked
  // to survive, which shows that single fields are cut and not the whole section.
  section.set_root_id(ServerId('A', 1));
  section.set_part_checksum(77);
  section.set_modality(5);
  section.set_is_guest(true);
  SeedAll({&thread, &section});

  Request load;
  // Each id is asked for twice in an interleaved order, so a check against only the previous id
  // would not be enough to answer each object once.
  for (const std::string& id :
       {thread.id(), section.id(), thread.id(), section.id()}) {
    load.add_object_ids(id);
  }
  const Response response = Run(load);
  ASSERT_EQ(ThreadIds(response), std::vector<std::string>{thread.id()});
  EXPECT_FALSE(response.objects().threads(0).has_search_data());
  ASSERT_EQ(SectionIds(response), std::vector<std::string>{section.id()});
  const Section& loaded = response.objects().sections(0);
  EXPECT_FALSE(loaded.has_root_id());
  EXPECT_FALSE(loaded.has_part_checksum());
  EXPECT_FALSE(loaded.has_modality());
  EXPECT_FALSE(loaded.has_is_guest());
  EXPECT_EQ(loaded.position_path(), "a");
  // Without the mobile flag nothing is put off, so the answer has no follow-up.
  EXPECT_FALSE(response.has_followup_request());
}

TEST_F(LoadDataTest, IdsThatLoadNothingOrNothingStored) {
  const std::string kMissing = ServerId('A', 5);
  // A cell id is made of its row's section id and its column's section id, the same form the
  // spreadsheet tests give to stored cells.
  const std::string kCell = "s:" + ServerId('C', 1) + ";" + ServerId('C', 2);
  // The last part is a user id, which makes this the record view of one user. Nothing stores it,
  // so each request for it finds it still to be downloaded.
  const std::string kView =
      std::string("ozr-v:") + kId15 + "/" + kId15 + "/" + ServerId('E', 3);
  // A user session id: a type the store has no object message for.
  const std::string kNoMessage = ServerId('M', 4);

  // Everything but the missing thread is asked for twice, to tell apart the ids whose failed
  // lookup is remembered from those that are looked up again. The id without a message counts once
  // among the two not found, while the cell and the view produce two log lines each.
  Request load;
  for (const std::string& id :
       {kMissing, kCell, kView, kNoMessage, kView, kNoMessage, kCell}) {
    load.add_object_ids(id);
  }
  const Response response = Run(load);
  // A missing object is answered empty, once.
  ASSERT_EQ(response.objects().threads_size(), 1);
  EXPECT_EQ(response.objects().threads(0).ByteSizeLong(), 0u);
  // One line for the request names what could not be found (an id without
  // a message counts, and is remembered).
  EXPECT_EQ(Count(LogLevel::WARN, "2 requested objects were not found, first " +
                                      kMissing + ", " + kNoMessage + "."),
            1);
  EXPECT_EQ(Count(LogLevel::WARN, "Requested object"), 0);
  // A cell section is never loaded on its own.
  EXPECT_EQ(Count(LogLevel::WARN,
                  "Cell " + kCell + " should not be loaded directly."),
            2);
  // Unlike the missing thread, a refused cell does not leave even an empty section in the answer.
  EXPECT_EQ(response.objects().sections_size(), 0);
  // A user's record view that has not arrived is looked for again.
  EXPECT_EQ(response.objects().orrimantle_record_views_size(), 2);
  EXPECT_EQ(Count(LogLevel::INFO,
                  "User record view " + kView + " has not downloaded yet."),
            2);
  EXPECT_FALSE(response.has_followup_request());

  // A single one keeps the line of its own.
  Request one;
  // The wording differs between the two forms: several ids \"were not found\" and a single one
  // \"was not found\", so the line of the earlier request is not counted here.
  one.add_object_ids(kMissing);
  Run(one);
  EXPECT_EQ(Count(LogLevel::WARN,
                  "Requested object " + kMissing + " was not found."),
            1);
}

// The counted part of a mobile load stops at 1000 objects or 200,000 bytes.
TEST_F(LoadDataTest, MobileCapsDeferCountedIdsToAFollowUp) {
  const std::string kFolder = ServerId('O', 1);
  // This id stands last in the rows below, where it shows whether the cap was reached: it is
  // loaded if there is room and named in the follow-up if not.
  const std::string kLast = ServerId('e', 2);  // a signal, also in its list
  const std::string kCell = "s:" + ServerId('C', 1) + ";" + ServerId('C', 2);
  const std::string kNoMessage = ServerId('M', 3);
  Folder folder = MakeFolder(kFolder, "f");
  Signal signal;
  signal.set_id(kLast);
  signal.set_sequence(1);
  signal.set_display_usec(5);
  std::vector<Thread> big;
  // The size cap is checked before each object, so the load may pass it once. Three threads of
  // about 60,000 bytes make 180,000, which lets the fourth in. That brings the total to 240,000,
  // and the fifth thread and the signal wait.
  for (int i = 0; i < 5; ++i) {
    big.push_back(MakeThread(ServerId('A', 100 + i), std::string(60000, 'x')));
  }
  SeedAll({&folder, &signal});
  SeedList(big);

  // Makes ids from number 1000 up that are not stored, well apart from the big threads numbered
  // 100 to 104. An absent id still takes one place under the object cap, so a cap can be filled
  // without storing anything.
  const auto missing = [](int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back(ServerId('A', 1000 + i));
    return ids;
  };
  struct Case {
    const char* name;
    bool mobile;
    std::vector<std::string> ids;
    bool folder_bulk_load;
    std::vector<std::string> followup;
    // The start of the request's one line about the ids not found; null
    // when the row does not look.
    const char* not_found = nullptr;
  };
  std::vector<std::string> thousand = missing(1000);
  // The line gives the full number but names only the first five ids. It is kept in a named string
  // because the table row holds just a pointer to its characters, which must stay valid while the
  // rows run.
  const std::string absent_line =
      "200000 requested objects were not found, first " +
      ServerId('A', 1000) + ", " + ServerId('A', 1001) + ", " +
      ServerId('A', 1002) + ", " + ServerId('A', 1003) + ", " +
      ServerId('A', 1004) + ".";
  // Leaves room for exactly one more counted id. If the extra ids of a row are not counted, kLast
  // is the 1000th and is loaded; if one of them counts, kLast is the 1001st and waits.
  std::vector<std::string> nine99 = missing(999);
  // Appends in order, which matters because the ids past the cap are the ones that wait.
  const auto with = [](std::vector<std::string> ids,
                       std::vector<std::string> more) {
    ids.insert(ids.end(), more.begin(), more.end());
    return ids;
  };
  // The rows near the limit differ by a single counted id, so an error of one in either direction
  // fails at least one of them.
  const Case cases[] = {
      {.name = "the 1001st counted id waits",
       .mobile = true,
       .ids = with(thousand, {kLast}),
       .folder_bulk_load = false,
       .followup = {kLast}},
      {.name = "without mobile nothing waits",
       .mobile = false,
       .ids = with(thousand, {kLast}),
       .folder_bulk_load = false,
       .followup = {}},
      {.name = "an id loaded by a bulk load first is not counted",
       .mobile = true,
       .ids = with({kFolder}, with(nine99, {kLast})),
       .folder_bulk_load = true,
       .followup = {}},
      {.name = "a repeated id counts once",
       .mobile = true,
       .ids = with(nine99, {nine99[0], nine99[1], kLast}),
       .folder_bulk_load = false,
       .followup = {}},
      {.name = "a cell id is not counted",
       .mobile = true,
       .ids = with(nine99, {kCell, kLast}),
       .folder_bulk_load = false,
       .followup = {}},
      {.name = "an id without a message counts once",
       .mobile = true,
       .ids = with(nine99, {kNoMessage, kNoMessage, kLast}),
       .folder_bulk_load = false,
       .followup = {kLast}},
      {.name = "200,000 bytes",
       .mobile = true,
       .ids = {big[0].id(), big[1].id(), big[2].id(), big[3].id(), big[4].id(),
               kLast},
       .folder_bulk_load = false,
       .followup = {big[4].id(), kLast}},
      // Each absent id used to log a line of its own.
      {.name = "200,000 absent thread ids",
       .mobile = false,
       .ids = with(missing(200000), {kLast}),
       .folder_bulk_load = false,
       .followup = {},
       .not_found = absent_line.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request load;
    load.set_mobile(c.mobile);
    // The folder's bulk load is answered ahead of the object ids. By the time the folder's id
    // comes up it is already loaded and uses no place, leaving 999 absent ids and the signal for
    // the 1000 places.
    if (c.folder_bulk_load) {
      *load.add_bulk_loads() = Bulk(BulkLoad::FOLDER, kFolder);
    }
    for (const std::string& id : c.ids) load.add_object_ids(id);
    // The list loads its signal uncounted after the ids.
    load.add_index_ids("Signal/all");
    // All rows write to the same log, so only the growth during this load belongs to this row.
    const int not_found_before = Count(LogLevel::WARN, "not found");
    const Response response = Run(load);
    // One line at most for the whole request.
    EXPECT_LE(Count(LogLevel::WARN, "not found") - not_found_before, 1);
    if (c.not_found != nullptr) {
      EXPECT_EQ(Count(LogLevel::WARN, c.not_found), 1);
    }
    EXPECT_EQ(std::vector<std::string>(
                  response.followup_request().object_ids().begin(),
                  response.followup_request().object_ids().end()),
              c.followup);
    // The follow-up must be absent when nothing waits, not present with an empty id list.
    EXPECT_EQ(response.has_followup_request(), !c.followup.empty());
    // Held back from the counted part, the signal still comes with its list.
    ASSERT_EQ(response.objects().signals_size(), 1);
    // Exactly one signal is expected in every row. Where the id was loaded under the cap, the list
    // must not add it again; where it was held back, the list brings it despite the follow-up.
    EXPECT_EQ(response.objects().signals(0).id(), kLast);
  }
}

// An object with unsaved edits is read the way a handler reads to write it
// back, marked with what was read; the page gets it, and the mobile cap
// counts it, without the mark.
TEST_F(LoadDataTest, UnsavedObjectsAnswerWithoutTheReadMark) {
  // The bytes searched for in the raw answer. Finding them would mean that the read mark went out
  // with the message.
  const std::string kMarkTag("\xFA\xFF\xFF\xFF\x0F", 5);
  const std::string kText(100000, 't');
  std::vector<std::string> ids;
  for (int i = 1; i <= 3; ++i) {
    // The message is first stored as it came from the server and then written again with a new
    // text. The dirty entry for the text field is what makes the second version an unsaved edit.
    // The write records into a local change set, as Run later expects changes_ to be as new.
    Message message = MakeMessage(ServerId('D', i), ServerId('A', 1), "v0");
    Seed({&message});
    message.set_text(kText);
    message.add_dirty(Message::kTextFieldNumber);
    Changes changes(Changes::Source::CLIENT, &clock_);
    ASSERT_TRUE(database_->storage()->Write(message, &changes));
    ids.push_back(message.id());
  }

  ph::LoadData::Request request;
  request.mutable_load_data_request()->add_object_ids(ids[0]);
  // The serialized answer is fetched in place of a parsed one, so that both the mark and the total
  // size can be checked on the bytes themselves.
  std::string answer;
  ASSERT_TRUE(
      CallBytes(ph::LOAD_DATA, request.SerializeAsString(), &answer));
  EXPECT_EQ(answer.find(kMarkTag), std::string::npos);
  // The text may appear once, with less than 1000 bytes around it. A second copy of it, such as
  // one inside a mark, would bring the answer to over 200,000 bytes.
  EXPECT_LT(answer.size(), kText.size() + 1000);

  // Two texts fit under the 200,000 bytes; the third waits.
  Request load;
  // After the first message about 100,000 bytes are counted, so the second is let in; its text
  // brings the total to the cap and the third waits. If a marked copy of the text were counted
  // too, the first message alone would reach the cap and the second would wait as well.
  load.set_mobile(true);
  for (const std::string& id : ids) load.add_object_ids(id);
  const Response response = Run(load);
  EXPECT_EQ(MessageIds(response), (std::vector<std::string>{ids[0], ids[1]}));
  EXPECT_EQ(std::vector<std::string>(
                response.followup_request().object_ids().begin(),
                response.followup_request().object_ids().end()),
            std::vector<std::string>{ids[2]});
}

TEST_F(LoadDataTest, SectionListsOnlyOfDocumentsThatMayBeShown) {
  // The sections are listed when the document is stored and its thread is client-made, or is
  // stored and either marked or a guest's. The last row shows that a marked thread is not enough
  // without its document.
  struct Case {
    const char* name;
    bool thread_stored;
    bool guest;
    bool marked;
    bool temp_thread;
    bool document_stored;
    bool listed;
  } cases[] = {
      {.name = "marked safe",
       .thread_stored = true,
       .guest = false,
       .marked = true,
       .temp_thread = false,
       .document_stored = true,
       .listed = true},
      {.name = "guest",
       .thread_stored = true,
       .guest = true,
       .marked = false,
       .temp_thread = false,
       .document_stored = true,
       .listed = true},
      {.name = "neither",
       .thread_stored = true,
       .guest = false,
       .marked = false,
       .temp_thread = false,
       .document_stored = true,
       .listed = false},
      {.name = "client-made thread",
       .thread_stored = false,
       .guest = false,
       .marked = false,
       .temp_thread = true,
       .document_stored = true,
       .listed = true},
      {.name = "thread not stored",
       .thread_stored = false,
       .guest = false,
       .marked = false,
       .temp_thread = false,
       .document_stored = true,
       .listed = false},
      {.name = "document not stored",
       .thread_stored = true,
       .guest = false,
       .marked = true,
       .temp_thread = false,
       .document_stored = false,
       .listed = false},
  };
  // Gives each row ids of its own, because what earlier rows stored stays in the store.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    // A client-made id repeats the row's digit 31 times, which works while the table has at most
    // nine rows. The fourth row, for example, gets 31 times the digit 4.
    const std::string thread_id =
        c.temp_thread ? "temp:A" + std::string(31, '0' + n) : ServerId('A', n);
    const std::string document_id = ServerId('B', n);
    Thread thread = MakeThread(thread_id, "t");
    thread.set_document_id(document_id);
    thread.set_is_guest(c.guest);
    Document document = MakeDocument(document_id, thread_id);
    // The section names the server-style thread id even in the client-made row, where no such
    // thread is stored. Its list is still shown there, so the decision follows the document's
    // thread and not the section's.
    Section section =
        MakeSection(ServerId('C', n), document_id, ServerId('A', n), "a");
    // The parts are seeded one by one so that a row can leave out the thread or the document while
    // the section is stored in all of them.
    if (c.thread_stored) SeedAll({&thread});
    if (c.document_stored) SeedAll({&document});
    SeedAll({&section});
    if (c.marked) {
      ASSERT_TRUE(database_->MarkRootIdSafeToOpen(thread_id));
    }

    Request load;
    load.add_index_ids("Section/" + document_id);
    if (c.thread_stored) {
      *load.add_bulk_loads() = Bulk(BulkLoad::THREAD_COPY, thread_id);
    }
    const Response response = Run(load);
    const Response::Index* index = FindIndex(response, "Section/" + document_id);
    // A list that may not be shown has to be left out of the answer, since an empty one would say
    // that the document has no sections.
    ASSERT_EQ(index != nullptr, c.listed);
    if (c.listed) {
      ASSERT_EQ(index->entries_size(), 1);
      EXPECT_EQ(index->entries(0).object_id(), section.id());
    }
    if (c.thread_stored) {
      // The thread's bulk load shows the sections exactly when listed.
      EXPECT_EQ(SectionIds(response),
                c.listed ? std::vector<std::string>{section.id()}
                         : std::vector<std::string>{});
    }
  }
}

// Messages around a position, the newest ones, or around the last one a
// channel's reader has seen (looking back at most 76 messages).
TEST_F(LoadDataTest, MessageWindows) {
  const std::string kThread = ServerId('A', 1);
  // Message i has sent sequence i + 1, so a seen sequence of 25 in the table below means message
  // 24. Creation times rise with i, which makes message 99 the newest.
  std::vector<Message> messages;
  for (int i = 0; i < 100; ++i) {
    Message message = MakeMessage(ServerId('D', i), kThread, "m");
    message.set_created_usec(1000 + i);
    message.set_sent_sequence(i + 1);
    messages.push_back(message);
  }
  SeedList(messages);

  // A position takes 30 messages on each side, cut off at the ends: around 50 gives 80 down to 20,
  // 61 in all, and around 10 gives 40 down to 0. With no usable position the newest 30 are taken.
  // Counting back from 99, message 24 is the 76th and is still found, giving 54 down to 0; message
  // 23 is the 77th, so that row falls back to the newest 30.
  struct Case {
    const char* name;
    std::string arg1;
    bool channel;
    int64_t seen;
    bool mobile;
    int high, low;  // loaded from high down to low; none when high < low
  } cases[] = {
      {.name = "around entry 10",
       .arg1 = ServerId('D', 10),
       .channel = false,
       .seen = 0,
       .mobile = false,
       .high = 40,
       .low = 0},
      {.name = "around entry 90",
       .arg1 = ServerId('D', 90),
       .channel = false,
       .seen = 0,
       .mobile = false,
       .high = 99,
       .low = 60},
      {.name = "unknown position",
       .arg1 = ServerId('D', 500),
       .channel = false,
       .seen = 0,
       .mobile = false,
       .high = 99,
       .low = 70},
      {.name = "no position",
       .arg1 = "",
       .channel = false,
       .seen = 0,
       .mobile = false,
       .high = 99,
       .low = 70},
      {.name = "channel, newest seen",
       .arg1 = "",
       .channel = true,
       .seen = 100,
       .mobile = false,
       .high = 99,
       .low = 69},
      {.name = "channel, seen 76th back",
       .arg1 = "",
       .channel = true,
       .seen = 25,
       .mobile = false,
       .high = 54,
       .low = 0},
      {.name = "channel, seen 77th back",
       .arg1 = "",
       .channel = true,
       .seen = 24,
       .mobile = false,
       .high = 99,
       .low = 70},
      {.name = "position wins over seen",
       .arg1 = ServerId('D', 50),
       .channel = true,
       .seen = 100,
       .mobile = false,
       .high = 80,
       .low = 20},
      {.name = "mobile loads none",
       .arg1 = "",
       .channel = false,
       .seen = 0,
       .mobile = true,
       .high = -1,
       .low = 0},
  };
  int sequence = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Thread thread = MakeThread(kThread, "chat");
    // The same thread is stored again for each row with a higher sequence, so that every copy is
    // newer than the one before it.
    thread.set_sequence(++sequence);
    if (c.channel) {
      thread.set_thread_class(proto::threads::ThreadEnum::CHANNEL);
      thread.set_seen_message_sequence(c.seen);
    }
    SeedAll({&thread});
    Request load;
    *load.add_bulk_loads() =
        Bulk(BulkLoad::THREAD_COPY, kThread, c.arg1, c.mobile);
    const Response response = Run(load);
    std::vector<std::string> expected;
    // Messages are expected newest first. The mobile row has high at -1, which keeps the loop from
    // running and leaves the expectation empty.
    for (int i = c.high; i >= c.low && c.high >= 0; --i) {
      expected.push_back(ServerId('D', i));
    }
    EXPECT_EQ(MessageIds(response), expected);
    // A mobile load leaves out the message list as well as the messages, so the page does not get
    // a list whose entries it lacks.
    EXPECT_EQ(FindIndex(response, "Message/" + kThread) != nullptr, !c.mobile);
  }
}

TEST_F(LoadDataTest, RepliesAndAnnotationGroups) {
  const std::string kThread = ServerId('A', 1);
  const std::string kWithReplies = ServerId('D', 1);
  const std::string kNoReplies = ServerId('D', 2);  // has_replies, none stored
  const std::string kAnnotating = ServerId('D', 3);
  const std::string kAnnotated = ServerId('C', 9);  // a section
  std::vector<Message> messages;
  for (const std::string& id : {kWithReplies, kNoReplies}) {
    Message message = MakeMessage(id, kThread, "asks");
    // Both messages have the same creation time, so the expected order below also covers a tie:
    // the one with the higher id comes first.
    message.set_created_usec(10);
    message.set_has_replies(true);
    messages.push_back(message);
  }
  Message annotating = MakeMessage(kAnnotating, kThread, "on a section");
  annotating.set_created_usec(11);
  // This message is attached to a section and not to another message. It is still answered among
  // the thread's own messages, unlike the replies below, and also gets a list for its section.
  annotating.mutable_annotation()->set_id(kAnnotated);
  annotating.mutable_annotation()->set_is_last_for_annotation(true);
  messages.push_back(annotating);
  for (int i = 0; i < 7; ++i) {
    Message reply = MakeMessage(ServerId('D', 100 + i), kThread, "reply");
    // The replies are newer than all of the thread's own messages. They are nevertheless expected
    // after them, which shows that the two groups are not merged by time.
    reply.set_created_usec(20 + i);
    reply.mutable_annotation()->set_id(kWithReplies);
    messages.push_back(reply);
  }
  SeedList(messages);

  Request load;
  *load.add_bulk_loads() = Bulk(BulkLoad::THREAD_COPY, kThread);
  const Response response = Run(load);
  // The thread's own messages, newest first, then the last five replies,
  // newest first.
  EXPECT_EQ(MessageIds(response),
            (std::vector<std::string>{kAnnotating, kNoReplies, kWithReplies,
                                      ServerId('D', 106), ServerId('D', 105),
                                      ServerId('D', 104), ServerId('D', 103),
                                      ServerId('D', 102)}));
  const Response::Index* replies =
      FindIndex(response, "Message/annotation/" + kWithReplies);
  ASSERT_NE(replies, nullptr);
  // The list has all seven replies although only the last five were loaded as objects, so it can
  // name messages that the answer does not contain.
  EXPECT_EQ(replies->entries_size(), 7);
  const Response::Index* none =
      FindIndex(response, "Message/annotation/" + kNoReplies);
  ASSERT_NE(none, nullptr);
  // A message that claims replies gets a list even when none are stored. The empty list tells the
  // page that the replies were looked for.
  EXPECT_EQ(none->entries_size(), 0);
  const Response::Index* group =
      FindIndex(response, "Message/annotation/" + kAnnotated);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->entries_size(), 1);
}

TEST_F(LoadDataTest, ParcelsAndTheirDownloads) {
  const std::string kStored = ServerId('B', 1);
  const std::string kOrdinary = ServerId('B', 2);
  const std::string kTemp = "temp:B" + std::string(31, '7');
  const std::string kThumbThread = ServerId('A', 3);
  const std::string kThumbDocument = ServerId('B', 3);
  const std::string kTempDocThread = ServerId('A', 4);
  // Only this thumbnail has stored data. The other keys find nothing, and whether they are queued
  // for download depends on the kind of id.
  StoreParcel(Parcel::THUMBNAIL, kStored);
  Thread with_doc = MakeThread(kThumbThread, "t");
  with_doc.set_document_id(kThumbDocument);
  Thread with_temp_doc = MakeThread(kTempDocThread, "t");
  with_temp_doc.set_document_id(kTemp);
  SeedAll({&with_doc, &with_temp_doc});

  Request load;
  // One key for each outcome: data in the store, a server document without data, and a client-made
  // document.
  for (const std::string& key : {kStored, kOrdinary, kTemp}) {
    Parcel* parcel = load.add_parcels();
    parcel->set_type(Parcel::THUMBNAIL);
    parcel->set_key(key);
  }
  // Thumbnails of a folder grid's threads: one missing, one client-made.
  load.add_object_ids(kThumbThread);
  load.add_object_ids(kTempDocThread);
  *load.add_bulk_loads() = Bulk(BulkLoad::FOLDER_GRID_SCROLL, "");
  // The grid load takes its threads from the request's object ids and asks for the thumbnail of
  // each thread's document, in addition to the three parcels named outright.
  const Response response = Run(load);

  std::vector<std::pair<std::string, std::string>> parcels;
  for (const Parcel& parcel : response.parcels()) {
    parcels.emplace_back(parcel.key(), parcel.data());
  }
  // The grid's thumbnails come before the parcels asked for by key. Five thumbnails are wanted but
  // only four entries answered, and the empty ones carry no key, so entries can't be matched to
  // requests by position.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"", ""},  // the thumbnail of kThumbDocument, not stored
      {"", ""},  // the client-made document's
      {kStored, "png"},
      {"", ""},  // the client-made key asked for
  };
  EXPECT_EQ(parcels, expected);
  std::vector<std::pair<Parcel::Type, std::string>> downloads = Downloads();
  // Both sides are sorted because the order in which the store lists its downloads is not under
  // test. Only the two server documents without data are queued; neither use of the client-made
  // document is.
  std::sort(downloads.begin(), downloads.end());
  std::vector<std::pair<Parcel::Type, std::string>> expected_downloads = {
      {Parcel::THUMBNAIL, kOrdinary}, {Parcel::THUMBNAIL, kThumbDocument}};
  std::sort(expected_downloads.begin(), expected_downloads.end());
  EXPECT_EQ(downloads, expected_downloads);
}

TEST_F(LoadDataTest, SpreadsheetRowsByTabPositionUpTo100) {
  // Each table has 60 rows and the two share a limit of 100, so the table taken first gets all 60
  // and the other the remaining 40. The split therefore shows which order was used.
  struct Case {
    const char* name;
    bool spreadsheet_mode;
    size_t rows_of_a, rows_of_b;
  } cases[] = {
      // Table "b" comes first in the document, table "a" first by tab.
      {"spreadsheet: by tab position", true, 60, 40},
      {"other mode: document order", false, 40, 60},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    const std::string thread_id = ServerId('A', n);
    const std::string document_id = ServerId('B', n);
    Document document;
    document.set_has_10x_format(true);
    if (c.spreadsheet_mode) {
      document.mutable_miniapp_mode()->set_type(
          proto::threads::MiniAppMode::SPREADSHEET);
    }
    SeedOpenDocument(thread_id, document_id, document);

    // The factor of 1000 keeps the section ids of the two cases apart in the shared store: the
    // first case uses 1001 to 1003 and 1100 to 1219.
    const std::string table_b = ServerId('C', n * 1000 + 1);
    const std::string table_a = ServerId('C', n * 1000 + 2);
    const std::string column = ServerId('C', n * 1000 + 3);
    std::vector<Section> sections;
    // The position path puts table b at a0 ahead of table a at c0, while the tab positions say the
    // opposite. Only because the two orders disagree can the cases tell them apart.
    Section b = MakeSection(table_b, document_id, thread_id, "a0");
    b.set_type(SectionProto::TABLE_BODY_TYPE);
    b.mutable_content()->mutable_table_body()->set_tab_position("b");
    Section a = MakeSection(table_a, document_id, thread_id, "c0");
    a.set_type(SectionProto::TABLE_BODY_TYPE);
    a.mutable_content()->mutable_table_body()->set_tab_position("a");
    sections.push_back(b);
    sections.push_back(a);
    sections.push_back(MakeSection(column, document_id, thread_id, "e"));
    std::vector<std::string> row_ids;
    for (int i = 0; i < 120; ++i) {
      const bool in_b = i < 60;
      // Position paths place each table's rows right behind the table: b100 to b159 for table b,
      // d160 to d219 for table a. Starting the number at 100 keeps it at three digits, so that
      // comparing the paths as text gives the numeric order.
      Section row = MakeSection(ServerId('C', n * 1000 + 100 + i), document_id,
                                thread_id,
                                (in_b ? "b" : "d") + std::to_string(100 + i));
      row.set_type(SectionProto::TABLE_ROW_TYPE);
      row.mutable_parents()->set_container_id(in_b ? table_b : table_a);
      sections.push_back(row);
      row_ids.push_back(row.id());
    }
    SeedList(sections);
    // One cell per row.
    proto::api::SyncerResponse cells;
    // Cells travel grouped by document in a payload entry of their own, so they are not seeded
    // through SeedAll as plain sections are.
    Payload::DocumentCellSections* entry =
        cells.mutable_payloads()->add_document_cell_sections();
    entry->set_document_id(document_id);
    entry->set_thread_id(thread_id);
    for (const std::string& row_id : row_ids) {
      Section* cell = entry->add_cell_sections();
      cell->set_id("s:" + row_id + ";" + column);
      cell->set_sequence(1);
      // The parents repeat the parts of the cell's id in the same order, the row first and then
      // the column.
      cell->mutable_parents()->add_ids(row_id);
      cell->mutable_parents()->add_ids(column);
    }
    Changes changes(Changes::Source::SYNC, &clock_);
    ASSERT_TRUE(database_->UpdateFromNetwork(cells, &changes, Source::PARTIAL));

    Request load;
    *load.add_bulk_loads() = Bulk(BulkLoad::THREAD_COPY, thread_id, "", true);
    const Response response = Run(load);
    // With one cell per row, the number of cells under each table equals the number of rows taken
    // from it. A table without an entry would be missing from the map and fail the comparison.
    std::map<std::string, size_t> cells_by_table;
    for (const auto& loaded : response.objects().document_cell_sections()) {
      EXPECT_EQ(loaded.document_id(), document_id);
      EXPECT_EQ(loaded.thread_id(), thread_id);
      cells_by_table[loaded.spreadsheet_id()] = loaded.cell_sections_size();
    }
    EXPECT_EQ(cells_by_table,
              (std::map<std::string, size_t>{{table_a, c.rows_of_a},
                                             {table_b, c.rows_of_b}}));
    // The limit applies to the cells alone: all 120 rows, the two tables and the column are still
    // answered, which makes 123 sections.
    EXPECT_EQ(response.objects().sections_size(), 123);
  }
}

TEST_F(LoadDataTest, CellSectionLoadsFilterColumnsAndSkipDeletedCells) {
  const std::string kThread = ServerId('A', 1);
  const std::string kDocument = ServerId('B', 1);
  const std::string kRow = ServerId('C', 1);
  const std::string kCol1 = ServerId('C', 2);
  const std::string kCol2 = ServerId('C', 3);
  const std::string kCol3 = ServerId('C', 4);
  SeedOpenDocument(kThread, kDocument, Document());
  std::vector<Section> sections;
  for (const std::string& id : {kRow, kCol1, kCol2, kCol3}) {
    // The id doubles as the position path, which gives each section a distinct place without
    // further bookkeeping.
    sections.push_back(MakeSection(id, kDocument, kThread, id));
  }
  SeedList(sections);
  proto::api::SyncerResponse cells;
  Payload::DocumentCellSections* entry =
      cells.mutable_payloads()->add_document_cell_sections();
  entry->set_document_id(kDocument);
  entry->set_thread_id(kThread);
  for (const std::string& col : {kCol1, kCol2, kCol3}) {
    Section* cell = entry->add_cell_sections();
    cell->set_id("s:" + kRow + ";" + col);
    cell->set_sequence(1);
    // The third column's cell is stored but marked deleted, so its absence from the answers comes
    // from the mark and not from a gap in the data.
    cell->set_deleted(col == kCol3);
    cell->mutable_parents()->add_ids(kRow);
    cell->mutable_parents()->add_ids(col);
  }
  Changes changes(Changes::Source::SYNC, &clock_);
  ASSERT_TRUE(database_->UpdateFromNetwork(cells, &changes, Source::PARTIAL));

  // An empty column list means all columns, and a deleted cell stays out even when its column is
  // named. A row asked for twice gives its cells twice, as this load does not remove repeats. An
  // unknown row gives no cells.
  struct Case {
    std::vector<std::string> rows;
    std::vector<std::string> columns;
    std::vector<std::string> cells;
  } cases[] = {
      {{kRow}, {}, {"s:" + kRow + ";" + kCol1, "s:" + kRow + ";" + kCol2}},
      {{kRow}, {kCol2, kCol3}, {"s:" + kRow + ";" + kCol2}},
      {{kRow, kRow}, {kCol1},
       {"s:" + kRow + ";" + kCol1, "s:" + kRow + ";" + kCol1}},
      {{ServerId('C', 99)}, {}, {}},
  };
  for (const Case& c : cases) {
    Request load;
    auto* cell_load = load.add_cell_section_loads();
    cell_load->set_document_id(kDocument);
    cell_load->set_thread_id(kThread);
    // No table with this id is stored. The load does not look it up but hands it back, so the
    // caller can match the answer to its request.
    cell_load->set_spreadsheet_id("sheet");
    for (const std::string& row : c.rows) cell_load->add_row_ids(row);
    for (const std::string& col : c.columns) cell_load->add_col_ids(col);
    const Response response = Run(load);
    // Each cell load gets one entry even when it finds no cells, as in the row with the unknown
    // id.
    ASSERT_EQ(response.objects().document_cell_sections_size(), 1);
    const auto& loaded = response.objects().document_cell_sections(0);
    EXPECT_EQ(loaded.spreadsheet_id(), "sheet");
    std::vector<std::string> ids;
    for (const Section& cell : loaded.cell_sections()) ids.push_back(cell.id());
    EXPECT_EQ(ids, c.cells);
  }
}

TEST_F(LoadDataTest, ThreadLoadFollowsItsDocument) {
  const std::string kThread = ServerId('A', 1);
  const std::string kDocument = ServerId('B', 1);
  const std::string kConfig = ServerId('j', 1);
  const std::string kControl = ServerId('C', 2);
  const std::string kFolder = ServerId('O', 1);
  const std::string kFiled = ServerId('Q', 1);
  const std::string kMember = ServerId('F', 1);
  const std::string kOther = ServerId('E', 2);
  SeedOpenDocument(kThread, kDocument, Document());
  Thread thread = MakeThread(kThread, "doc");
  // SeedOpenDocument has already stored a copy of this thread, so the new one carries a raised
  // sequence. The document id is set again because this copy has to hold it too.
  thread.set_sequence(2);
  thread.set_document_id(kDocument);
  // This setting decides how record views are loaded. With it the load must not answer a list of
  // the thread's record views, and the view below is reached through the control section instead.
  thread.mutable_authoring_company_stub()->set_orrimantle_visibility_config(
      proto::teams::OrrimantleVisibilityConfigEnum::VIEWER);
  Section element = MakeSection(ServerId('C', 1), kDocument, kThread, "a");
  element.set_type(SectionProto::ELEMENT_BODY_TYPE);
  // The config id leads the load from the section to two further items, the element config itself
  // and its resource manifest. Neither is stored here.
  element.mutable_content()->mutable_element_body()->set_element_config_id(
      kConfig);
  Section control = MakeSection(kControl, kDocument, kThread, "b");
  control.set_section_class(SectionProto::CONTROL_CLASS);
  control.set_type(SectionProto::CONTROL_ORRIMANTLE_TYPE);
  // The org, record and user ids are joined into the id of the record view that the load must look
  // for, as the expected log line shows.
  auto* record = control.mutable_content()->mutable_orrimantle();
  record->set_org_id(kId15);
  record->set_record_id(kId15);
  record->set_user_id(ServerId('E', 1));
  Folder folder = MakeFolder(kFolder, "f");
  FolderObject filed;
  filed.set_id(kFiled);
  filed.set_sequence(1);
  filed.set_folder_id(kFolder);
  filed.set_object_id(kThread);
  ThreadMember me, other;
  me.set_id(kMember);
  me.set_sequence(1);
  me.set_thread_id(kThread);
  me.set_user_id(kUserId);
  // The copy is taken after the sequence and thread are set, so only the id and the user have to
  // be changed for the second member.
  other = me;
  other.set_id(ServerId('F', 2));
  other.set_user_id(kOther);
  User other_user = MakeUser(kOther, "o");
  SeedAll({&thread, &element, &control, &folder, &filed, &me, &other,
           &other_user});

  // The recorder is in place before the load is sent, so that it can catch the events of that
  // load.
  testing::MetricEvents events(handlers()->metrics());
  Request load;
  *load.add_bulk_loads() = Bulk(BulkLoad::THREAD, kThread);
  const Response response = Run(load);
  // Viewer threads show record views through their sections.
  const std::string view =
      std::string("ozr-v:") + kId15 + "/" + kId15 + "/" + ServerId('E', 1);
  EXPECT_EQ(FindIndex(response, "ThreadRecordView/" + kThread), nullptr);
  // The view is not stored. The load still answers one entry for it and logs that it has not
  // arrived.
  EXPECT_EQ(response.objects().orrimantle_record_views_size(), 1);
  EXPECT_TRUE(log_->Contains(LogLevel::INFO,
                             "User record view " + view +
                                 " has not downloaded yet."));
  // The config was not seeded, so this one entry stands for an object that could not be found. The
  // manifest is likewise answered by one entry and, in addition, queued for download.
  ASSERT_EQ(response.objects().element_configs_size(), 1);
  ASSERT_EQ(response.parcels_size(), 1);
  EXPECT_EQ(Downloads(), (std::vector<std::pair<Parcel::Type, std::string>>{
                             {Parcel::ELEMENT_RESOURCE_MANIFEST, kConfig}}));
  // The thread has no messages or signals stored, yet their lists must be present, so that the
  // page can tell an empty list from one that was not loaded.
  for (const std::string& name :
       {"Section/" + kDocument, "Message/" + kThread,
        "ThreadMember/" + kThread, "FolderObject/object/" + kThread,
        "Signal/thread/" + kThread}) {
    EXPECT_NE(FindIndex(response, name), nullptr) << name;
  }
  // The folder is not named in the request. The load reaches it through the entry that files the
  // thread in it.
  ASSERT_EQ(response.objects().folders_size(), 1);
  EXPECT_EQ(response.objects().folder_objects_size(), 1);
  // The account's own user is not loaded with the members.
  ASSERT_EQ(response.objects().users_size(), 1);
  EXPECT_EQ(response.objects().users(0).id(), kOther);
  ASSERT_EQ(ThreadIds(response), std::vector<std::string>{kThread});
  // The seeded thread did not set this field, so its value comes from the mark stored by
  // SeedOpenDocument.
  EXPECT_TRUE(response.objects().threads(0).is_safe_to_open());
  EXPECT_EQ(events.Arguments("available_offline", "object_id"),
            std::vector<std::string>{kThread});
  // Only the start of the line is compared, because the time that follows varies from run to run.
  EXPECT_TRUE(log_->Contains(LogLevel::INFO, "LoadThread: " + kThread +
                                                 " completed in "));
}

TEST_F(LoadDataTest, BulkLoadMetrics) {
  const std::string kWorkgroup = ServerId('R', 1);
  const std::string kFolder = ServerId('O', 1);
  Workgroup workgroup;
  workgroup.set_id(kWorkgroup);
  workgroup.set_sequence(1);
  workgroup.set_folder_id(kFolder);
  Folder folder = MakeFolder(kFolder, "wg");
  SeedAll({&workgroup, &folder});
  // This thread is stored but not marked as openable, which is what should make a full thread load
  // report it as not available offline.
  const std::string kUnmarked = ServerId('A', 7);
  Thread unmarked = MakeThread(kUnmarked, "t");
  SeedAll({&unmarked});

  // Only a THREAD load reports offline availability: the same unmarked thread loaded as
  // THREAD_COPY reports nothing. A client-made thread counts as available although it is not
  // stored. Both kinds of workgroup load report one opening.
  struct Case {
    BulkLoad::Type type;
    std::string arg0;
    int open_workgroup;
    std::vector<std::string> available, unavailable;
  } cases[] = {
      {BulkLoad::WORKGROUP, kWorkgroup, 1, {}, {}},
      {BulkLoad::WORKGROUP_HOMEPAGE, kWorkgroup, 1, {}, {}},
      {BulkLoad::THREAD, kUnmarked, 0, {}, {kUnmarked}},
      {BulkLoad::THREAD, "temp:A" + std::string(31, '1'), 0,
       {"temp:A" + std::string(31, '1')}, {}},
      {BulkLoad::THREAD_COPY, kUnmarked, 0, {}, {}},
      {BulkLoad::INBOX, "", 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // A new recorder for each row keeps the events of earlier rows out of its counts.
    testing::MetricEvents events(handlers()->metrics());
    Request load;
    *load.add_bulk_loads() = Bulk(c.type, c.arg0);
    const Response response = Run(load);
    EXPECT_EQ(events.Named("open_workgroup").size(),
              static_cast<size_t>(c.open_workgroup));
    EXPECT_EQ(events.Arguments("available_offline", "object_id"), c.available);
    EXPECT_EQ(events.Arguments("not_available_offline", "object_id"),
              c.unavailable);
    // The plain workgroup load must answer exactly these two lists, in this order. The second
    // belongs to the workgroup's folder, whose id the load takes from the stored workgroup.
    if (c.type == BulkLoad::WORKGROUP) {
      EXPECT_EQ(IndexNames(response),
                (std::vector<std::string>{"Thread/workgroup/" + kWorkgroup,
                                          "FolderObject/folder/" + kFolder}));
      EXPECT_EQ(response.objects().folders_size(), 1);
    }
  }
}

TEST_F(LoadDataTest, ListsLoadWhatTheirViewsShow) {
  const std::string kFolder = ServerId('O', 1);
  std::vector<FolderObject> filed;
  std::vector<Thread> threads;
  for (int i = 0; i < 40; ++i) {
    Thread thread = MakeThread(ServerId('A', i), "t");
    thread.set_document_id(ServerId('B', i));
    threads.push_back(thread);
    FolderObject entry;
    entry.set_id(ServerId('Q', i));
    entry.set_sequence(1);
    entry.set_folder_id(kFolder);
    entry.set_object_id(thread.id());
    // Positions are single characters counting up from A, so 40 entries run from A to h and sort
    // in the order they were made.
    entry.set_position(std::string(1, static_cast<char>('A' + i)));
    // One hidden entry among the 40 separates the lists: the starred folder then shows 39 threads,
    // while the entry itself is still answered with its list.
    if (i == 0) {
      entry.set_visibility(proto::folders::FolderObjectEnum::HIDE);
    }
    filed.push_back(entry);
  }
  User me = MakeUser(kUserId, "me");
  // The sidebar load is given only the user's id, so this field is its way to the folder.
  me.set_starred_folder_id(kFolder);
  SeedList(threads);
  SeedList(filed);
  SeedAll({&me});

  struct Case {
    const char* name;
    std::vector<BulkLoad> bulk_loads;
    std::vector<std::string> index_ids;
    // No document and no thumbnail is stored, so these counts are of the entries answered,
    // including empty ones. They show how many were looked for, not how many were found.
    int threads, documents, parcels;
  } cases[] = {
      // The first 36 placements come with their threads' thumbnails.
      {"folder", {Bulk(BulkLoad::FOLDER, kFolder)}, {}, 36, 36, 36},
      {"list by name", {}, {"FolderObject/folder/" + kFolder}, 36, 36, 36},
      // The starred folder shows every object not hidden, without thumbnails.
      {"starred in the sidebar", {Bulk(BulkLoad::SIDEBAR, kUserId)}, {}, 39, 0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request load;
    for (const BulkLoad& bulk : c.bulk_loads) *load.add_bulk_loads() = bulk;
    for (const std::string& name : c.index_ids) load.add_index_ids(name);
    const Response response = Run(load);
    // The limit of 36 applies to the threads and what comes with them. The list's own entries are
    // all answered in each case, the hidden one included.
    EXPECT_EQ(response.objects().folder_objects_size(), 40);
    EXPECT_EQ(response.objects().threads_size(), c.threads);
    EXPECT_EQ(response.objects().documents_size(), c.documents);
    EXPECT_EQ(response.parcels_size(), c.parcels);
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
