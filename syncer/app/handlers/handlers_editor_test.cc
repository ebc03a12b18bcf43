/*
 * Runs the editor's handlers against a seeded database and checks both what they answer and what
 * they leave stored. A test seeds records, calls a handler by its enum value through Call or
 * CallBytes, then reads rows back or looks into changes_, the metrics or the log. changes_ is
 * shared by the calls of a test, so a test that counts the changes of one call resets it first.
 * Where rows of a case table name the same id, their order matters, since each call starts from
 * the state the one before it left.
 */
#include <map>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "rollouts.pb.h"
#include "section.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "syncer/app/runtime/testing/metric_events.h"
#include "syncer/core/base/base64.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/preferences.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class EditorHandlersTest : public testing::HandlersFixture {
 protected:
  // Replaces the changes gathered so far, so that the assertions that follow see those of one call
  // only.
  void ResetChanges() { changes_ = Changes(Changes::Source::CLIENT, &clock_); }

  Section Stored(const std::string& id) {
    Section section;
    EXPECT_TRUE(Load(id, &section)) << id;
    return section;
  }

  static Section MakeSection(const std::string& id, const std::string& thread,
                             const std::string& document) {
    Section section;
    section.set_id(id);
    section.set_sequence(1);
    section.set_thread_id(thread);
    section.set_document_id(document);
    return section;
  }

  // 1 and 0 set `checked` to true and false. -1 leaves the field unset, which makes the handler
  // flip the stored tick.
  bool Toggle(const std::string& id, int checked /* -1: absent */) {
    ph::ToggleSectionCheckedState::Request request;
    request.set_section_id(id);
    if (checked >= 0) request.set_checked(checked == 1);
    return Call(ph::TOGGLE_SECTION_CHECKED_STATE, request, nullptr);
  }

  // The payload a diagnostic report carries: a quoted base64 text.
  static Payload DecodeReport(const std::string& text) {
    Payload payload;
    EXPECT_GE(text.size(), 2u);
    EXPECT_EQ(text.front(), '"');
    EXPECT_EQ(text.back(), '"');
    const std::string base64 = text.substr(1, text.size() - 2);
    // Room for the decoded bytes with some to spare: 8 characters give 8 / 4 * 3 + 3 = 9 bytes,
    // while they decode to at most 6.
    std::string bytes(base64.size() / 4 * 3 + 3, '\0');
    // Kept signed, so that the decoder's error value shows as a negative number; the buffer is
    // then cut to 0 bytes instead of being resized to a huge length.
    const int64_t size =
        modp_b64_decode(bytes.data(), base64.data(), base64.size());
    EXPECT_GE(size, 0);
    bytes.resize(size < 0 ? 0 : size);
    EXPECT_TRUE(payload.ParseFromString(bytes));
    return payload;
  }
};

TEST_F(EditorHandlersTest, ToggleSectionCheckedState) {
  const std::string kThread = ServerId('A', 1);
  const std::string kDocument = ServerId('B', 1);
  Section unticked = MakeSection(ServerId('C', 1), kThread, kDocument);
  Section ticked = MakeSection(ServerId('C', 2), kThread, kDocument);
  ticked.mutable_attributes()->set_checked(true);
  Section forced = MakeSection(ServerId('C', 3), kThread, kDocument);
  forced.mutable_attributes()->set_checked(true);
  Section forced_off = MakeSection(ServerId('C', 4), kThread, kDocument);
  Seed({&unticked, &ticked, &forced, &forced_off});

  // The rows run from top to bottom on stored sections. In the first row no attributes read as
  // false, so two flips give true and then false. The two rows of `ticked` share one section,
  // which goes from true to false and back to true.
  struct Case {
    const char* name;
    std::string id;
    std::vector<int> calls;  // `checked` per call, -1 absent
    bool checked_after;
  } cases[] = {
      {"toggled twice from no attributes", unticked.id(), {-1, -1}, false},
      {"toggled once", ticked.id(), {-1}, false},
      {"toggled back", ticked.id(), {-1}, true},
      {"ticked when ticked", forced.id(), {1}, true},
      {"unticked when never ticked", forced_off.id(), {0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int checked : c.calls) {
      // Time moves on before each call, so updated_usec can equal the clock after the loop only if
      // the last call wrote it.
      clock_.AdvanceSeconds(1);
      ResetChanges();
      ASSERT_TRUE(Toggle(c.id, checked));
      // Every call writes, also when the state does not change.
      ASSERT_EQ(changes_.payload().sections_size(), 1);
      EXPECT_EQ(changes_.payload().sections(0).id(), c.id);
    }
    const Section section = Stored(c.id);
    // Holds for `forced_off` too: an explicit untick creates the attributes that the section did
    // not have.
    EXPECT_TRUE(section.has_attributes());
    EXPECT_EQ(section.attributes().checked(), c.checked_after);
    EXPECT_EQ(section.updated_usec(), clock_.NowMicros());
    // The attributes are marked once; the time is not marked.
    EXPECT_THAT(section.dirty(), ElementsAre(16));
  }
}

TEST_F(EditorHandlersTest, ToggleRefusesWhatIsNoStoredSection) {
  const std::string kThread = ServerId('A', 1);
  Thread thread = MakeThread(kThread, "t");
  Document document = MakeDocument(ServerId('B', 1), kThread);
  Seed({&thread, &document});
  // First stored records of other kinds, then ids with nothing stored under them, the empty one
  // included.
  for (const std::string& id :
       {kThread, document.id(), ServerId('C', 9), std::string("temp:Cx"),
        std::string()}) {
    SCOPED_TRACE(id);
    ResetChanges();
    EXPECT_FALSE(Toggle(id, -1));
    // The size of the whole payload is checked, so a stray change of the thread or the document
    // would show as well as one of a section.
    EXPECT_EQ(changes_.payload().ByteSizeLong(), 0u);
  }
  EXPECT_THAT(Stored(kThread).dirty(), IsEmpty());
}

TEST_F(EditorHandlersTest, RecordEditorLoad) {
  const std::string kAvailable = ServerId('A', 1);
  const std::string kUnavailable = ServerId('A', 2);
  // Only this thread is marked safe to open, so the other one gets the names that end in
  // "_unavailable".
  ASSERT_TRUE(database_->MarkRootIdSafeToOpen(kAvailable));
  testing::MetricEvents events(handlers()->metrics());
  const auto record = [&](const std::string& id) {
    ph::RecordEditorLoad::Request request;
    request.set_thread_id(id);
    return Call(ph::RECORD_EDITOR_LOAD, request, nullptr);
  };
  // The order of the rows matters: the first row of an id marks it opened, and its later rows give
  // the "non_first_open" names. The last row comes back to the first thread, to show that openings
  // of another thread do not clear its mark.
  struct Case {
    std::string id;
    std::string metric;
  } cases[] = {
      {kAvailable, "first_open_available"},
      {kAvailable, "non_first_open_available"},
      {kUnavailable, "first_open_unavailable"},
      {kUnavailable, "non_first_open_unavailable"},
      {kAvailable, "non_first_open_available"},
  };
  const char* const kNames[] = {"first_open_available",
                                "first_open_unavailable",
                                "non_first_open_available",
                                "non_first_open_unavailable"};
  std::map<std::string, size_t> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.metric);
    ASSERT_TRUE(record(c.id));
    ++expected[c.metric];
    // All four names are compared after each call, so a metric recorded under a wrong name shows
    // at once. operator[] yields 0 for a name that is not expected yet.
    for (const char* name : kNames) {
      EXPECT_EQ(events.Named(name).size(), expected[name]) << name;
      for (const auto& metric : events.Named(name)) {
        EXPECT_THAT(metric.arguments(), IsEmpty());
      }
    }
  }

  // Only saved thread ids; refused ones are not marked opened.
  const std::string kTempThread = "temp:A" + std::string(31, '1');
  // The temp id has the thread letter A after its prefix: being temporary is enough to be refused.
  for (const std::string& id : {ServerId('B', 1), ServerId('C', 1),
                                ServerId('O', 1), kTempThread, std::string()}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(record(id));
    EXPECT_TRUE(log_->Contains(LogLevel::ERROR, "Bad thread: " + id));
    EXPECT_FALSE(database_->checksum()->RootIdHasBeenOpened(id));
  }
  // Still the one opening from the table above; the refused ids added none under this name.
  EXPECT_EQ(events.Named("first_open_unavailable").size(), 1u);
}

// Moves a table row from position "1" to "3", once with the flag off and once with it on. The
// position must change in both rounds, the paths only in the second.
TEST_F(EditorHandlersTest, UpdateFromEditorGivesTheDocumentsSectionsOnlyWithTheFlag) {
  const std::string kThread = ServerId('A', 1);
  const std::string kDocument = ServerId('B', 1);
  for (bool flag : {false, true}) {
    SCOPED_TRACE(flag);
    // Fresh ids per round: the first round leaves its row dirty.
    const int base = flag ? 10 : 20;
    // With the flag off the ids are numbered 21, 22 and 23, with it on 11, 12 and 13. The rounds
    // share the thread and the document but no section.
    const std::string kBody = ServerId('C', base + 1);
    const std::string kRow = ServerId('C', base + 2);
    const std::string kSibling = ServerId('C', base + 3);
    Section body = MakeSection(kBody, kThread, kDocument);
    body.set_type(proto::section::Section::TABLE_BODY_TYPE);
    body.set_position("b");
    body.set_position_path("b");
    Section row = MakeSection(kRow, kThread, kDocument);
    row.set_type(proto::section::Section::TABLE_ROW_TYPE);
    row.set_position("1");
    row.set_position_path("b-1");
    row.mutable_parents()->add_ids(kBody);
    row.mutable_parents()->set_container_id(kBody);
    Section sibling = row;
    sibling.set_id(kSibling);
    sibling.set_position("2");
    sibling.set_position_path("b-2");
    Seed({&body, &row, &sibling});

    proto::rollouts::RolloutState rollouts;
    rollouts.set_syncer_position_path_update(flag);
    // Stored before the call, since the handler reads the rollout state from the preferences when
    // it runs.
    ASSERT_TRUE(database_->preferences()->SetRolloutState(rollouts, nullptr));

    ph::UpdateFromEditor::Request request;
    request.set_thread_id(kThread);
    request.set_document_id(kDocument);
    // The update carries the row alone, with its new position and its parent but no position_path.
    // The path has to be worked out from the stored table body.
    Section* moved = request.mutable_document_data()->add_sections();
    moved->set_id(kRow);
    moved->set_sequence(1);
    moved->set_position("3");
    moved->mutable_parents()->add_ids(kBody);
    moved->mutable_parents()->set_container_id(kBody);
    ASSERT_TRUE(Call(ph::UPDATE_FROM_EDITOR, request, nullptr));

    // With the flag the merge finds the table body among the document's
    // sections and gives the moved row and its sibling their paths.
    EXPECT_EQ(Stored(kRow).position(), "3");
    // The parent's path "b" and the new position "3" give "b-3". With the flag off the seeded
    // "b-1" stays, although the position itself has changed.
    EXPECT_EQ(Stored(kRow).position_path(), flag ? "b-3" : "b-1");
    // The update does not name the sibling, so a mark on it comes from the merge alone.
    EXPECT_EQ(Stored(kSibling).dirty().size(), flag ? 1 : 0);
  }
}

// Seeds records of two threads side by side, so that each list of the report has something to
// leave out or to keep.
TEST_F(EditorHandlersTest, DiagnosticReportGathersTheThreadOnly) {
  const std::string kThread = ServerId('A', 1);
  const std::string kOther = ServerId('A', 2);
  const std::string kDocument = ServerId('B', 1);
  Thread thread = MakeThread(kThread, "t");
  Thread other = MakeThread(kOther, "o");
  ThreadMember member;
  member.set_id(ServerId('F', 1));
  member.set_sequence(1);
  member.set_thread_id(kThread);
  ThreadMember other_member = member;
  other_member.set_id(ServerId('F', 2));
  other_member.set_thread_id(kOther);
  InvitedThreadMember invited;
  invited.set_id(ServerId('W', 1));
  invited.set_sequence(1);
  invited.set_thread_id(kThread);
  Document document = MakeDocument(kDocument, kThread);
  Message kept = MakeMessage(ServerId('D', 1), kThread, "kept");
  Message deleted = MakeMessage(ServerId('D', 2), kThread, "gone");
  // Stays in the store with the deleted mark, and the report must list it next to the kept one.
  deleted.set_deleted(true);
  Message elsewhere = MakeMessage(ServerId('D', 3), kOther, "elsewhere");
  Section section = MakeSection(ServerId('C', 1), kThread, kDocument);
  // Belongs to the other thread but names the same document. It is left out only if sections are
  // chosen by their thread and not by their document.
  Section other_section = MakeSection(ServerId('C', 2), kOther, kDocument);
  Seed({&thread, &other, &member, &other_member, &invited, &document, &kept,
        &deleted, &elsewhere, &section, &other_section});

  ph::GetEditorDiagnosticReport::Request request;
  request.set_thread_id(kThread);
  ph::GetEditorDiagnosticReport::Response response;
  ASSERT_TRUE(Call(ph::GET_EDITOR_DIAGNOSTIC_REPORT, request, &response));
  const Payload payload = DecodeReport(response.binary_data());
  ASSERT_EQ(payload.threads_size(), 1);
  EXPECT_EQ(payload.threads(0).id(), kThread);
  const auto ids = [](const auto& records) {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(record.id());
    return out;
  };
  EXPECT_THAT(ids(payload.thread_members()), ElementsAre(member.id()));
  EXPECT_THAT(ids(payload.invited_thread_members()), ElementsAre(invited.id()));
  EXPECT_THAT(ids(payload.documents()), ElementsAre(kDocument));
  EXPECT_THAT(ids(payload.messages()), ElementsAre(kept.id(), deleted.id()));
  EXPECT_TRUE(payload.messages(1).deleted());
  EXPECT_THAT(ids(payload.sections()), ElementsAre(section.id()));

  // A thread that is not stored, or an id of another kind, is no report.
  for (const std::string& id : {ServerId('A', 3), kDocument, std::string()}) {
    SCOPED_TRACE(id);
    request.set_thread_id(id);
    std::string bytes;
    EXPECT_FALSE(CallBytes(ph::GET_EDITOR_DIAGNOSTIC_REPORT,
                           request.SerializeAsString(), &bytes));
    EXPECT_EQ(bytes, "");
  }
}

TEST_F(EditorHandlersTest, LocalSnapshotSavedThenListed) {
  const std::string kDocument = ServerId('B', 1);
  // Saves one snapshot with the given time and dom. The single section lets the listing check that
  // the document data came back too.
  const auto save = [&](int64_t ms, const std::string& dom) {
    ph::SaveLocalDocumentSnapshot::Request request;
    request.set_document_id(kDocument);
    request.set_snapshot_ms(ms);
    request.set_dom(dom);
    request.mutable_document_data()->add_sections()->set_id(ServerId('C', 1));
    return Call(ph::SAVE_LOCAL_DOCUMENT_SNAPSHOT, request, nullptr);
  };
  // Saved from the earlier time to the later; the listing below expects the same order.
  ASSERT_TRUE(save(1000, "<p>one</p>"));
  ASSERT_TRUE(save(2000, "<p>two</p>"));

  const auto list = [&](const std::string& id) {
    ph::GetLocalDocumentSnapshots::Request request;
    request.set_document_id(id);
    ph::GetLocalDocumentSnapshots::Response response;
    EXPECT_TRUE(Call(ph::GET_LOCAL_DOCUMENT_SNAPSHOTS, request, &response));
    // Checked for both documents: the list must be present even when it holds no snapshot.
    EXPECT_TRUE(response.has_snapshots());
    std::vector<std::string> doms;
    for (const auto& snapshot : response.snapshots().snapshots()) {
      doms.push_back(snapshot.dom());
      EXPECT_EQ(snapshot.document_data().sections_size(), 1);
    }
    return doms;
  };
  EXPECT_THAT(list(kDocument), ElementsAre("<p>one</p>", "<p>two</p>"));
  EXPECT_THAT(list(ServerId('B', 2)), IsEmpty());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
