/*
 * Tests how DruxSpotlight turns change sets into index calls, and how spotlight activities are
 * decoded into ids. The fixture wires a real indexer to a fake source, a fake serial queue and a
 * recording index. An update or a wipe only queues work, so tests look at the index after
 * RunPending, or after a stop has settled what was still waiting. The table tests call SetUp again
 * for each case, which gives every case a fresh indexer, queue, source and index.
 */
#include "desktop/mac/Desktop/Spotlight/drux_spotlight.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/mac/Desktop/Spotlight/spotlight_activity.h"
#include "desktop/mac/Desktop/Spotlight/testing/fake_spotlight_source.h"
#include "desktop/mac/Desktop/Spotlight/testing/recording_spotlight_index.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_operation_queue.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/fake_clock.h"

namespace {
namespace DRUX_UNITY_ID {

using spotlight_testing::FakeSpotlightSource;
using spotlight_testing::RecordingSpotlightIndex;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kUser[] = "abcAEuser01";
constexpr char kThread1[] = "thrAAAAAAA1";
constexpr char kThread2[] = "thrAAAAAAA2";
constexpr char kDoc1[] = "docAAAAAAA1";
constexpr char kDoc2[] = "docAAAAAAA2";
constexpr char kContentType[] = "org.example.document";

// Builds the id under which the index keeps a thread's item, for example
// "abcAEuser01/thrAAAAAAA1".
std::string Uid(const std::string& thread_id) {
  return std::string(kUser) + "/" + thread_id;
}

// The returned thread still belongs to the change set, so callers can go on to set its document id
// or its deleted flag. Thread class 0, the default, is indexed as a document thread; the chat case
// below passes 1.
syncer::Thread* AddThread(syncer::ChangesData& changes, const std::string& id,
                          const std::string& title, int thread_class = 0) {
  syncer::Thread* thread = changes.mutable_data()->add_threads();
  thread->set_id(id);
  thread->set_thread_class(static_cast<decltype(thread->thread_class())>(thread_class));
  thread->mutable_inbox_record()->set_effective_title(title);
  return thread;
}

// With mode 0 the miniapp_mode message is left unset, which the indexer reports as the kind "Drux
// Document". The cases below use 1 for a spreadsheet and 5 for slides.
syncer::Document MakeDocument(const std::string& id, const std::string& thread_id,
                              const std::string& title, int mode = 0) {
  syncer::Document document;
  document.set_id(id);
  document.set_thread_id(thread_id);
  document.set_title(title);
  if (mode != 0) {
    document.mutable_miniapp_mode()->set_type(
        static_cast<decltype(document.miniapp_mode().type())>(mode));
  }
  return document;
}

// The parcel carries a type and a key but no content. The key is a document id, and the thumbnail
// text itself has to come from the fake source.
void AddThumbnailChange(syncer::ChangesData& changes, const std::string& key) {
  syncer::Parcel* parcel = changes.mutable_data()->add_parcels();
  parcel->set_type(syncer::Parcel::THUMBNAIL);
  parcel->set_key(key);
}

class DruxSpotlightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old indexer goes before the index it points to is replaced. This matters because the
    // table tests call SetUp while an earlier indexer may still exist, and destroying an indexer
    // can still run a waiting wipe against its index.
    spotlight_.reset();
    index_ = std::make_unique<RecordingSpotlightIndex>();
    auto source = std::make_unique<FakeSpotlightSource>();
    // Ownership moves into the parts below, so the raw pointers kept here are how tests reach the
    // source and the queue. They must not be used once the indexer has been destroyed.
    source_ = source.get();
    auto queue = std::make_unique<platform::FakeOperationQueue>(
        DruxSpotlight::kQueueName, platform::QueueKind::kSerial);
    queue_ = queue.get();
    DruxSpotlight::Parts parts;
    parts.index = index_.get();
    parts.source = std::move(source);
    parts.queue = std::move(queue);
    // The prefix shows in the results which texts went through translation: kinds do, titles do
    // not.
    parts.translate = [](std::string_view key) { return "T:" + std::string(key); };
    parts.clock = &clock_;
    parts.content_type = kContentType;
    spotlight_ = std::make_unique<DruxSpotlight>(kUser, std::move(parts));
  }

  // Declared before spotlight_ and therefore destroyed after it, since members are destroyed in
  // reverse order. The indexer's destructor may still write to the index.
  std::unique_ptr<RecordingSpotlightIndex> index_;
  syncer::testing::FakeClock clock_;
  FakeSpotlightSource* source_ = nullptr;
  platform::FakeOperationQueue* queue_ = nullptr;
  std::unique_ptr<DruxSpotlight> spotlight_;
};

// Holds the parts of an item that differ between cases. The ids, the domain and the content type
// follow from the user and the thread, and the test loop fills them in.
struct Expected {
  std::string thread_id;
  std::string title;
  std::string kind;
  std::optional<std::string> description;
};

// One change set and its outcome: `build` fills the changes and the source, `calls` lists the
// index calls in order, and `items` is what the index holds at the end.
struct PlanCase {
  const char* name;
  std::function<void(syncer::ChangesData&, FakeSpotlightSource&)> build;
  std::vector<std::string> calls;
  std::vector<Expected> items;
  bool stop_first = false;
};

TEST_F(DruxSpotlightTest, PlansChangeSetsIntoIndexCalls) {
  const std::vector<PlanCase> cases = {
      {"thread and its document give one item with the document's data",
       [](auto& changes, auto& source) {
         // Thread and document share one thread id, so they must merge into one item. The document
         // supplies the title, and its mode 1 decides the kind.
         AddThread(changes, kThread1, "Thread title")->set_document_id(kDoc1);
         *changes.mutable_data()->add_documents() =
             MakeDocument(kDoc1, kThread1, "Doc title", 1);
         source.thumbnails[kDoc1] = "<p>thumb</p>";
       },
       {"index 1"},
       {{kThread1, "Doc title", "T:Drux Spreadsheet", "<p>thumb</p>"}}},
      {"a deleted thread wins over its changed document",
       [](auto& changes, auto&) {
         syncer::Thread* thread = AddThread(changes, kThread1, "");
         thread->set_document_id(kDoc1);
         // The document change for the same thread would index it again. One delete and no index
         // call shows that the deletion takes precedence.
         thread->set_deleted(true);
         *changes.mutable_data()->add_documents() =
             MakeDocument(kDoc1, kThread1, "Doc title");
       },
       {"delete 1"},
       {}},
      {"chat threads stay out; documents count whatever their thread",
       [](auto& changes, auto&) {
         // Class 1 marks a chat, and having a document id does not bring it in. The document below
         // is indexed although no thread for it is in the change set.
         AddThread(changes, kThread1, "Chat", /*thread_class=*/1)
             ->set_document_id(kDoc1);
         *changes.mutable_data()->add_documents() =
             MakeDocument(kDoc2, kThread2, "Doc in a chat", 5);
       },
       {"index 1"},
       {{kThread2, "Doc in a chat", "T:Drux Slides", std::nullopt}}},
      {"temporary ids are skipped; six characters are never temporary",
       [](auto& changes, auto&) {
         // A long id that starts with "temp:" is temporary, whether it belongs to a thread or to a
         // document.
         AddThread(changes, "temp:thread1", "Temp")->set_document_id(kDoc1);
         *changes.mutable_data()->add_documents() =
             MakeDocument("temp:document", kThread2, "Temp doc");
         // Both "temp:a" and "temp:b" are six characters long, so the prefix does not make them
         // temporary and the thread is indexed.
         AddThread(changes, "temp:a", "Short")->set_document_id("temp:b");
       },
       {"index 1"},
       {{"temp:a", "Short", "T:Drux Document", std::nullopt}}},
      {"thumbnails: missing, empty, of an unknown document, changed",
       [](auto& changes, auto& source) {
         AddThread(changes, kThread1, "No parcel")->set_document_id(kDoc1);
         AddThread(changes, kThread2, "Empty parcel")->set_document_id("docEMPTY001");
         // An empty thumbnail counts like a missing one: the item gets no description at all, not
         // an empty one.
         source.thumbnails["docEMPTY001"] = "";
         // The source has no document under this key, so the change yields no item. That leaves
         // three items from four entries.
         AddThumbnailChange(changes, "docUNKNOWN1");
         // This document is not in the change set. Only its thumbnail changed, so title and thread
         // must be read from the source to rebuild the whole item.
         source.documents[kDoc2] = MakeDocument(kDoc2, "thrAAAAAAA3", "Stored");
         source.thumbnails[kDoc2] = "<b>new</b>";
         AddThumbnailChange(changes, kDoc2);
       },
       {"index 3"},
       {{kThread1, "No parcel", "T:Drux Document", std::nullopt},
        {kThread2, "Empty parcel", "T:Drux Document", std::nullopt},
        {"thrAAAAAAA3", "Stored", "T:Drux Document", "<b>new</b>"}}},
      {"invalid UTF-8 reads as empty text",
       [](auto& changes, auto& source) {
         // The byte 0xff never occurs in UTF-8, so the whole title becomes empty instead of losing
         // just that byte.
         AddThread(changes, kThread1, "bad \xff title")->set_document_id(kDoc1);
         // 0xc3 opens a two-byte sequence, but 0x28 is not a continuation byte. The description is
         // then present and empty, unlike that of an empty thumbnail, which is absent.
         source.thumbnails[kDoc1] = "<p>\xc3\x28</p>";
       },
       {"index 1"},
       {{kThread1, "", "T:Drux Document", ""}}},
      {"a document thread without a document id gets title and kind only",
       [](auto& changes, auto& source) {
         AddThread(changes, kThread1, "No document id");
         // Planted to catch a lookup made without a document id: this text would then turn up as
         // the item's description.
         source.thumbnails[""] = "<p>never read</p>";
       },
       {"index 1"},
       {{kThread1, "No document id", "T:Drux Document", std::nullopt}}},
      {"an empty change set queues nothing", [](auto&, auto&) {}, {}, {}},
      {"after StopQueues plans are dropped",
       [](auto& changes, auto&) { AddThread(changes, kThread1, "Late"); },
       {},
       {},
       /*stop_first=*/true},
  };
  for (const PlanCase& test : cases) {
    SCOPED_TRACE(test.name);
    // The framework calls SetUp once per test, not once per case, so the loop calls it to keep
    // recorded calls and items from leaking into the next case.
    SetUp();
    syncer::ChangesData changes;
    test.build(changes, *source_);
    // Stopping before the update means that the plan finds a stopped queue and must be dropped
    // rather than kept or run.
    if (test.stop_first) spotlight_->StopQueues();
    spotlight_->UpdateSpotlightFromChanges(changes);
    if (!test.stop_first) queue_->RunPending();
    EXPECT_EQ(index_->calls(), test.calls);
    std::map<std::string, SpotlightItem> expected;
    for (const Expected& item : test.items) {
      // The unique id doubles as the identifier, and the domain is the user id followed by
      // "/thread", the name under which a wipe deletes an account's items.
      expected[Uid(item.thread_id)] =
          SpotlightItem{Uid(item.thread_id), std::string(kUser) + "/thread",
                        Uid(item.thread_id), item.title, item.description,
                        item.kind, kContentType};
    }
    // Comparing whole maps also catches items that should not be there, not just wrong or absent
    // ones.
    EXPECT_EQ(index_->items(), expected);
    spotlight_.reset();
  }
}

TEST_F(DruxSpotlightTest, CutsPlansIntoChunksOfFiftyInOrder) {
  syncer::ChangesData changes;
  // 120 is not a multiple of 50, so the plan splits into 50, 50 and a rest of 20, which covers
  // full chunks and a short last one.
  for (int i = 0; i < 120; ++i) {
    char id[12];
    // "thr" and eight digits make 11 characters, which with the terminator fill the 12 bytes
    // exactly. The first id is "thr00000000".
    std::snprintf(id, sizeof(id), "thr%08d", i);
    AddThread(changes, id, "Doc " + std::to_string(i))->set_document_id(id);
  }
  spotlight_->UpdateSpotlightFromChanges(changes);
  // Each chunk is an operation of its own, and all three are queued before any of them runs.
  EXPECT_EQ(queue_->OperationCount(), 3u);
  queue_->RunPending();
  EXPECT_THAT(index_->batch_sizes(), ElementsAre(50u, 50u, 20u));
  EXPECT_EQ(index_->items().size(), 120u);
}

// In debug mode the title gains " DKV" and the thumbnail gains the badge, each appended after the
// normal text.
TEST_F(DruxSpotlightTest, DebugModeMarksTitlesAndThumbnails) {
  source_->debug = true;
  source_->thumbnails[kDoc1] = "<p>t</p>";
  syncer::ChangesData changes;
  AddThread(changes, kThread1, "Title")->set_document_id(kDoc1);
  spotlight_->UpdateSpotlightFromChanges(changes);
  queue_->RunPending();
  const SpotlightItem item = index_->items().at(Uid(kThread1));
  EXPECT_EQ(item.title, "Title DKV");
  EXPECT_EQ(item.content_description,
            std::string("<p>t</p>") + DruxSpotlight::kDebugBadge);
}

TEST_F(DruxSpotlightTest, WipeRunsInQueueOrder) {
  syncer::ChangesData changes;
  AddThread(changes, kThread1, "Title")->set_document_id(kDoc1);
  spotlight_->UpdateSpotlightFromChanges(changes);
  bool completed = false;
  spotlight_->WipeSpotlightData([&completed] { completed = true; });
  // Neither the update nor the wipe touches the index on the calling thread; both wait for the
  // queue.
  EXPECT_THAT(index_->calls(), IsEmpty());
  queue_->RunPending();
  // The wipe was asked after the update and runs after it, so the item is first written and then
  // deleted. In the other order it would survive the wipe.
  EXPECT_THAT(index_->calls(),
              ElementsAre("index 1", "delete domain abcAEuser01/thread"));
  EXPECT_TRUE(completed);
  EXPECT_THAT(index_->items(), IsEmpty());
}

// A stop drops the indexing that has not started, never a wipe: one whose
// turn had not come runs on the stopping thread, one asked afterwards at
// once, each followed by its completion, whose own indexing is dropped
// once the queue is stopped.
TEST_F(DruxSpotlightTest, AStopDropsQueuedIndexingButNeverAWipe) {
  constexpr char kWipe[] = "delete domain abcAEuser01/thread";
  struct Case {
    const char* name;
    std::function<void(DruxSpotlight*, std::function<void()>)> run;
    std::vector<std::string> calls;
  };
  // Queues one document thread for indexing. It takes the indexer as a parameter so that it can
  // also be called from a completion while the fixture's pointer is being reset.
  const auto update = [](DruxSpotlight* spotlight, const char* thread_id) {
    syncer::ChangesData changes;
    AddThread(changes, thread_id, "Title")->set_document_id(kDoc1);
    spotlight->UpdateSpotlightFromChanges(changes);
  };
  const std::vector<Case> cases = {
      {"queued alone, then stopped",
       [](DruxSpotlight* spotlight, std::function<void()> done) {
         spotlight->WipeSpotlightData(done);
         spotlight->StopQueues();
       },
       {kWipe}},
      {"queued between updates, then stopped",
       [&](DruxSpotlight* spotlight, std::function<void()> done) {
         // This update has not started when the stop comes, and neither has the one after the
         // wipe, so the wipe is the only call left.
         update(spotlight, kThread1);
         spotlight->WipeSpotlightData(done);
         update(spotlight, kThread2);
         spotlight->StopQueues();
       },
       {kWipe}},
      {"queued, then the indexer is destroyed",
       [&](DruxSpotlight* spotlight, std::function<void()> done) {
         update(spotlight, kThread1);
         spotlight->WipeSpotlightData(done);
         // The destructor has to do what a stop does: drop the waiting update, then run the wipe
         // and its completion.
         spotlight_.reset();
       },
       {kWipe}},
      {"run before the stop: not run again",
       [this](DruxSpotlight* spotlight, std::function<void()> done) {
         spotlight->WipeSpotlightData(done);
         // The wipe's completion queues an update while the queue is still live, and the same
         // RunPending runs it too. That is where "index 1" comes from, and the later stop adds
         // nothing.
         queue_->RunPending();
         spotlight->StopQueues();
       },
       {kWipe, "index 1"}},
      {"asked after the stop",
       [&](DruxSpotlight* spotlight, std::function<void()> done) {
         update(spotlight, kThread1);
         spotlight->StopQueues();
         // There is no queue left to wait for, so the wipe runs within this call and the update
         // dropped by the stop stays dropped.
         spotlight->WipeSpotlightData(done);
       },
       {kWipe}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SetUp();
    int completions = 0;
    // The completion uses this raw pointer because reset() clears spotlight_ before it runs the
    // destructor, so spotlight_.get() would be null when the destroying case calls back.
    DruxSpotlight* spotlight = spotlight_.get();
    test.run(spotlight, [&completions, spotlight, &update] {
      ++completions;
      // As the initial indexing does: its plan has nowhere to go now.
      update(spotlight, kThread2);
    });
    EXPECT_EQ(index_->calls(), test.calls);
    EXPECT_EQ(completions, 1);
    spotlight_.reset();
    // Checked again after destruction, since the destructor also stops the queue and must not
    // repeat a wipe that has already run.
    EXPECT_EQ(index_->calls(), test.calls);
  }
}

TEST_F(DruxSpotlightTest, FailedIndexCallsAreNotRetried) {
  index_->set_fail(true);
  syncer::ChangesData changes;
  AddThread(changes, kThread1, "Title")->set_document_id(kDoc1);
  spotlight_->UpdateSpotlightFromChanges(changes);
  queue_->RunPending();
  // The failed call is recorded once and stores nothing. A retry would show up as a second "index
  // 1".
  EXPECT_THAT(index_->calls(), ElementsAre("index 1"));
  EXPECT_THAT(index_->items(), IsEmpty());
}

TEST(SpotlightActivityTest, DecodesOnlyTwoServerIds) {
  // A valid identifier is 11 + 1 + 11 = 23 characters long. The case with parts of 10 and 12 has
  // the same total, so it shows that each part is measured by itself.
  struct Case {
    const char* identifier;
    std::optional<SpotlightActivityTarget> target;
  };
  const std::vector<Case> cases = {
      {"abcAEuser01/thrAAAAAAA1",
       SpotlightActivityTarget{"abcAEuser01", "thrAAAAAAA1"}},
      {"abcAEuser01/thrAAAAAAA1/x", std::nullopt},
      {"abcAEuser01/thrAAAAAAA", std::nullopt},
      {"abcAEuser0/thrAAAAAAA12", std::nullopt},
      {"abcAEuser01thrAAAAAAA1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.identifier);
    platform::UserActivity activity;
    activity.activity_type = kSpotlightActivityType;
    activity.user_info[kSpotlightActivityIdentifierKey] =
        std::string(test.identifier);
    // The type alone decides this, so it holds even for the malformed identifiers.
    EXPECT_TRUE(IsSpotlightActivity(activity));
    EXPECT_EQ(GetTargetFromSpotlightActivity(activity), test.target);
  }
  platform::UserActivity other;
  other.activity_type = "NSUserActivityTypeBrowsingWeb";
  EXPECT_FALSE(IsSpotlightActivity(other));
  // The decoder does not look at the type; this activity gives no target because it carries no
  // identifier.
  EXPECT_EQ(GetTargetFromSpotlightActivity(other), std::nullopt);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
