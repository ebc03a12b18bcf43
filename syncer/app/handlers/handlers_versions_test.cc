/*
 * Runs the five version handlers through one table of cases, each against a fake server and a
 * store seeded with one thread and one message. A case names the request, the server's answer or a
 * failure, and what should follow: the bytes sent, the handler's result, its response and whether
 * a merge was broadcast. Requests and responses are compared as serialized bytes, so a field that
 * is present but empty differs from one left out. The cases share one store and run in order, so
 * each iteration first resets the fake server, the change set and the cursor preference.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "syncer/core/store/preferences.h"
#include "syncer/core/store/type.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
namespace api = proto::api;

// The request the handler sent, read as `ServerRequest` without the device
// description the transport adds, re-encoded so that presence shows.
template <typename ServerRequest>
std::function<std::string(const testing::FakeApi&, const std::string&)>
Sent() {
  // The lambda captures nothing, so the returned function can be kept in a case and called after
  // the handler has run.
  return [](const testing::FakeApi& api, const std::string& path) {
    std::vector<ServerRequest> sent = api.Requests<ServerRequest>(path);
    // Any count but one gives a marker such as "<0 requests>" in place of bytes, so a failed
    // comparison shows how many requests were sent.
    if (sent.size() != 1) return std::string("<" + std::to_string(sent.size()) +
                                             " requests>");
    // The expected requests are built without a device version, so leaving it in would make the
    // comparison fail.
    sent[0].clear_device_version();
    return sent[0].SerializePartialAsString();
  };
}

// A cell section whose content-layout section lacks its required id.
Section SectionMissingItsRequiredField(const std::string& id) {
  // The load handler passes this section through to show that an unset required field does not
  // stop the answer. Its expected response is built with the partial serializer, because the
  // ordinary one checks required fields.
  Section section;
  section.set_id(id);
  section.mutable_content()
      ->mutable_layout_grid()
      ->add_layers()
      ->add_sections();  // no section_id
  return section;
}

// Adds nothing to the fixture but the suite's name.
class VersionHandlersTest : public testing::HandlersFixture {};

// The cases hold pointers to the messages built here, so those must live until the loop ends, and
// a change to one reaches every case that points to it.
TEST_F(VersionHandlersTest, RequestsAnswersAndMerges) {
  const std::string kThread = ServerId('A', 1);
  const std::string kDocument = ServerId('B', 2);
  // One message is stored and the other is not, because the restore request is filled from the
  // store and comes out differently for the two.
  const std::string kMessage = ServerId('D', 3);
  const std::string kAbsentMessage = ServerId('D', 4);
  Thread thread = MakeThread(kThread, "t");
  // The restore must send this path. The page's request carries another value, so the bytes show
  // which of the two was used.
  thread.set_secret_path("s3cret");
  Message message = MakeMessage(kMessage, kThread, "saved a version");
  Seed({&thread, &message});

  // Server answers. Restores bring a thread back, to see the merge.
  api::SyncerResponse restored;
  // This id is not among the seeded objects, so it can reach the store only through a merge.
  const std::string kRestored = ServerId('A', 10);
  Type::AddCopyToPayload(restored.mutable_payloads(),
                         MakeThread(kRestored, "restored"));
  // The copy keeps the restored thread beside the error. A handler that merged a refused answer
  // would therefore be caught by the broadcast count.
  api::SyncerResponse refused = restored;
  refused.mutable_error()->set_message("no");

  api::LoadDocumentVersionResponse version;
  version.mutable_document_data()->add_sections()->set_id(ServerId('C', 5));
  *version.add_cell_sections() = SectionMissingItsRequiredField("s:cell1");
  api::LoadDocumentVersionResponse version_without_data;
  // Data and error come together here while the expected response holds the error alone, which
  // checks that the handler stops at the error.
  api::LoadDocumentVersionResponse version_refused = version;
  version_refused.set_error_message("too old");

  api::LoadDocumentVersionHistoryResponse history;
  // Only the oldest time is set, so one case covers both sides of the handler's test for zero: 100
  // is copied and the unset newest time is not.
  history.set_oldest_created_usec(100);
  // Repeated fields serialize in order, so the byte comparison also checks that the versions keep
  // this order.
  history.add_versions()->set_version("v2");
  history.add_versions()->set_version("v1");
  api::RefetchFormulaImportsResponse refetched;

  // Handler requests.
  ph::RestoreDocumentVersion::Request restore;
  restore.set_message_id(kMessage);
  // The restore handler reads only the message id from its request, so this value must not show up
  // in what is sent.
  restore.set_secret_path("ignored");
  ph::RestoreDocumentVersion::Request restore_absent;
  restore_absent.set_message_id(kAbsentMessage);
  ph::RestoreDocumentVersionFromHash::Request from_hash;
  from_hash.set_document_id(kDocument);
  from_hash.set_version("abc123");
  ph::LoadDocumentVersion::Request load;
  // The other fields stay unset on purpose: the expected request below has them present as "" or
  // 0.
  load.set_thread_id(kThread);
  ph::LoadDocumentVersionHistory::Request list;
  list.set_document_id(kDocument);
  list.set_oldest_created_usec(50);
  ph::RefetchFormulaImports::Request refetch;
  refetch.set_import_range_id("range");

  // Expected server requests: every field present.
  api::RestoreVersionRequest restore_sent;
  restore_sent.set_message_id(kMessage);
  // The page has no say in this flag; it is expected on every restore by message, even when the
  // message is not stored.
  restore_sent.set_revert_to_previous(true);
  restore_sent.set_secret_path("s3cret");
  // No secret path is expected here, since the store has no such message to find it by. Setting it
  // to "" would add bytes and break the comparison.
  api::RestoreVersionRequest restore_absent_sent;
  restore_absent_sent.set_message_id(kAbsentMessage);
  restore_absent_sent.set_revert_to_previous(true);
  api::RestoreVersionRequest restore_empty_sent;
  // The page sends no id in this case, yet the server request must carry the field as an empty
  // string.
  restore_empty_sent.set_message_id("");
  restore_empty_sent.set_revert_to_previous(true);
  api::RestoreVersionFromHashRequest from_hash_sent;
  // Setting a field to "" or 0 looks idle but marks it as present and so adds bytes. Without these
  // calls the expected request would not match the one the handler sends.
  from_hash_sent.set_secret_path("");
  from_hash_sent.set_thread_id("");
  from_hash_sent.set_document_id(kDocument);
  from_hash_sent.set_version("abc123");
  from_hash_sent.set_sequence(0);
  api::LoadDocumentVersionRequest load_sent;
  load_sent.set_secret_path("");
  load_sent.set_thread_id(kThread);
  load_sent.set_document_id("");
  load_sent.set_version("");
  load_sent.set_sequence(0);
  api::LoadDocumentVersionHistoryRequest list_sent;
  list_sent.set_thread_id("");
  list_sent.set_document_id(kDocument);
  list_sent.set_secret_path("");
  list_sent.set_newest_created_usec(0);
  list_sent.set_focused_version("");
  // The page's 50 goes out while the answer's 100 comes back, so a mix-up of the two times would
  // show.
  list_sent.set_oldest_created_usec(50);
  api::RefetchFormulaImportsRequest refetch_sent;
  refetch_sent.set_document_id("");
  refetch_sent.set_secret_path("");
  refetch_sent.set_import_range_id("range");
  refetch_sent.set_refresh_now(false);

  // Expected handler responses.
  ph::LoadDocumentVersion::Response loaded;
  *loaded.mutable_document_data() = version.document_data();
  *loaded.mutable_cell_sections() = version.cell_sections();
  // The handler copies the document data without asking whether the answer had any, so an answer
  // without it still yields a present, empty message.
  ph::LoadDocumentVersion::Response loaded_without_data;
  loaded_without_data.mutable_document_data();  // present, empty
  // A load the server refuses with a message counts as a served call: the result is true and the
  // page gets the text. A refused restore returns false instead.
  ph::LoadDocumentVersion::Response load_refused;
  load_refused.set_error_message("too old");
  ph::LoadDocumentVersionHistory::Response listed;
  listed.set_oldest_created_usec(100);  // newest 0: left absent
  *listed.mutable_versions() = history.versions();

  // One handler call with all that should come of it. The fields are filled by name below, in the
  // order they are declared here.
  struct Case {
    const char* name;
    ph::Handler handler;
    const google::protobuf::MessageLite* request;
    // Used twice: to place the fake answer or failure, and to look up the request the handler
    // sent.
    std::string path;
    // Holds a Sent() reader for this case's request type, which lets cases with different server
    // messages share one table.
    std::function<std::string(const testing::FakeApi&, const std::string&)>
        sent;
    std::string expected_sent;
    const google::protobuf::MessageLite* answer;  // null: the call fails
    // The sync cursor as preference text. It is written in every case, so the "1234" of one case
    // does not carry over to the next.
    const char* min_updated_usec;
    bool result;
    // Empty both when the call fails and when the handler leaves its response untouched, as the
    // restores and the refetch do.
    std::string expected_response;
    bool merged;
  } cases[] = {
      {.name = "restore",
       .handler = ph::RESTORE_DOCUMENT_VERSION,
       .request = &restore,
       .path = "restore-version",
       .sent = Sent<api::RestoreVersionRequest>(),
       .expected_sent = restore_sent.SerializeAsString(),
       .answer = &restored,
       .min_updated_usec = "",
       .result = true,
       .expected_response = "",
       .merged = true},
      {.name = "restore of a message not stored, with the cursor",
       .handler = ph::RESTORE_DOCUMENT_VERSION,
       .request = &restore_absent,
       .path = "restore-version",
       .sent = Sent<api::RestoreVersionRequest>(),
       .expected_sent =
           [&] {
             // The cursor stored as the text "1234" should reach the server as the number 1234, on
             // top of the request otherwise expected for this message.
             api::RestoreVersionRequest r = restore_absent_sent;
             r.set_min_updated_usec(1234);
             return r.SerializeAsString();
           }(),
       .answer = &restored,
       .min_updated_usec = "1234",
       .result = true,
       .expected_response = "",
       .merged = true},
      {.name = "restore of nothing",
       .handler = ph::RESTORE_DOCUMENT_VERSION,
       .request = &ph::RestoreDocumentVersion::Request::default_instance(),
       .path = "restore-version",
       .sent = Sent<api::RestoreVersionRequest>(),
       .expected_sent = restore_empty_sent.SerializeAsString(),
       .answer = &restored,
       .min_updated_usec = "",
       .result = true,
       .expected_response = "",
       .merged = true},
      {.name = "restore refused",
       .handler = ph::RESTORE_DOCUMENT_VERSION,
       .request = &restore,
       .path = "restore-version",
       .sent = Sent<api::RestoreVersionRequest>(),
       .expected_sent = restore_sent.SerializeAsString(),
       .answer = &refused,
       .min_updated_usec = "",
       .result = false,
       .expected_response = "",
       .merged = false},
      {.name = "restore fails",
       .handler = ph::RESTORE_DOCUMENT_VERSION,
       .request = &restore,
       .path = "restore-version",
       .sent = Sent<api::RestoreVersionRequest>(),
       .expected_sent = restore_sent.SerializeAsString(),
       .answer = nullptr,
       .min_updated_usec = "",
       .result = false,
       .expected_response = "",
       .merged = false},
      {.name = "restore from hash",
       .handler = ph::RESTORE_DOCUMENT_VERSION_FROM_HASH,
       .request = &from_hash,
       .path = "restore-version-from-hash",
       .sent = Sent<api::RestoreVersionFromHashRequest>(),
       .expected_sent = from_hash_sent.SerializeAsString(),
       .answer = &restored,
       .min_updated_usec = "",
       .result = true,
       .expected_response = "",
       .merged = true},
      {.name = "restore from hash refused",
       .handler = ph::RESTORE_DOCUMENT_VERSION_FROM_HASH,
       .request = &from_hash,
       .path = "restore-version-from-hash",
       .sent = Sent<api::RestoreVersionFromHashRequest>(),
       .expected_sent = from_hash_sent.SerializeAsString(),
       .answer = &refused,
       .min_updated_usec = "",
       .result = false,
       .expected_response = "",
       .merged = false},
      {.name = "restore from hash fails",
       .handler = ph::RESTORE_DOCUMENT_VERSION_FROM_HASH,
       .request = &from_hash,
       .path = "restore-version-from-hash",
       .sent = Sent<api::RestoreVersionFromHashRequest>(),
       .expected_sent = from_hash_sent.SerializeAsString(),
       .answer = nullptr,
       .min_updated_usec = "",
       .result = false,
       .expected_response = "",
       .merged = false},
      {.name = "load with a section lacking its required id",
       .handler = ph::LOAD_DOCUMENT_VERSION,
       .request = &load,
       .path = "load-document-version",
       .sent = Sent<api::LoadDocumentVersionRequest>(),
       .expected_sent = load_sent.SerializeAsString(),
       .answer = &version,
       .min_updated_usec = "",
       .result = true,
       .expected_response = loaded.SerializePartialAsString(),
       .merged = false},
      {.name = "load without data",
       .handler = ph::LOAD_DOCUMENT_VERSION,
       .request = &load,
       .path = "load-document-version",
       .sent = Sent<api::LoadDocumentVersionRequest>(),
       .expected_sent = load_sent.SerializeAsString(),
       .answer = &version_without_data,
       .min_updated_usec = "",
       .result = true,
       .expected_response = loaded_without_data.SerializeAsString(),
       .merged = false},
      {.name = "load refused",
       .handler = ph::LOAD_DOCUMENT_VERSION,
       .request = &load,
       .path = "load-document-version",
       .sent = Sent<api::LoadDocumentVersionRequest>(),
       .expected_sent = load_sent.SerializeAsString(),
       .answer = &version_refused,
       .min_updated_usec = "",
       .result = true,
       .expected_response = load_refused.SerializeAsString(),
       .merged = false},
      {.name = "load fails",
       .handler = ph::LOAD_DOCUMENT_VERSION,
       .request = &load,
       .path = "load-document-version",
       .sent = Sent<api::LoadDocumentVersionRequest>(),
       .expected_sent = load_sent.SerializeAsString(),
       .answer = nullptr,
       .min_updated_usec = "",
       .result = false,
       .expected_response = "",
       .merged = false},
      {.name = "history",
       .handler = ph::LOAD_DOCUMENT_VERSION_HISTORY,
       .request = &list,
       .path = "load-document-version-history",
       .sent = Sent<api::LoadDocumentVersionHistoryRequest>(),
       .expected_sent = list_sent.SerializeAsString(),
       .answer = &history,
       .min_updated_usec = "",
       .result = true,
       .expected_response = listed.SerializeAsString(),
       .merged = false},
      {.name = "history fails",
       .handler = ph::LOAD_DOCUMENT_VERSION_HISTORY,
       .request = &list,
       .path = "load-document-version-history",
       .sent = Sent<api::LoadDocumentVersionHistoryRequest>(),
       .expected_sent = list_sent.SerializeAsString(),
       .answer = nullptr,
       .min_updated_usec = "",
       .result = false,
       .expected_response = "",
       .merged = false},
      {.name = "refetch",
       .handler = ph::REFETCH_FORMULA_IMPORTS,
       .request = &refetch,
       .path = "refetch-formula-imports",
       .sent = Sent<api::RefetchFormulaImportsRequest>(),
       .expected_sent = refetch_sent.SerializeAsString(),
       .answer = &refetched,
       .min_updated_usec = "",
       .result = true,
       .expected_response = "",
       .merged = false},
      {.name = "refetch fails",
       .handler = ph::REFETCH_FORMULA_IMPORTS,
       .request = &refetch,
       .path = "refetch-formula-imports",
       .sent = Sent<api::RefetchFormulaImportsRequest>(),
       .expected_sent = refetch_sent.SerializeAsString(),
       .answer = nullptr,
       .min_updated_usec = "",
       .result = false,
       .expected_response = "",
       .merged = false},
  };
  // Raised before use, so the first case carries sequence 2. It goes up in every case, also in
  // those that merge nothing.
  int64_t sequence = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sent() insists on exactly one request, so those recorded for the previous case must be gone.
    api_.Reset();
    // A newer copy each time, so that every merge changes the store.
    restored.mutable_payloads()->mutable_threads(0)->set_sequence(++sequence);
    changes_ = Changes(Changes::Source::CLIENT, &clock_);
    ASSERT_TRUE(database_->preferences()->Set("min_updated_usec",
                                              c.min_updated_usec));
    // The answer is handed over only after the sequence was raised, so the restored thread carries
    // this case's number. The refused answer is an earlier copy and keeps its own.
    if (c.answer != nullptr) {
      api_.Answer(c.path, *c.answer);
    } else {
      api_.Fail(c.path, 500);
    }

    // Taken before the call, so that only what this case broadcasts is counted below.
    const size_t broadcasts = Broadcasts();
    std::string response;
    // These checks do not stop the test, so one run reports every mismatch of a case and then goes
    // on to the next.
    EXPECT_EQ(CallBytes(c.handler, c.request->SerializeAsString(), &response),
              c.result);
    EXPECT_EQ(response, c.expected_response);
    EXPECT_EQ(c.sent(api_, c.path), c.expected_sent);
    // A merge reaches the windows through the engine, never through the
    // call's own change set.
    EXPECT_EQ(BroadcastIds(broadcasts).size(), c.merged ? 1u : 0u);
    EXPECT_EQ(changes_.payload().threads_size(), 0);
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
