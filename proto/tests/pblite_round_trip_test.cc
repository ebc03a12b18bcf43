// Writer -> parser over randomly filled messages of rich types (the resource
// manifest, a section, a thread) gives back the same message, in both boolean
// modes and through small stream blocks. The filler uses reflection, so it
// reaches every field kind, packed lists and nested messages.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>

#include "syncer.pb.h"

namespace {
namespace DRUX_UNITY_ID {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Fills a message in place. Fill picks the fields and SetOrAdd writes them, calling Fill again for
// submessages. Both draw from one seeded generator, so a failing seed can be run again, and adding
// or reordering a draw changes what every seed produces after that point.
class RandomFiller {
 public:
  explicit RandomFiller(uint32_t seed) : random_(seed) {}

  void Fill(Message* message, int depth) {
    const Descriptor* descriptor = message->GetDescriptor();
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const FieldDescriptor* field = descriptor->field(i);
      // The root has depth 0, so TYPE_MESSAGE fields are followed at most three levels down. At
      // depth 3 the other fields are still filled. Without the limit, a type that contains itself
      // could nest very deep.
      if (field->type() == FieldDescriptor::TYPE_MESSAGE && depth >= 3) {
        continue;
      }
      // About one field in three is filled, so the round trip also covers absent fields. Within a
      // oneof, a later pick clears an earlier one.
      if (!Chance(3)) continue;
      const int count = field->is_repeated() ? Uniform(1, 3) : 1;
      for (int k = 0; k < count; ++k) SetOrAdd(message, field, depth);
    }
  }

 private:
  bool Chance(int one_in) { return Uniform(1, one_in) == 1; }
  // Both ends are included, and low must not exceed high.
  int Uniform(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random_);
  }
  // Callers that need 32 bits cast this down and keep the low half, so negative and very large
  // values turn up as well.
  uint64_t Bits() { return random_(); }

  // Int must be an unsigned type of the same size as Float, because the bits are copied across
  // whole. The small values are eighths, which binary floating point holds exactly: a draw of -3
  // gives -0.375.
  template <typename Float, typename Int>
  Float FiniteFloat() {
    for (;;) {
      // Small values often, any finite bit pattern otherwise.
      if (Chance(2)) return static_cast<Float>(Uniform(-1000, 1000)) / 8;
      const Int bits = static_cast<Int>(Bits());
      Float value;
      std::memcpy(&value, &bits, sizeof(value));
      // A NaN never equals itself, so the comparison in RoundTrip would fail on a correct copy.
      // Infinities are redrawn too.
      if (std::isfinite(value)) return value;
    }
  }

  // Valid UTF-8 with every kind of byte the string writer treats apart.
  std::string Text() {
    // Each piece is a complete character or characters, so any sequence of pieces stays valid
    // UTF-8. The NUL piece needs its explicit length, since a plain literal would end before it.
    static constexpr std::string_view kPieces[] = {
        "a", "Z", "0", " ", "\"", "\\", "/", "\x7f", "\x1f", "\n", "\t",
        std::string_view("\0", 1), "\xC3\xA9", "\xE2\x82\xAC",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xF0\x9F\x98\x80", "ab"};
    std::string text;
    // Zero pieces gives an empty string, which is still set on the field and so differs from an
    // absent one.
    const int pieces = Uniform(0, 6);
    for (int i = 0; i < pieces; ++i) {
      text += kPieces[Uniform(0, static_cast<int>(std::size(kPieces)) - 1)];
    }
    return text;
  }

  void SetOrAdd(Message* message, const FieldDescriptor* field, int depth) {
    const Reflection* r = message->GetReflection();
    const bool add = field->is_repeated();
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32: {
        const int32_t v = static_cast<int32_t>(Bits());
        add ? r->AddInt32(message, field, v) : r->SetInt32(message, field, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_INT64: {
        const int64_t v = static_cast<int64_t>(Bits());
        add ? r->AddInt64(message, field, v) : r->SetInt64(message, field, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_UINT32: {
        const uint32_t v = static_cast<uint32_t>(Bits());
        add ? r->AddUInt32(message, field, v) : r->SetUInt32(message, field, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_UINT64: {
        const uint64_t v = Bits();
        add ? r->AddUInt64(message, field, v) : r->SetUInt64(message, field, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_BOOL: {
        const bool v = Chance(2);
        add ? r->AddBool(message, field, v) : r->SetBool(message, field, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_FLOAT: {
        const float v = FiniteFloat<float, uint32_t>();
        add ? r->AddFloat(message, field, v) : r->SetFloat(message, field, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_DOUBLE: {
        const double v = FiniteFloat<double, uint64_t>();
        add ? r->AddDouble(message, field, v) : r->SetDouble(message, field, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_ENUM: {
        const auto* type = field->enum_type();
        // Picks by position among the declared values, so the number is always one the enum knows.
        const auto* v = type->value(Uniform(0, type->value_count() - 1));
        add ? r->AddEnum(message, field, v) : r->SetEnum(message, field, v);
        break;
      }
      // Bytes fields come here too, since they share this C++ type.
      case FieldDescriptor::CPPTYPE_STRING: {
        const std::string v = Text();
        add ? r->AddString(message, field, v) : r->SetString(message, field, v);
        break;
      }
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // The submessage belongs to its parent and stays present even if Fill then picks none of
        // its fields.
        Fill(add ? r->AddMessage(message, field)
                 : r->MutableMessage(message, field),
             depth + 1);
        break;
    }
  }

  std::mt19937_64 random_;
};

// M must be a full-runtime type, because the filler needs descriptors and reflection. A failed
// ASSERT leaves only this function, so the remaining types and seeds still run.
template <typename M>
void RoundTrip(uint32_t seed) {
  SCOPED_TRACE(testing::Message() << M::descriptor()->full_name() << " seed "
                                  << seed);
  M original;
  RandomFiller(seed).Fill(&original, 0);

  std::string text;
  // The partial calls skip the check for required fields, which a random fill may leave unset.
  ASSERT_TRUE(original.SerializePartialToPbLiteString(&text));
  M parsed;
  ASSERT_TRUE(parsed.ParsePartialFromPbLiteString(text)) << text;
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(original,
                                                                 parsed))
      << text;
  // Writing the parsed message again must give the same text, which also catches differences in
  // output that the message comparison does not report.
  std::string again;
  ASSERT_TRUE(parsed.SerializePartialToPbLiteString(&again));
  EXPECT_EQ(again, text);

  // JSON mode, written and read through streams of small blocks.
  std::string json;
  {
    google::protobuf::io::StringOutputStream out(&json);
    ASSERT_TRUE(original.SerializePartialToZeroCopyJsonStream(false, &out));
  }
  // Blocks of five bytes split longer tokens across reads: 12 bytes arrive as 5, 5 and 2. The
  // stream reads json in place, so json must outlive it.
  google::protobuf::io::ArrayInputStream in(json.data(),
                                            static_cast<int>(json.size()), 5);
  M from_json;
  ASSERT_TRUE(from_json.ParsePartialFromZeroCopyJsonStream(false, &in));
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(original,
                                                                 from_json))
      << json;
}

TEST(PbLiteRoundTripTest, RandomMessages) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    RoundTrip<syncer::ElementResourceManifest>(seed);
    RoundTrip<syncer::Section>(seed);
    RoundTrip<syncer::Thread>(seed);
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
