// Wire behaviour the engine depends on: closed enums keep undeclared values as
// unknown data, declared defaults, packed/unpacked parsing, partial parses of
// messages whose required fields peers leave unset, and the bridge envelopes'
// rule that operation N travels in field N.

#include <string>

#include <gtest/gtest.h>

#include "bridge.pb.h"
#include "handlers.pb.h"
#include "section.pb.h"
#include "syncer.pb.h"
#include "threads_common.pb.h"

namespace {
namespace DRUX_UNITY_ID {

std::string Varint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}
std::string Tag(int field, int wire_type) { return Varint((uint64_t{1} * field << 3) | wire_type); }
std::string VarintField(int field, uint64_t v) { return Tag(field, 0) + Varint(v); }
std::string BytesField(int field, const std::string& v) {
  return Tag(field, 2) + Varint(v.size()) + v;
}

TEST(WireTest, UndeclaredEnumValueSurvivesRoundTrip) {
  // syncer.Source.Type has no value 15.
  syncer::Thread thread;
  const std::string wire = BytesField(1, "A1") + VarintField(300, 15);
  ASSERT_TRUE(thread.ParsePartialFromString(wire));
  EXPECT_FALSE(thread.has_source());
  EXPECT_EQ(thread.source(), syncer::Source::UNKNOWN);
  std::string out;
  ASSERT_TRUE(thread.SerializePartialToString(&out));
  syncer::Thread again;
  ASSERT_TRUE(again.ParsePartialFromString(out));
  EXPECT_EQ(again.unknown_fields().field_count(), 1);
  EXPECT_EQ(again.unknown_fields().field(0).number(), 300);
  EXPECT_EQ(again.unknown_fields().field(0).varint(), 15u);

  // The same in a lite message: the handler number in a handler call.
  proto::handlers::Star::Request star;
  (void)star;
  syncer::CallHandler::Request call;
  ASSERT_TRUE(call.ParsePartialFromString(VarintField(1, 4)));
  EXPECT_FALSE(call.has_handler());
  EXPECT_EQ(call.SerializePartialAsString(), VarintField(1, 4));
}

TEST(WireTest, DeclaredDefaultsReadBack) {
  syncer::Section section;
  EXPECT_EQ(section.type(), proto::section::Section::TEXT_TYPE);
  proto::handlers::ToggleMessageLike::Request like;
  EXPECT_EQ(like.emoji_name(), "thumbsup");
  proto::handlers::UpdateThreadMembers::Request members;
  EXPECT_EQ(members.add_contact_access_level(), proto::access::ThreadAccess::OWN);
  proto::threads::ThreadEnum_Class cls = proto::threads::ThreadEnum_Class_Class_MIN;
  EXPECT_EQ(static_cast<int>(cls), -10);
}

TEST(WireTest, PackedAndUnpackedDirtyBothParse) {
  const std::string packed = BytesField(4, Varint(6) + Varint(7) + Varint(300));
  const std::string unpacked = VarintField(4, 6) + VarintField(4, 7) + VarintField(4, 300);
  for (const std::string& wire : {packed, unpacked}) {
    syncer::Message message;
    ASSERT_TRUE(message.ParsePartialFromString(wire));
    ASSERT_EQ(message.dirty_size(), 3);
    EXPECT_EQ(message.dirty(2), 300);
    EXPECT_EQ(message.SerializePartialAsString(), packed);
  }
}

TEST(WireTest, SectionWithoutRequiredFieldNeedsPartialParse) {
  proto::section::Section::ContentLayoutGrid::Layer::LayerSection layer_section;
  EXPECT_FALSE(layer_section.IsInitialized());
  syncer::Section section;
  section.mutable_content()->mutable_layout_grid()->add_layers()->add_sections();
  syncer::Payload payload;
  *payload.add_sections() = section;
  std::string wire;
  ASSERT_TRUE(payload.SerializePartialToString(&wire));

  syncer::Payload checked;
  EXPECT_FALSE(checked.ParseFromString(wire));
  syncer::Payload partial;
  ASSERT_TRUE(partial.ParsePartialFromString(wire));
  EXPECT_EQ(partial.sections_size(), 1);
}

// Every field of an envelope other than its op (and the request id of FromJs)
// is the payload of the operation with the same number.
template <typename Envelope>
void ExpectPayloadFieldsAreOps(bool (*is_op)(int), int first_payload) {
  int payloads = 0;
  for (int n = first_payload; n < 400; ++n) {
    Envelope envelope;
    ASSERT_TRUE(envelope.ParsePartialFromString(BytesField(n, "")));
    if (envelope.unknown_fields().empty()) {
      ++payloads;
      EXPECT_TRUE(is_op(n)) << "field " << n << " is no operation";
    }
  }
  EXPECT_GT(payloads, 0);
}

TEST(WireTest, EnvelopePayloadFieldNumbersAreOperations) {
  ExpectPayloadFieldsAreOps<proto::bridge::FromJs>(proto::bridge::FromJs_Op_IsValid, 3);
  ExpectPayloadFieldsAreOps<proto::bridge::ToJs>(proto::bridge::ToJs_Op_IsValid, 2);
  ExpectPayloadFieldsAreOps<proto::bridge::FromJsResponse>(proto::bridge::FromJs_Op_IsValid, 2);
  EXPECT_EQ(static_cast<int>(proto::bridge::FromJs::kImportFileFieldNumber),
            static_cast<int>(proto::bridge::FromJs::IMPORT_FILE));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
