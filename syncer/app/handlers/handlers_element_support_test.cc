/*
 * Runs the support handlers through the fixture's call path against a real database, resource
 * files on disk and a scripted API. The file and report tests first store manifests, then
 * initialize the resource store and write files, and only then call the handler, so the answers
 * depend on all three sources agreeing. The feedback tests script the API's answer, call the
 * handler and inspect the request that was recorded. Both failing and succeeding calls are checked
 * for what they leave in the answer, the log or the changes.
 */
#include <string>
#include <vector>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "syncer/app/runtime/element_resource_store.h"
#include "syncer/app/runtime/testing/resource_files.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/storage.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;

class ElementSupportHandlersTest : public testing::HandlersFixture {
 protected:
  // A manifest of resources sequence 1 with scripts a.js (hash h1) and b.js
  // (hash h2).
  static ElementResourceManifest Manifest() {
    ElementResourceManifest manifest;
    manifest.set_resources_sequence(1);
    testing::AddResource(&manifest, "js", "a.js", "h1");
    testing::AddResource(&manifest, "js", "b.js", "h2");
    return manifest;
  }

  // Spells out the on-disk name the tests expect: the configuration id and the content hash joined
  // by a dash, directly in the resources directory. The resource's own name is not part of it, so
  // a.js with hash h1 is the file "<id>-h1".
  std::string FilePath(const std::string& config_id, const std::string& hash) {
    return resources_.path() + "/" + config_id + "-" + hash;
  }

  // Stores Manifest() as a finalized parcel and returns its id. It uses EXPECT_TRUE because
  // gtest's ASSERT macros return without a value and so can't be used in a function that returns a
  // string.
  std::string StoreFinalManifest(int number) {
    const std::string id = ServerId('j', number);
    EXPECT_TRUE(testing::StoreManifest(
        database_.get(),
        testing::ManifestParcel(id, Manifest().SerializeAsString()),
        /*finalize=*/true));
    return id;
  }
};

TEST_F(ElementSupportHandlersTest, ResourceFilePath) {
  const std::string id = StoreFinalManifest(1);
  // Initialized after the manifest is in the database, so the store starts with the configuration
  // already there.
  ASSERT_TRUE(application_->resource_store()->Initialize());
  // a.js is on disk, b.js is not.
  ASSERT_TRUE(testing::WriteFile(FilePath(id, "h1"), "script"));
  // A file a joined path would reach.
  ASSERT_TRUE(testing::WriteFile(resources_.path() + "/a.js", "stray"));

  // The rows other than "found" must fail although a.js with hash h1 is on disk, each for a reason
  // of its own: a file that is absent, a name or version the manifest lacks, or an id, version or
  // path with ".." in it.
  struct Case {
    const char* name;
    std::string id, version, path;
    bool found;
  } cases[] = {
      {"found", id, "1", "a.js", true},
      {"file missing", id, "1", "b.js", false},
      {"unknown resource", id, "1", "c.js", false},
      {"other version", id, "2", "a.js", false},
      {"unknown config", ServerId('j', 2), "1", "a.js", false},
      {"id climbing out", "../" + id, "1", "a.js", false},
      {"id naming the directory", "..", "", "a.js", false},
      {"version climbing out", id, "1/../1", "a.js", false},
      {"version climbing out twice", id, "../..", "a.js", false},
      {"path climbing out", id, "1", "../" + id + "-h1", false},
      {"path climbing far", id, "1", "../../../etc/passwd", false},
  };
  // Some rows would succeed if their parts were joined or normalized as a path. "1/../1" reduces
  // to version 1, which exists, and "../<id>-h1" ends in the name of a file that was written
  // above. Only an exact match of id, version and name may find a file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ph::GetElementResourceFilePath::Request request;
    request.set_element_config_id(c.id);
    request.set_version(c.version);
    request.set_path(c.path);
    std::string answer;
    EXPECT_EQ(CallBytes(ph::GET_ELEMENT_RESOURCE_FILE_PATH,
                        request.SerializeAsString(), &answer),
              c.found);
    if (c.found) {
      ph::GetElementResourceFilePath::Response response;
      ASSERT_TRUE(response.ParseFromString(answer));
      // The answer is the file named by hash, not the stray a.js beside it.
      EXPECT_EQ(response.file_path(), FilePath(id, "h1"));
    } else {
      // A refused call must hand back no bytes at all, not a response with an empty path.
      EXPECT_EQ(answer, "");
    }
  }
}

// Covers four ids in one database: one with nothing stored, one finalized, one pending and one
// with a pending record of another type. They share a setup, which also shows that a report
// doesn't pick up another id's records.
TEST_F(ElementSupportHandlersTest, DebugReport) {
  const std::string final_id = StoreFinalManifest(1);
  // Pending only: a newer manifest not yet finalized.
  const std::string pending_id = ServerId('j', 2);
  ElementResourceManifest pending_manifest = Manifest();
  // Sequence 2 sets this manifest apart from the final one, which has 1, so the report shows which
  // was decoded.
  pending_manifest.set_resources_sequence(2);
  ASSERT_TRUE(testing::StoreManifest(
      database_.get(),
      testing::ManifestParcel(pending_id,
                              pending_manifest.SerializeAsString()),
      /*finalize=*/false));
  // A pending record of another kind under a configuration's id.
  const std::string other_kind_id = ServerId('j', 3);
  Parcel thumbnail;
  thumbnail.set_type(Parcel::THUMBNAIL);
  thumbnail.set_key(other_kind_id);
  thumbnail.set_version("7");
  thumbnail.set_data(Manifest().SerializeAsString());
  // Put straight under the pending key for its type. The data is a valid manifest although the
  // type is THUMBNAIL, so a successful parse can be told from an ignored record.
  ASSERT_TRUE(database_->db()
                  ->Put(db::WriteOptions(),
                        ParcelPendingKey(Parcel::THUMBNAIL, other_kind_id),
                        thumbnail.SerializeAsString())
                  .ok());
  ASSERT_TRUE(application_->resource_store()->Initialize());
  ASSERT_TRUE(testing::WriteFile(FilePath(final_id, "h1"), "script"));

  // Expects success for each id, including those with nothing stored, and returns the response for
  // the caller to check.
  auto report = [&](const std::string& id) {
    ph::DebugElementConfig::Request request;
    request.set_element_config_id(id);
    ph::DebugElementConfig::Response response;
    EXPECT_TRUE(Call(ph::DEBUG_ELEMENT_CONFIG, request, &response));
    return response;
  };

  // Neither parcel nor hashes: only an empty final parcel.
  {
    const ph::DebugElementConfig::Response response =
        report(ServerId('j', 9));
    EXPECT_TRUE(response.has_final_parcel());
    EXPECT_EQ(response.final_parcel().ByteSizeLong(), 0u);
    ph::DebugElementConfig::Response only_final_parcel;
    only_final_parcel.mutable_final_parcel();
    // Comparing the serialized bytes with a response that holds just an empty final parcel proves
    // that no other field was set, without naming them one by one.
    EXPECT_EQ(response.SerializeAsString(),
              only_final_parcel.SerializeAsString());
  }
  // The final manifest decoded, its bytes left out, and its files, one of
  // them missing on disk.
  {
    const ph::DebugElementConfig::Response response = report(final_id);
    EXPECT_EQ(response.final_parcel().key(), final_id);
    EXPECT_EQ(response.final_parcel().version(), "1");
    EXPECT_FALSE(response.final_parcel().has_data());
    EXPECT_EQ(response.final_manifest().SerializeAsString(),
              Manifest().SerializeAsString());
    EXPECT_FALSE(response.has_pending_parcel());
    ASSERT_EQ(response.resource_hashes_size(), 2);
    // The key joins the resources sequence and the resource name with a colon: sequence 1 and a.js
    // give "1:a.js". The entries are expected in key order.
    EXPECT_EQ(response.resource_hashes(0).key(), "1:a.js");
    EXPECT_EQ(response.resource_hashes(0).hash(), "h1");
    EXPECT_TRUE(response.resource_hashes(0).file_exists());
    EXPECT_EQ(response.resource_hashes(1).key(), "1:b.js");
    EXPECT_EQ(response.resource_hashes(1).hash(), "h2");
    // The setup wrote a file for h1 alone, so b.js is listed with its hash but without a file.
    EXPECT_FALSE(response.resource_hashes(1).file_exists());
  }
  // A pending manifest.
  {
    const ph::DebugElementConfig::Response response = report(pending_id);
    // With no final parcel the field is empty, while the pending fields are filled on their own.
    EXPECT_EQ(response.final_parcel().ByteSizeLong(), 0u);
    EXPECT_EQ(response.pending_parcel().key(), pending_id);
    EXPECT_FALSE(response.pending_parcel().has_data());
    EXPECT_EQ(response.pending_manifest().resources_sequence(), 2);
  }
  // A pending parcel of another kind under the id is reported as well.
  {
    const ph::DebugElementConfig::Response response = report(other_kind_id);
    EXPECT_EQ(response.pending_parcel().type(), Parcel::THUMBNAIL);
    EXPECT_EQ(response.pending_parcel().version(), "7");
    EXPECT_FALSE(response.pending_parcel().has_data());
    // Version "7" comes from the parcel and sequence 1 from the manifest inside its data, so both
    // halves of the report were read from the thumbnail record.
    EXPECT_EQ(response.pending_manifest().resources_sequence(), 1);
  }
  // Checked after the four reports: asking for them must produce no changes.
  EXPECT_EQ(changes_.payload().ByteSizeLong(), 0u);
}

TEST_F(ElementSupportHandlersTest, FeedbackSendsEveryField) {
  struct Case {
    const char* name;
    bool with_contact_email;
    int fail_status;  // 0: the server answers
  } cases[] = {
      {"with contact", true, 0},
      {"without contact", false, 0},
      {"server fails", true, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets earlier requests, so the count of one below belongs to this case alone.
    api_.Reset();
    if (c.fail_status != 0) {
      api_.Fail("element-leave-feedback", c.fail_status);
    } else {
      api_.Answer("element-leave-feedback", proto::api::SyncerResponse());
    }
    ph::ElementLeaveFeedback::Request request;
    request.set_element_config_id(ServerId('j', 1));
    request.set_feedback("Works well");
    if (c.with_contact_email) request.set_contact_email("a@drux.test");
    request.set_version_number(4);
    std::string answer;
    // True is expected for the 500 as well, since a failed send shows in the log and not in the
    // result.
    EXPECT_TRUE(CallBytes(ph::ELEMENT_LEAVE_FEEDBACK,
                          request.SerializeAsString(), &answer));
    EXPECT_EQ(answer, "");
    const std::vector<proto::api::ElementLeaveFeedbackRequest> sent =
        api_.Requests<proto::api::ElementLeaveFeedbackRequest>(
            "element-leave-feedback");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].element_config_id(), ServerId('j', 1));
    EXPECT_EQ(sent[0].feedback(), "Works well");
    // Presence and value are checked apart: without a contact the field must still be sent,
    // holding an empty string.
    EXPECT_TRUE(sent[0].has_contact_email());
    EXPECT_EQ(sent[0].contact_email(),
              c.with_contact_email ? "a@drux.test" : "");
    EXPECT_EQ(sent[0].version_number(), 4);
    // The failing case is last in the table for a reason: the loop resets api_ but not log_, so
    // its error line could still be found by a case that follows.
    EXPECT_EQ(log_->Contains(LogLevel::ERROR, "Could not send feedback"),
              c.fail_status != 0);
  }
}

// Sends a request with no field set at all. The value checks of the table above can't tell an
// unset field from an empty one, so this looks at presence alone.
TEST_F(ElementSupportHandlersTest, EmptyFeedbackRequestStillSendsEveryField) {
  api_.Answer("element-leave-feedback", proto::api::SyncerResponse());
  ASSERT_TRUE(Call(ph::ELEMENT_LEAVE_FEEDBACK,
                   ph::ElementLeaveFeedback::Request(), nullptr));
  const auto sent = api_.Requests<proto::api::ElementLeaveFeedbackRequest>(
      "element-leave-feedback");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].has_element_config_id());
  EXPECT_TRUE(sent[0].has_feedback());
  EXPECT_TRUE(sent[0].has_contact_email());
  EXPECT_TRUE(sent[0].has_version_number());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
