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

namespace ph = proto::handlers;
namespace api = proto::api;

// The request the handler sent, read as `ServerRequest` without the device
// description the transport adds, re-encoded so that presence shows.
template <typename ServerRequest>
std::function<std::string(const testing::FakeApi&, const std::string&)>
Sent() {
  return [](const testing::FakeApi& api, const std::string& path) {
    std::vector<ServerRequest> sent = api.Requests<ServerRequest>(path);
    if (sent.size() != 1) return std::string("<" + std::to_string(sent.size()) +
                                             " requests>");
    sent[0].clear_device_version();
    return sent[0].SerializePartialAsString();
  };
}

// A cell section whose content-layout section lacks its required id.
Section SectionMissingItsRequiredField(const std::string& id) {
  Section section;
  section.set_id(id);
  section.mutable_content()
      ->mutable_layout_grid()
      ->add_layers()
      ->add_sections();  // no section_id
  return section;
}

class VersionHandlersTest : public testing::HandlersFixture {};

TEST_F(VersionHandlersTest, RequestsAnswersAndMerges) {
  const std::string kThread = ServerId('A', 1);
  const std::string kDocument = ServerId('B', 2);
  const std::string kMessage = ServerId('D', 3);
  const std::string kAbsentMessage = ServerId('D', 4);
  Thread thread = MakeThread(kThread, "t");
  thread.set_secret_path("s3cret");
  Message message = MakeMessage(kMessage, kThread, "saved a version");
  Seed({&thread, &message});

  // Server answers. Restores bring a thread back, to see the merge.
  api::SyncerResponse restored;
  const std::string kRestored = ServerId('A', 10);
  Type::AddCopyToPayload(restored.mutable_payloads(),
                         MakeThread(kRestored, "restored"));
  api::SyncerResponse refused = restored;
  refused.mutable_error()->set_message("no");

  api::LoadDocumentVersionResponse version;
  version.mutable_document_data()->add_sections()->set_id(ServerId('C', 5));
  *version.add_cell_sections() = SectionMissingItsRequiredField("s:cell1");
  api::LoadDocumentVersionResponse version_without_data;
  api::LoadDocumentVersionResponse version_refused = version;
  version_refused.set_error_message("too old");

  api::LoadDocumentVersionHistoryResponse history;
  history.set_oldest_created_usec(100);
  history.add_versions()->set_version("v2");
  history.add_versions()->set_version("v1");
  api::RefetchFormulaImportsResponse refetched;

  // Handler requests.
  ph::RestoreDocumentVersion::Request restore;
  restore.set_message_id(kMessage);
  restore.set_secret_path("ignored");
  ph::RestoreDocumentVersion::Request restore_absent;
  restore_absent.set_message_id(kAbsentMessage);
  ph::RestoreDocumentVersionFromHash::Request from_hash;
  from_hash.set_document_id(kDocument);
  from_hash.set_version("abc123");
  ph::LoadDocumentVersion::Request load;
  load.set_thread_id(kThread);
  ph::LoadDocumentVersionHistory::Request list;
  list.set_document_id(kDocument);
  list.set_oldest_created_usec(50);
  ph::RefetchFormulaImports::Request refetch;
  refetch.set_import_range_id("range");

  // Expected server requests: every field present.
  api::RestoreVersionRequest restore_sent;
  restore_sent.set_message_id(kMessage);
  restore_sent.set_revert_to_previous(true);
  restore_sent.set_secret_path("s3cret");
  api::RestoreVersionRequest restore_absent_sent;
  restore_absent_sent.set_message_id(kAbsentMessage);
  restore_absent_sent.set_revert_to_previous(true);
  api::RestoreVersionRequest restore_empty_sent;
  restore_empty_sent.set_message_id("");
  restore_empty_sent.set_revert_to_previous(true);
  api::RestoreVersionFromHashRequest from_hash_sent;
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
  ph::LoadDocumentVersion::Response loaded_without_data;
  loaded_without_data.mutable_document_data();  // present, empty
  ph::LoadDocumentVersion::Response load_refused;
  load_refused.set_error_message("too old");
  ph::LoadDocumentVersionHistory::Response listed;
  listed.set_oldest_created_usec(100);  // newest 0: left absent
  *listed.mutable_versions() = history.versions();

  struct Case {
    const char* name;
    ph::Handler handler;
    const google::protobuf::MessageLite* request;
    std::string path;
    std::function<std::string(const testing::FakeApi&, const std::string&)>
        sent;
    std::string expected_sent;
    const google::protobuf::MessageLite* answer;  // null: the call fails
    const char* min_updated_usec;
    bool result;
    std::string expected_response;
    bool merged;
  } cases[] = {
      {"restore", ph::RESTORE_DOCUMENT_VERSION, &restore, "restore-version",
       Sent<api::RestoreVersionRequest>(), restore_sent.SerializeAsString(),
       &restored, "", true, "", true},
      {"restore of a message not stored, with the cursor",
       ph::RESTORE_DOCUMENT_VERSION, &restore_absent, "restore-version",
       Sent<api::RestoreVersionRequest>(),
       [&] {
         api::RestoreVersionRequest r = restore_absent_sent;
         r.set_min_updated_usec(1234);
         return r.SerializeAsString();
       }(),
       &restored, "1234", true, "", true},
      {"restore of nothing", ph::RESTORE_DOCUMENT_VERSION,
       &ph::RestoreDocumentVersion::Request::default_instance(),
       "restore-version", Sent<api::RestoreVersionRequest>(),
       restore_empty_sent.SerializeAsString(), &restored, "", true, "", true},
      {"restore refused", ph::RESTORE_DOCUMENT_VERSION, &restore,
       "restore-version", Sent<api::RestoreVersionRequest>(),
       restore_sent.SerializeAsString(), &refused, "", false, "", false},
      {"restore fails", ph::RESTORE_DOCUMENT_VERSION, &restore,
       "restore-version", Sent<api::RestoreVersionRequest>(),
       restore_sent.SerializeAsString(), nullptr, "", false, "", false},
      {"restore from hash", ph::RESTORE_DOCUMENT_VERSION_FROM_HASH, &from_hash,
       "restore-version-from-hash", Sent<api::RestoreVersionFromHashRequest>(),
       from_hash_sent.SerializeAsString(), &restored, "", true, "", true},
      {"restore from hash refused", ph::RESTORE_DOCUMENT_VERSION_FROM_HASH,
       &from_hash, "restore-version-from-hash",
       Sent<api::RestoreVersionFromHashRequest>(),
       from_hash_sent.SerializeAsString(), &refused, "", false, "", false},
      {"restore from hash fails", ph::RESTORE_DOCUMENT_VERSION_FROM_HASH,
       &from_hash, "restore-version-from-hash",
       Sent<api::RestoreVersionFromHashRequest>(),
       from_hash_sent.SerializeAsString(), nullptr, "", false, "", false},
      {"load with a section lacking its required id",
       ph::LOAD_DOCUMENT_VERSION, &load, "load-document-version",
       Sent<api::LoadDocumentVersionRequest>(), load_sent.SerializeAsString(),
       &version, "", true, loaded.SerializePartialAsString(), false},
      {"load without data", ph::LOAD_DOCUMENT_VERSION, &load,
       "load-document-version", Sent<api::LoadDocumentVersionRequest>(),
       load_sent.SerializeAsString(), &version_without_data, "", true,
       loaded_without_data.SerializeAsString(), false},
      {"load refused", ph::LOAD_DOCUMENT_VERSION, &load,
       "load-document-version", Sent<api::LoadDocumentVersionRequest>(),
       load_sent.SerializeAsString(), &version_refused, "", true,
       load_refused.SerializeAsString(), false},
      {"load fails", ph::LOAD_DOCUMENT_VERSION, &load, "load-document-version",
       Sent<api::LoadDocumentVersionRequest>(), load_sent.SerializeAsString(),
       nullptr, "", false, "", false},
      {"history", ph::LOAD_DOCUMENT_VERSION_HISTORY, &list,
       "load-document-version-history",
       Sent<api::LoadDocumentVersionHistoryRequest>(),
       list_sent.SerializeAsString(), &history, "", true,
       listed.SerializeAsString(), false},
      {"history fails", ph::LOAD_DOCUMENT_VERSION_HISTORY, &list,
       "load-document-version-history",
       Sent<api::LoadDocumentVersionHistoryRequest>(),
       list_sent.SerializeAsString(), nullptr, "", false, "", false},
      {"refetch", ph::REFETCH_FORMULA_IMPORTS, &refetch,
       "refetch-formula-imports", Sent<api::RefetchFormulaImportsRequest>(),
       refetch_sent.SerializeAsString(), &refetched, "", true, "", false},
      {"refetch fails", ph::REFETCH_FORMULA_IMPORTS, &refetch,
       "refetch-formula-imports", Sent<api::RefetchFormulaImportsRequest>(),
       refetch_sent.SerializeAsString(), nullptr, "", false, "", false},
  };
  int64_t sequence = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.Reset();
    // A newer copy each time, so that every merge shows in the change set.
    restored.mutable_payloads()->mutable_threads(0)->set_sequence(++sequence);
    changes_ = Changes(Changes::Source::CLIENT, &clock_);
    ASSERT_TRUE(database_->preferences()->Set("min_updated_usec",
                                              c.min_updated_usec));
    if (c.answer != nullptr) {
      api_.Answer(c.path, *c.answer);
    } else {
      api_.Fail(c.path, 500);
    }

    std::string response;
    EXPECT_EQ(CallBytes(c.handler, c.request->SerializeAsString(), &response),
              c.result);
    EXPECT_EQ(response, c.expected_response);
    EXPECT_EQ(c.sent(api_, c.path), c.expected_sent);
    EXPECT_EQ(changes_.payload().threads_size(), c.merged ? 1 : 0);
  }
}

}  // namespace
}  // namespace syncer
