/*
 * Checks how an editor update is merged into the stored sections and cells, and what it leaves in
 * the store, the log and the save schedule. A test seeds a TestStore where it needs stored data,
 * sends sections through the fixture's Update() into Storage::UpdateFromEditor, and reads the
 * outcome back as objects, chunks or raw records. The store is the only state shared by the
 * helpers; SetUp() makes a fresh one, and table-driven tests replace it for each case. Dirty lists
 * are compared as raw field numbers, in the order in which the merge added them.
 */
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "rollouts.pb.h"
#include "section.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/testing/storage_test_peer.h"
#include "syncer/core/store/testing/test_store.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FaultInjectionEnv;
using testing::ScopedLogCapture;
using testing::StorageTestPeer;
using testing::TestStore;

// The ids are eleven characters long, exactly kMinSectionIdLength, so a section id shortened by
// one character would be refused as too short.
constexpr char kThread[] = "abcAAthrd01";
constexpr char kDocument[] = "abcABdocu01";
constexpr char kSection[] = "abcACsect01";
constexpr char kSection2[] = "abcACsect02";
constexpr char kRow[] = "abcACrow001";
constexpr char kRow2[] = "abcACrow002";
constexpr char kColumn[] = "abcACcol001";
// Must count as a temp id for ID::IsTempId, or the row update never looks up its "tempid/" record.
constexpr char kTempColumn[] = "temp:Ccol0001x";
// Text that must never reach a log line.
constexpr char kSecret[] = "SECRET-TEXT";

// Has to equal kInboxBumpMicros, which is private to the editor merge; the ages in the inbox test
// are chosen around that limit.
constexpr int64_t kDay = 86400LL * 1000000;

// Sets the id and the content (field 12), so an edit made with it marks just 12 dirty. A sequence
// of 0 leaves the field unset, as opposed to storing a zero.
Section Text(const std::string& id, const std::string& text,
             int64_t sequence = 0) {
  Section section;
  section.set_id(id);
  if (sequence != 0) section.set_sequence(sequence);
  section.mutable_content()->mutable_text()->set_text(text);
  return section;
}

// A section as the servers left it in the store.
Section Server(const std::string& id, int64_t sequence) {
  Section section = Text(id, "stored", sequence);
  // Text() never sets a language, so this value shows whether an edit replaced the stored content
  // or was merged into it.
  section.mutable_content()->mutable_text()->set_language("en");
  section.set_thread_id(kThread);
  section.set_document_id(kDocument);
  section.set_part_checksum(70 + sequence);
  // Small fixed stamps, easy to tell from the store's clock: a merge into a found section must
  // keep the 11 and replace the 12.
  section.set_created_usec(11);
  section.set_updated_usec(12);
  section.set_merged_state(MergedState::NETWORK);
  return section;
}

// With exactly two parents, CellRowId takes the row from the first one and does not parse the id.
// The parents are field 13 and count as an edit, so such a cell marks both 12 and 13 dirty.
Section Cell(const std::string& row, const std::string& column,
             const std::string& text, int64_t sequence = 0) {
  Section cell = Text("s:" + row + ";" + column, text, sequence);
  cell.mutable_parents()->add_ids(row);
  cell.mutable_parents()->add_ids(column);
  return cell;
}

// Without a parent the section has no parent ids, and AddPositionUpdates then never sends it a new
// path as a sibling. With one, the parent is also the container id by which siblings are found.
Section Positioned(const std::string& id, proto::section::Section::Type type,
                   const std::string& position, const std::string& parent) {
  Section section = Server(id, 3);
  section.set_type(type);
  section.set_position(position);
  if (!parent.empty()) {
    section.mutable_parents()->add_ids(parent);
    section.mutable_parents()->set_container_id(parent);
  }
  return section;
}

class StorageEditorTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = std::make_unique<TestStore>(); }

  Storage* storage() const { return store_->storage(); }
  // Tests compare stored stamps with this value exactly, so the clock has to stand still between
  // an update and its check unless the test advances it.
  int64_t Now() { return store_->clock()->NowMicros(); }

  // Takes the caller's Changes, for tests that look at it after the write. Position paths are
  // computed only when position_paths is set; otherwise section_ids has no effect.
  bool Update(const std::vector<Section>& sections, Changes* changes,
              const std::vector<std::string>& section_ids = {},
              bool position_paths = false) {
    DocumentData data;
    for (const Section& section : sections) *data.add_sections() = section;
    proto::rollouts::RolloutState rollouts;
    rollouts.set_syncer_position_path_update(position_paths);
    return storage()->UpdateFromEditor(kThread, kDocument, data, changes,
                                       section_ids, rollouts);
  }
  bool Update(const std::vector<Section>& sections,
              const std::vector<std::string>& section_ids = {},
              bool position_paths = false) {
    Changes changes(Changes::Source::CLIENT, store_->clock());
    return Update(sections, &changes, section_ids, position_paths);
  }

  // Reads without following temp ids, so the record must exist under this very id. A failed read
  // is reported but does not stop the test, and the checks after it then see whatever the read
  // left in the section.
  Section Stored(const std::string& id) {
    Section section;
    EXPECT_TRUE(storage()->Read(id, &section, false)) << id;
    return section;
  }
  bool Exists(const std::string& id) {
    Section section;
    return storage()->Read(id, &section, false);
  }
  // A stored chunk of one row holding one cell.
  void PutChunk(const std::string& row, const std::string& column,
                int64_t sequence) {
    CellChunk chunk;
    chunk.set_thread_id(kThread);
    chunk.set_document_id(kDocument);
    CellChunk::Cell* cell = chunk.add_rows()->add_cells();
    chunk.mutable_rows(0)->set_row_id(row);
    cell->set_col_id(column);
    *cell->mutable_cell_section() = Cell(row, column, "stored", sequence);
    // Written straight into the store under chunk/<thread>/<row>, so the chunk starts out with no
    // edit marked in it.
    store_->Put("chunk/" + std::string(kThread) + "/" + row,
                chunk.SerializeAsString());
  }
  CellChunk Chunk(const std::string& row) {
    CellChunk chunk;
    EXPECT_TRUE(storage()->ReadCellChunk(kThread, row, &chunk, false)) << row;
    return chunk;
  }

  std::unique_ptr<TestStore> store_;
};

// Walks the branches of ReconcileSequence. Whatever the outcome for the sequence, the edit itself
// is merged and the update succeeds.
TEST_F(StorageEditorTest, SequenceOfAnOlderEditorView) {
  // Stands for a missing merged_state, which is a case of its own: the field is cleared and this
  // number is never cast to the enum.
  constexpr int kUnset = -1;
  // An equal sequence is dropped from the input and the stored 4 stays. With stored 5 and input 3,
  // a NETWORK copy falls back to 3, while LOCAL and MERGED_FROM_LOCAL keep 5. A missing
  // merged_state also ends at 3, but as an error. A greater input, 5 over 3, is logged as an error
  // and still taken.
  const struct {
    int64_t stored;
    int merged_state;
    int64_t input;
    int64_t result;
    LogLevel level;
    std::string log;  // empty: no sequence log at all
  } kCases[] = {
      {4, MergedState::NETWORK, 4, 4, LogLevel::INFO, ""},
      {5, MergedState::NETWORK, 3, 3, LogLevel::INFO,
       "Three-way merge failed, and client is editing an earlier version of "
       "the section. Data will be duplicated in some cases. id=abcACsect01 "
       "local=5 input=3"},
      {5, MergedState::LOCAL, 3, 5, LogLevel::INFO, ""},
      {5, MergedState::MERGED_FROM_LOCAL, 3, 5, LogLevel::INFO, ""},
      {5, kUnset, 3, 3, LogLevel::ERROR,
       "BUG: Sequence number skip-ahead race condition when saving section, "
       "but local section has source PARTIAL and is missing merged_state(). "
       "This will result in duplicated data."},
      {3, MergedState::NETWORK, 5, 5, LogLevel::ERROR,
       "SERIOUS ERROR: Input section has a _greater_ sequence number than "
       "the local DB. This should not be possible. id=abcACsect01 local=3 "
       "input=5"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.stored << "/" << c.merged_state
                                      << "/" << c.input);
    store_ = std::make_unique<TestStore>();
    Section stored = Server(kSection, c.stored);
    if (c.merged_state == kUnset) {
      stored.clear_merged_state();
      // The source is part of the expected message, so it has to be set here.
      stored.set_source(Source::PARTIAL);
    } else {
      stored.set_merged_state(
          static_cast<MergedState::Type>(c.merged_state));
    }
    store_->PutObject(stored);

    // Opened after the seeding, so that the checks below concern the update alone.
    ScopedLogCapture log;
    ASSERT_TRUE(Update({Text(kSection, kSecret, c.input)}));
    const Section merged = Stored(kSection);
    EXPECT_EQ(merged.sequence(), c.result);
    EXPECT_EQ(merged.merged_state(), MergedState::LOCAL);
    EXPECT_THAT(merged.dirty(), ElementsAre(12));
    if (c.log.empty()) {
      EXPECT_FALSE(log.ContainsAnywhere("sequence"));
      EXPECT_FALSE(log.ContainsAnywhere("Three-way"));
    } else {
      EXPECT_TRUE(log.Contains(c.level, c.log));
    }
    EXPECT_FALSE(log.ContainsAnywhere(kSecret));
  }
}

TEST_F(StorageEditorTest, EditReplacesTheStoredFieldWholeAndMarksItOnce) {
  store_->PutObject(Server(kSection, 4));
  // The last save was 4 s ago, which leaves 6 of the 10 s: the delay expected for both edits
  // below.
  StorageTestPeer(storage()).set_last_save_payloads_usec(Now() - 4 * 1000000);

  store_->clock()->AdvanceMicros(100);
  ASSERT_TRUE(Update({Text(kSection, "first", 4)}));
  // Moves the clock between the edits, so that updated_usec can equal Now() only if the second
  // edit stamped it too.
  store_->clock()->AdvanceMicros(100);
  ASSERT_TRUE(Update({Text(kSection, "second", 4)}));

  const Section merged = Stored(kSection);
  EXPECT_EQ(merged.content().text().text(), "second");
  // Replaced, not merged field by field.
  EXPECT_FALSE(merged.content().text().has_language());
  // The second edit finds 12 already in the dirty list and does not add it again.
  EXPECT_THAT(merged.dirty(), ElementsAre(12));
  EXPECT_EQ(merged.sequence(), 4);
  EXPECT_EQ(merged.merged_state(), MergedState::LOCAL);
  EXPECT_EQ(merged.created_usec(), 11);
  EXPECT_EQ(merged.updated_usec(), Now());
  EXPECT_EQ(store_->Contents().count(std::string("dirty/") + kSection), 1u);
  // Typing: uploaded within 10 s of the last save answer.
  EXPECT_THAT(store_->delegate()->save_delays(), ElementsAre(6, 6));
}

// MergeFrom appends to lists, so the merge must clear the stored list first. Without that the
// three edits would pile up as 01, 02, 03, 03. The last edit repeats the one before it, to show
// that an equal value is not appended either.
TEST_F(StorageEditorTest, RepeatedFieldIsReplacedOnEveryEdit) {
  store_->PutObject(Server(kSection, 4));
  for (const std::vector<std::string>& users :
       {std::vector<std::string>{"abcAEuser01", "abcAEuser02"},
        std::vector<std::string>{"abcAEuser03"},
        std::vector<std::string>{"abcAEuser03"}}) {
    Section edit;
    edit.set_id(kSection);
    for (const std::string& user : users) edit.add_edited_by_user_ids(user);
    ASSERT_TRUE(Update({edit}));
  }
  const Section merged = Stored(kSection);
  EXPECT_THAT(merged.edited_by_user_ids(), ElementsAre("abcAEuser03"));
  EXPECT_THAT(merged.dirty(), ElementsAre(31));
}

// Id, sequence and local sequence come with every section and are no edit. Both merges into found
// copies return false, nothing is queued, and UpdateFromEditor returns true before it reaches the
// inbox bump or the write.
TEST_F(StorageEditorTest, SkippableFieldsAloneWriteNothing) {
  store_->PutObject(Server(kSection, 4));
  PutChunk(kRow, kColumn, 2);
  const auto before = store_->Contents();

  Section section;
  section.set_id(kSection);
  section.set_sequence(4);
  section.set_local_sequence(9);
  Section skippable_cell = Cell(kRow, kColumn, "", 2);
  skippable_cell.clear_content();
  // Parents would count as an edit. Without them the row comes from the id: the part of
  // "s:abcACrow001;abcACcol001" between "s:" and ";".
  skippable_cell.clear_parents();
  skippable_cell.set_local_sequence(9);
  // Forgets the batches of the seeding, so that an empty list below means that the update wrote no
  // batch at all, not even an empty one.
  store_->env()->ClearLoggedBatches();
  EXPECT_TRUE(Update({section, skippable_cell}));

  EXPECT_THAT(store_->env()->logged_batches(), IsEmpty());
  EXPECT_EQ(store_->Contents(), before);
  EXPECT_THAT(store_->delegate()->save_delays(), IsEmpty());
}

TEST_F(StorageEditorTest, NewSectionTakesThreadDocumentAndOneTime) {
  Section edit = Text(kSection, "new", 6);
  // Overwritten with the update's own thread, but since the editor sent the field it still shows
  // up as dirty field 6.
  edit.set_thread_id("abcAAother1");
  ASSERT_TRUE(Update({edit}));
  const Section merged = Stored(kSection);
  EXPECT_EQ(merged.thread_id(), kThread);
  EXPECT_EQ(merged.document_id(), kDocument);
  // The 6 sent by the editor is merged in first and then cleared, as a section not yet in the
  // store has no server version.
  EXPECT_FALSE(merged.has_sequence());
  EXPECT_EQ(merged.created_usec(), Now());
  EXPECT_EQ(merged.updated_usec(), Now());
  EXPECT_EQ(merged.content().text().text(), "new");
  EXPECT_THAT(merged.dirty(), ElementsAre(6, 12));
}

// Sections that cannot be stored are refused one by one, logged by id and
// field numbers; the other edits of the update are kept.
TEST_F(StorageEditorTest, SectionsThatCannotBeStoredAreRefused) {
  // This id is not in the store. For a stored section the same fields would be a silent no-op; for
  // a new one they are refused, since there is nothing to store.
  Section skippable_only;
  skippable_only.set_id(kSection2);
  skippable_only.set_sequence(3);
  skippable_only.set_local_sequence(4);
  // The cases fail at different steps. The thread id is turned away before any read. "temp:Cxyz"
  // has 9 characters and "s:r;c" has 5, so both reach the merge and fail its length check.
  // "s:abcACrow001" has no ";", so the whole rest is its row and it is the column that is missing.
  const struct {
    Section section;
    std::string log;
  } kCases[] = {
      {skippable_only,
       "Refusing editor section abcACsect02: no edited field (fields 1,2,20)"},
      {Text("temp:Cxyz", kSecret),
       "Refusing editor section temp:Cxyz: id too short (fields 1,12)"},
      {Text(kThread, kSecret),
       "Refusing editor section abcAAthrd01: wrong id type (fields 1,12)"},
      {Text("s:r;c", kSecret),
       "Refusing editor section s:r;c: id too short (fields 1,12)"},
      {Text("s:abcACrow001", kSecret),
       "Refusing editor section s:abcACrow001: cell without row or column "
       "(fields 1,12)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.section.id());
    store_ = std::make_unique<TestStore>();
    ScopedLogCapture log;
    // The good section travels in the same update, so one refusal must neither fail the call nor
    // drop its neighbours.
    ASSERT_TRUE(Update({c.section, Text(kSection, "kept")}));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, c.log));
    EXPECT_FALSE(log.ContainsAnywhere(kSecret));
    EXPECT_EQ(Stored(kSection).content().text().text(), "kept");
    // Nothing of the refused section: no record, marker, checksum or chunk.
    for (const std::string& key : store_->Keys()) {
      // Record and marker keys contain the object's id, so one search covers both.
      EXPECT_EQ(key.find(c.section.id()), std::string::npos) << key;
      EXPECT_FALSE(key.starts_with("checksum/")) << key;
      EXPECT_FALSE(key.starts_with("chunk/")) << key;
    }
  }
}

TEST_F(StorageEditorTest, RefusedNewCellLeavesNoEmptyCellInItsRow) {
  // A new cell of id and local sequence alone, beside a real edit of the
  // same row.
  Section skippable_cell;
  skippable_cell.set_id(std::string("s:") + kRow + ";" + kColumn);
  skippable_cell.set_local_sequence(2);
  // The second cell is needed: if no cell of the row is merged, the chunk is not written and the
  // clean-up of refused cells never runs. Without that clean-up the row would hold two cells here.
  ASSERT_TRUE(Update({skippable_cell, Cell(kRow, "abcACcol002", "kept")}));
  const CellChunk chunk = Chunk(kRow);
  ASSERT_EQ(chunk.rows(0).cells_size(), 1);
  EXPECT_EQ(chunk.rows(0).cells(0).col_id(), "abcACcol002");
}

TEST_F(StorageEditorTest, CellsMergeIntoTheirRowChunk) {
  // The stored cell already carries the server id of a column the editor
  // still names by its temp id.
  PutChunk(kRow, kColumn, 4);
  // Maps the temp column to its server id. The row update uses it to find the stored cell;
  // otherwise the edit would land in a second cell of the same column.
  store_->Put(std::string("tempid/") + kTempColumn, kColumn);

  ASSERT_TRUE(Update({Cell(kRow, kTempColumn, "edited", 4),
                      Cell(kRow2, kColumn, "new row", 7)}));

  const CellChunk merged = Chunk(kRow);
  ASSERT_EQ(merged.rows(0).cells_size(), 1);
  const Section& section = merged.rows(0).cells(0).cell_section();
  EXPECT_EQ(merged.rows(0).cells(0).col_id(), kColumn);
  // The stored id wins: the merge clears the input's id when the stored copy has one, so the temp
  // column does not get into it.
  EXPECT_EQ(section.id(), std::string("s:") + kRow + ";" + kColumn);
  EXPECT_EQ(section.content().text().text(), "edited");
  EXPECT_EQ(section.sequence(), 4);
  EXPECT_THAT(section.dirty(), ElementsAre(12, 13));
  EXPECT_EQ(section.merged_state(), MergedState::LOCAL);

  const CellChunk fresh = Chunk(kRow2);
  EXPECT_EQ(fresh.thread_id(), kThread);
  EXPECT_EQ(fresh.document_id(), kDocument);
  const Section& fresh_cell = fresh.rows(0).cells(0).cell_section();
  // As for whole sections, the 7 sent with a new cell is dropped.
  EXPECT_FALSE(fresh_cell.has_sequence());
  // Thread and document are kept once on the chunk and not repeated in its cells.
  EXPECT_FALSE(fresh_cell.has_thread_id());
  EXPECT_EQ(fresh_cell.created_usec(), Now());

  // One marker for each edited row, in key order. The seeded chunk had none, so both come from
  // this update.
  EXPECT_THAT(store_->Keys("dchunk/"),
              ElementsAre(std::string("dchunk/") + kThread + "/" + kRow,
                          std::string("dchunk/") + kThread + "/" + kRow2));
}

TEST_F(StorageEditorTest, PositionPaths) {
  const std::string kBody = "abcACbody01", kRow1 = "abcACtrow01",
                    kRowB = "abcACtrow02", kOutside = "abcACtext01";
  // The last id is not in the store; it must be logged and skipped without failing the update.
  const std::vector<std::string> kIds = {kBody, kRow1, kRowB, kOutside,
                                         "abcACgone01"};
  const auto store = [&] {
    store_ = std::make_unique<TestStore>();
    store_->PutObject(
        Positioned(kBody, proto::section::Section::TABLE_BODY_TYPE, "b", ""));
    Section row1 =
        Positioned(kRow1, proto::section::Section::TABLE_ROW_TYPE, "1", kBody);
    // The paths are seeded by hand in the form the path computation gives, the parent's position
    // before the section's own.
    row1.set_position_path("b-1");
    store_->PutObject(row1);
    Section row2 =
        Positioned(kRowB, proto::section::Section::TABLE_ROW_TYPE, "2", kBody);
    row2.set_position_path("b-2");
    store_->PutObject(row2);
    store_->PutObject(
        Positioned(kOutside, proto::section::Section::TEXT_TYPE, "a", ""));
  };

  // A row moved inside the table: its siblings get their paths again, with
  // nothing but the path marked dirty.
  store();
  // Row 1 is itself of a container type and sends its parents, so AddPositionUpdates marks the
  // body as changed, and each loaded sibling with that container id gets an update.
  Section move;
  move.set_id(kRow1);
  move.set_sequence(3);
  move.set_position("3");
  move.mutable_parents()->add_ids(kBody);
  move.mutable_parents()->set_container_id(kBody);
  ScopedLogCapture log;
  ASSERT_TRUE(Update({move}, kIds, /*position_paths=*/true));
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Cannot read section abcACgone01"));
  EXPECT_EQ(Stored(kRow1).position_path(), "b-3");
  // Position (8) and parents (13) were sent by the editor; the path (21) was added by
  // AddPositionUpdates.
  EXPECT_THAT(Stored(kRow1).dirty(), ElementsAre(8, 13, 21));
  EXPECT_EQ(Stored(kRowB).position_path(), "b-2");
  // The path is sent again although its value stays "b-2". The update also carries id and
  // sequence, which are never marked dirty.
  EXPECT_THAT(Stored(kRowB).dirty(), ElementsAre(21));
  EXPECT_THAT(Stored(kBody).dirty(), IsEmpty());
  EXPECT_THAT(Stored(kOutside).dirty(), IsEmpty());

  // An edit that does not send position and parents keeps the stored path.
  store();
  // No parents are sent, so the changed container is row 1 itself, which holds none of the loaded
  // sections, and row 2 is left alone. The path of row 1 is computed again from the stored
  // position and parents.
  ASSERT_TRUE(Update({Text(kRow1, "cell text", 3)}, kIds, true));
  EXPECT_EQ(Stored(kRow1).position_path(), "b-1");
  EXPECT_THAT(Stored(kRowB).dirty(), IsEmpty());

  // Without the flag no path is touched.
  store();
  ASSERT_TRUE(Update({move}, kIds, false));
  // The position is now "3" while the path still says "b-1": without the flag the two are not kept
  // in step.
  EXPECT_EQ(Stored(kRow1).position_path(), "b-1");
  EXPECT_THAT(Stored(kRow1).dirty(), ElementsAre(8, 13));
  EXPECT_THAT(Stored(kRowB).dirty(), IsEmpty());
}

TEST_F(StorageEditorTest, InboxBumpOfAPersonalThread) {
  // A bump needs an inbox position more than a day old. At exactly kDay the position equals now
  // minus the limit and stays; one microsecond more moves it. A thread that is not personal stays
  // whatever its age.
  const struct {
    bool personal;
    int64_t age;
    bool bumped;
  } kCases[] = {
      {true, 2 * kDay, true},
      {true, kDay + 1, true},
      {true, kDay, false},
      {true, kDay / 2, false},
      {false, 2 * kDay, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.personal << " " << c.age);
    store_ = std::make_unique<TestStore>();
    Thread thread;
    thread.set_id(kThread);
    thread.set_sequence(2);
    thread.set_personal(c.personal);
    thread.set_inbox_position(Now() - c.age);
    store_->PutObject(thread);
    ASSERT_TRUE(Update({Text(kSection, "edit")}));
    Thread out;
    ASSERT_TRUE(storage()->Read(kThread, &out, false));
    EXPECT_EQ(out.inbox_position(), c.bumped ? Now() : Now() - c.age);
    EXPECT_EQ(std::vector<int>(out.dirty().begin(), out.dirty().end()),
              c.bumped ? std::vector<int>{9} : std::vector<int>{});
    if (!c.bumped) continue;

    // A second edit within the day leaves it alone.
    store_->clock()->AdvanceSeconds(3600);
    // The position is now one hour old, well inside the day.
    ASSERT_TRUE(Update({Text(kSection, "again")}));
    Thread again;
    ASSERT_TRUE(storage()->Read(kThread, &again, false));
    EXPECT_EQ(again.inbox_position(), out.inbox_position());
  }
}

// The first edit is not yet in the store when the second is merged, so the second must go into the
// copy already held in memory; a fresh read would lose the text.
TEST_F(StorageEditorTest, SectionSentTwiceKeepsBothEdits) {
  store_->PutObject(Server(kSection, 4));
  Section position;
  position.set_id(kSection);
  position.set_position("x");
  ASSERT_TRUE(Update({Text(kSection, "edited", 4), position}));
  const Section merged = Stored(kSection);
  EXPECT_EQ(merged.content().text().text(), "edited");
  EXPECT_EQ(merged.position(), "x");
  // The order of the two edits, not of the field numbers: 12 came with the first section, 8 with
  // the second.
  EXPECT_THAT(merged.dirty(), ElementsAre(12, 8));
}

TEST_F(StorageEditorTest, FailedWriteChangesNothing) {
  store_->PutObject(Server(kSection, 4));
  Thread thread;
  thread.set_id(kThread);
  thread.set_sequence(2);
  // No inbox position is set, so it reads as 0 and counts as old. The update therefore has to
  // write the thread along with the section, and the failure must undo both.
  thread.set_personal(true);
  store_->PutObject(thread);
  const auto before = store_->Contents();

  store_->env()->SetFault(FaultInjectionEnv::Fault::kIOError);
  Changes failed(Changes::Source::CLIENT, store_->clock());
  EXPECT_FALSE(Update({Text(kSection, "lost?", 4)}, &failed));
  // Lifted before the store is read again, so that the checks see the real contents.
  store_->env()->SetFault(FaultInjectionEnv::Fault::kNone);
  EXPECT_TRUE(failed.write_error());
  EXPECT_EQ(store_->Contents(), before);
  EXPECT_THAT(store_->delegate()->save_delays(), IsEmpty());

  // Sent again after a restart, the edit lands as if the failure had not
  // been.
  store_->Reopen();
  ASSERT_TRUE(Update({Text(kSection, "kept", 4)}));
  EXPECT_EQ(Stored(kSection).content().text().text(), "kept");
  EXPECT_THAT(Stored(kSection).dirty(), ElementsAre(12));
  Thread out;
  ASSERT_TRUE(storage()->Read(kThread, &out, false));
  // The inbox bump is made again on the second try, which shows that the failed one left no trace
  // of it.
  EXPECT_THAT(out.dirty(), ElementsAre(9));
}

// A failed read must not pass for an absent section. The edit would then be merged into an empty
// copy and written over the stored fields, so UpdateFromEditor gives up before any write.
TEST_F(StorageEditorTest, UnreadableStoredCopyFailsTheUpdate) {
  store_ = std::make_unique<TestStore>(testing::TestDB::OnDisk());
  store_->PutObject(Server(kSection, 4));
  store_->Reopen();
  const auto before = store_->Contents();
  // Set only after the contents were taken, and cleared before they are compared, since both of
  // those read the store as well.
  store_->env()->FailReadsAfter(0);
  EXPECT_FALSE(Update({Text(kSection, "edit", 4)}));
  store_->env()->ClearReadFault();
  EXPECT_EQ(store_->Contents(), before);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
