/*
 * Runs the document and workgroup update handlers against seeded records, then reloads those
 * records to check what was stored. The document cases are rows of a table, each with a request
 * builder, the expected dirty numbers and a check of its own. Besides field values, the tests
 * watch the shared change payload, which shows the records each call reported. Seeding has to come
 * before the call, and payload counts are taken between the two. Refused calls are covered for
 * missing records and for ids of another type.
 */
#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "teams_common.pb.h"
#include "threads_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
using testing::Dirty;

proto::threads::ImportRangeMetadata Range(const std::string& id,
                                          const std::string& url) {
  proto::threads::ImportRangeMetadata range;
  range.set_id(id);
  range.set_url(url);
  return range;
}

class DocumentSettingsTest : public testing::HandlersFixture {
 protected:
  // Each row gets its own document and thread: a written record is dirty and
  // a later seed would not replace it.
  void SeedDocument(int n, std::string* document_id, std::string* thread_id) {
    *thread_id = ServerId('A', n);
    *document_id = ServerId('B', n);
    // The thread and the document point at each other, since the handler finds the thread through
    // the document's thread id. Both titles start as "old" so that a change is visible.
    Thread thread = MakeThread(*thread_id, "old");
    thread.set_document_id(*document_id);
    Document document = MakeDocument(*document_id, *thread_id);
    document.set_title("old");
    // Three ranges are the fewest that tell a swap of first and last from a rotation: r3, r2, r1
    // against r3, r1, r2.
    for (const char* id : {"r1", "r2", "r3"}) {
      *document.add_import_range_metadatas() = Range(id, std::string("u-") + id);
    }
    Seed({&thread, &document});
  }
};

TEST_F(DocumentSettingsTest, UpdateDocument) {
  struct Case {
    const char* name;
    std::function<void(ph::UpdateDocument::Request*)> request;
    // Compared as an exact list, so the order of the numbers counts as well as their presence.
    std::vector<int> dirty;
    // Whether the call should report the thread as well as the document.
    bool thread_written;
    std::function<void(const Document&, const Thread&)> check;
  };
  const Case kCases[] = {
      {"only the id writes the document unchanged", [](auto*) {}, {}, false,
       [](const Document& d, const Thread&) { EXPECT_EQ(d.title(), "old"); }},
      {"title goes to the document and the thread's inbox copy",
       [](auto* r) { r->set_title("new"); }, {7}, true,
       [](const Document& d, const Thread& t) {
         EXPECT_EQ(d.title(), "new");
         EXPECT_EQ(t.inbox_record().effective_title(), "new");
         // The inbox copy changes without a dirty mark on the thread; only the document's title is
         // marked.
         EXPECT_TRUE(t.dirty().empty());
       }},
      {"mini-app mode before title, both copied",
       [](auto* r) {
         // The title is set first here, yet the expected list is 20, then 7: the handler's order
         // decides, not the order in which the request was filled.
         r->set_title("t");
         r->mutable_miniapp_mode()->set_type(proto::threads::MiniAppMode::SPREADSHEET);
       },
       {20, 7}, true,
       [](const Document&, const Thread& t) {
         EXPECT_EQ(t.inbox_record().miniapp_mode_type(),
                   proto::threads::MiniAppMode::SPREADSHEET);
       }},
      {"country code equal to the unset default appends nothing",
       [](auto* r) { r->set_country_code("us"); }, {}, false,
       [](const Document& d, const Thread&) {
         // Checks presence rather than value, because the getter would return "us" whether or not
         // the field had been stored.
         EXPECT_FALSE(d.has_country_code());
       }},
      {"a new country code", [](auto* r) { r->set_country_code("fr"); }, {30},
       false,
       [](const Document& d, const Thread&) { EXPECT_EQ(d.country_code(), "fr"); }},
      {"import range of the third place is merged and moved first",
       [](auto* r) { r->mutable_import_range_metadata()->set_id("r3"); }, {27},
       false,
       [](const Document& d, const Thread&) {
         // Asserted, not expected, because the indexed reads below need all three entries.
         ASSERT_EQ(d.import_range_metadatas_size(), 3);
         EXPECT_EQ(d.import_range_metadatas(0).id(), "r3");
         // The request carried only the id, so the url still being there proves a merge and not a
         // replacement.
         EXPECT_EQ(d.import_range_metadatas(0).url(), "u-r3");
         EXPECT_EQ(d.import_range_metadatas(1).id(), "r2");
         EXPECT_EQ(d.import_range_metadatas(2).id(), "r1");
       }},
      {"import range of an unknown id changes nothing",
       [](auto* r) { *r->mutable_import_range_metadata() = Range("r9", "x"); },
       {}, false,
       [](const Document& d, const Thread&) {
         // An insert of r9 would make this four.
         EXPECT_EQ(d.import_range_metadatas_size(), 3);
       }},
      {"template mode is not a document setting",
       [](auto* r) { r->set_template_mode(proto::threads::TemplateMode(1)); },
       {}, false, [](const Document&, const Thread&) {}},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string document_id, thread_id;
    // The counter is raised before use, so the first row seeds number 1 and no two rows share
    // records.
    SeedDocument(++n, &document_id, &thread_id);
    // The payload accumulates over the rows, so each row compares the growth since this point, not
    // the totals. Reading the counts after seeding keeps the seed out of the difference.
    const int documents_before = changes_.payload().documents_size();
    const int threads_before = changes_.payload().threads_size();
    ph::UpdateDocument::Request request;
    request.set_document_id(document_id);
    c.request(&request);
    ASSERT_TRUE(Call(ph::UPDATE_DOCUMENT, request, nullptr));
    Document document;
    Thread thread;
    ASSERT_TRUE(Load(document_id, &document));
    ASSERT_TRUE(Load(thread_id, &thread));
    EXPECT_EQ(Dirty(document), c.dirty);
    // One document is reported in every row, even those whose dirty list is empty.
    EXPECT_EQ(changes_.payload().documents_size() - documents_before, 1);
    EXPECT_EQ(changes_.payload().threads_size() - threads_before,
              c.thread_written ? 1 : 0);
    c.check(document, thread);
  }
}

TEST_F(DocumentSettingsTest, UnknownDocumentsThreadsAndIdsOfOtherTypes) {
  std::string document_id, thread_id;
  SeedDocument(1, &document_id, &thread_id);
  // This document is stored, but its thread is not, so the first read succeeds and the second
  // fails.
  Document orphan = MakeDocument(ServerId('B', 2), ServerId('A', 2));
  Seed({&orphan});

  // In order: an id with no record, a document without its thread, a stored id of another type,
  // and an empty id.
  for (const std::string& id :
       {ServerId('B', 3), orphan.id(), thread_id, std::string()}) {
    SCOPED_TRACE(id);
    ph::UpdateDocument::Request request;
    request.set_document_id(id);
    request.set_title("x");
    EXPECT_FALSE(Call(ph::UPDATE_DOCUMENT, request, nullptr));
  }
  // Checked once after the loop: none of the four refused calls may have reported a document.
  EXPECT_EQ(changes_.payload().documents_size(), 0);
  Thread thread;
  ASSERT_TRUE(Load(thread_id, &thread));
  EXPECT_EQ(thread.title(), "old");
}

TEST_F(DocumentSettingsTest, UpdateWorkgroup) {
  // A fixed time lets the link's update stamp be compared exactly below.
  clock_.SetMicros(1234567);
  Workgroup workgroup;
  workgroup.set_id(ServerId('R', 1));
  workgroup.set_sequence(1);
  workgroup.set_name("team");
  Seed({&workgroup});

  ph::UpdateWorkgroup::Request request;
  request.set_workgroup_id(workgroup.id());
  request.set_name("");
  request.set_description("d");
  // Sent as an explicit false, which must count as present and not as missing.
  request.set_invite_link_enabled(false);
  ASSERT_TRUE(Call(ph::UPDATE_WORKGROUP, request, nullptr));

  Workgroup stored;
  ASSERT_TRUE(Load(workgroup.id(), &stored));
  EXPECT_FALSE(stored.has_name());
  EXPECT_EQ(stored.description(), "d");
  EXPECT_FALSE(stored.invite_link().enabled());
  // The value check above would also pass on a link that was never written; presence shows that
  // false was stored.
  EXPECT_TRUE(stored.invite_link().has_enabled());
  EXPECT_EQ(stored.invite_link().updated_by(), kUserId);
  EXPECT_EQ(stored.invite_link().updated_usec(), 1234567);
  // Name, description and invite link in the order the handler applies them. The cleared name is
  // listed too, and the color and icon, absent from the request, are not.
  EXPECT_EQ(Dirty(stored), (std::vector<int>{6, 25, 43}));

  // A folder's id never reads as a workgroup.
  request.set_workgroup_id(ServerId('O', 1));
  Folder folder = MakeFolder(request.workgroup_id(), "f");
  // The folder is really stored under this id, so the refusal comes from the type of the id and
  // not from a missing record.
  Seed({&folder});
  EXPECT_FALSE(Call(ph::UPDATE_WORKGROUP, request, nullptr));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
