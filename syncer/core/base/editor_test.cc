/*
 * Checks the script text built from messages and the position paths of sections. The message tests
 * compare whole calls with base64 worked out from known wire bytes, or decode the literal and
 * parse it back. A fake message that reports an impossible size drives the failure case. The path
 * tests share a fixture that fills a map of sections by id, leaving out parents where a test needs
 * them to be missing.
 */
#include "syncer/core/base/editor.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bridge.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/base64.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

// A message whose size is past what the wire format allows, so that
// serialization fails without building 2 GB of data.
class OversizedMessage : public google::protobuf::MessageLite {
 public:
  std::string GetTypeName() const override { return "test.Oversized"; }
  MessageLite* New(google::protobuf::Arena*) const override {
    return new OversizedMessage;
  }
  void Clear() override {}
  bool IsInitialized() const override { return true; }
  void CheckTypeAndMergeFrom(const MessageLite&) override {}
  // 2147483648, one past INT_MAX. The sum is done in size_t because it would overflow an int.
  size_t ByteSizeLong() const override { return size_t{INT_MAX} + 1; }
  int GetCachedSize() const override { return 0; }
  uint8_t* _InternalSerialize(
      uint8_t* target,
      google::protobuf::io::EpsCopyOutputStream*) const override {
    // ADD_FAILURE marks the test as failed but lets it run on, so the function still has to return
    // a valid pointer.
    ADD_FAILURE() << "serialized an oversized message";
    return target;
  }
};

TEST(EditorTest, OutputBinaryWritesQuotedBase64) {
  std::ostringstream empty;
  // A message with no field set serializes to zero bytes, which leaves only the two quotes.
  EXPECT_TRUE(Editor::OutputBinary(Section(), empty));
  EXPECT_EQ(empty.str(), "\"\"");

  Section section;
  section.set_id("AbcDefGhiJk");
  section.set_position("m");
  section.mutable_parents()->add_ids("PqrStuVwxYz");
  std::ostringstream out;
  // Text already in the stream must survive, since the literal is added after it.
  out << "x=";
  ASSERT_TRUE(Editor::OutputBinary(section, out));
  const std::string text = out.str();
  ASSERT_GE(text.size(), 4u);
  EXPECT_EQ(text.substr(0, 3), "x=\"");
  EXPECT_EQ(text.back(), '"');

  // Drops x=" at the front and the closing quote, 4 characters in all.
  const std::string b64 = text.substr(3, text.size() - 4);
  // Sized for 3 bytes per 4 characters, the most the decoder can write. The resize below cuts off
  // what padding leaves unused.
  std::string bytes(b64.size() / 4 * 3, '\0');
  const int64_t n = modp_b64_decode(bytes.data(), b64.data(), b64.size());
  ASSERT_GE(n, 0);
  bytes.resize(n);
  Section parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  // Protobuf messages have no equality operator, so their serialized bytes are compared instead.
  EXPECT_EQ(parsed.SerializeAsString(), section.SerializeAsString());
}

TEST(EditorTest, OutputBinaryWritesNothingWhenSerializationFails) {
  std::ostringstream out;
  out << "before";
  EXPECT_FALSE(Editor::OutputBinary(OversizedMessage(), out));
  EXPECT_EQ(out.str(), "before");
}

TEST(EditorTest, ToJsCallReplacesOutput) {
  proto::bridge::ToJs message;
  message.set_op(proto::bridge::ToJs::SET_DOCUMENT_TITLE);  // bytes 08 20
  std::string out = "stale";
  ASSERT_TRUE(Editor::GetJavaScriptBinary(message, &out));
  EXPECT_EQ(out, "platform.native.bridge.handleToJsMessageBinary(\"CCA=\")");
}

TEST(EditorTest, ResponseCallCarriesRequestId) {
  proto::bridge::FromJsResponse printed;
  // 9a 06 is the varint 794, that is field 99 with wire type 2; then come length 2 and the
  // submessage 08 01. Five bytes make 8 characters, one of them padding.
  printed.mutable_print_document()->set_success(true);  // 9a 06 02 08 01
  // A required field left unset still goes out: the page reads partially.
  proto::bridge::FromJsResponse dialog;
  // Calling the mutable accessor is enough to make the field present: f2 05 is the tag of field 94
  // and 00 its length. Three bytes need no padding.
  dialog.mutable_run_modal_dialog();  // f2 05 00

  // The ids cover positive, zero and negative values. The default response has no bytes, so its
  // argument is an empty pair of quotes.
  struct {
    int request_id;
    const proto::bridge::FromJsResponse* response;
    const char* expected;
  } const kCases[] = {
      {7, &printed,
       "platform.native.bridge.invokeResponseCallbackBinary(7,\"mgYCCAE=\")"},
      {0, &dialog,
       "platform.native.bridge.invokeResponseCallbackBinary(0,\"8gUA\")"},
      {-12, &proto::bridge::FromJsResponse::default_instance(),
       "platform.native.bridge.invokeResponseCallbackBinary(-12,\"\")"},
  };
  for (const auto& c : kCases) {
    std::string out = "stale";
    ASSERT_TRUE(Editor::GetJavaScriptBinary(c.request_id, *c.response, &out));
    EXPECT_EQ(out, c.expected);
  }
}

// Sections of one document, by id, with their positions and parent ids.
class PositionPathTest : public testing::Test {
 protected:
  // The returned pointer stays valid while the map holds the section; adding the same id again
  // replaces it.
  Section* Add(const std::string& id, const std::string& position,
               const std::vector<std::string>& parents = {}) {
    auto section = std::make_shared<Section>();
    section->set_id(id);
    section->set_position(position);
    for (const std::string& parent : parents) {
      section->mutable_parents()->add_ids(parent);
    }
    loaded_[id] = section;
    return section.get();
  }

  std::string PathOf(const std::string& id) {
    // The map's at() throws for an id that was not added, so a mistyped id cannot pass as an empty
    // path.
    return Editor::GetPositionPath(loaded_.at(id).get(), loaded_);
  }

  std::map<std::string, std::shared_ptr<Section>> loaded_;
};

TEST_F(PositionPathTest, NoSectionHasEmptyPath) {
  EXPECT_EQ(Editor::GetPositionPath(nullptr, loaded_), "");
}

TEST_F(PositionPathTest, TopLevelSectionIsItsPosition) {
  Section* top = Add("S", "s");
  EXPECT_EQ(PathOf("S"), "s");
  // A container id without parent ids is still top level.
  top->mutable_parents()->set_container_id("C");
  EXPECT_EQ(PathOf("S"), "s");
}

TEST_F(PositionPathTest, AllParentsLoaded) {
  Add("P", "p");
  Add("Q", "q");
  Add("R", "r");
  Add("S", "s", {"P", "Q", "R"});
  EXPECT_EQ(PathOf("S"), "p-q-r-s");
}

TEST_F(PositionPathTest, UnloadedParentsAreSkipped) {
  Add("Q", "q");
  Add("R", "r");
  Add("S", "s", {"P", "Q", "R"});  // first parent missing
  Add("T", "t", {"Q", "X", "R"});  // middle parent missing
  // S collects s, r, q and stops because P is not in the map. T skips X and goes on to Q, its
  // first parent.
  EXPECT_EQ(PathOf("S"), "q-r-s");
  EXPECT_EQ(PathOf("T"), "q-r-t");
}

TEST_F(PositionPathTest, FollowsFirstParentUpward) {
  // Row in a table body in a list; the cell also names its column.
  Add("L", "l");
  Add("B", "b", {"L"});
  Add("Col", "c", {"B"});
  Add("Row", "r", {"B"});
  // The walk collects x, then c from the second parent, then r, b and l by way of Row, B and L.
  Add("Cell", "x", {"Row", "Col"});
  // Only the first parent is followed: the column's own parents add nothing.
  EXPECT_EQ(PathOf("Cell"), "l-b-r-c-x");
  EXPECT_EQ(PathOf("Row"), "l-b-r");
}

TEST_F(PositionPathTest, SectionNeedNotBeLoaded) {
  Add("P", "p");
  // This section is neither in the map nor given an id; the walk starts from the pointer and looks
  // up only parents.
  Section edited;
  edited.set_position("e");
  edited.mutable_parents()->add_ids("P");
  EXPECT_EQ(Editor::GetPositionPath(&edited, loaded_), "p-e");
}

TEST_F(PositionPathTest, EmptyPositionsKeepTheirPlace) {
  Add("P", "");
  Add("S", "s", {"P"});
  EXPECT_EQ(PathOf("S"), "-s");
}

TEST_F(PositionPathTest, ParentCycleEnds) {
  Add("A", "a", {"B"});
  Add("B", "b", {"A"});
  Add("S", "s", {"S"});
  // From A the walk collects a and b, then finds that B's parent A was already visited.
  EXPECT_EQ(PathOf("A"), "b-a");
  EXPECT_EQ(PathOf("S"), "s");
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
