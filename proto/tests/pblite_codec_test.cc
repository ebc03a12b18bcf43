// The array-form codec case by case: the array's shape, values by field type,
// strings, numbers that do not fit, nesting depth, and the resource manifest's
// field and enum checks. Every parse case is also run through the stream
// member with tiny blocks, so that tokens split across blocks are covered.

#include <cmath>
#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "autocomplete.pb.h"
#include "ekm_common.pb.h"
#include "elements_common.pb.h"
#include "formula.pb.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "section.pb.h"
#include "syncer.pb.h"
#include "threads_common.pb.h"
#include "users_common.pb.h"

namespace {
namespace DRUX_UNITY_ID {

using Manifest = syncer::ElementResourceManifest;
using google::protobuf::io::ArrayInputStream;
using google::protobuf::io::ArrayOutputStream;
using google::protobuf::io::StringOutputStream;

// Which messages have the codec: all but those marked omit_message, the
// messages nested in them, and two handler scopes of the lite files.
template <typename M>
constexpr bool kHasCodec = requires(M message, const std::string& text) {
  // The requires-expression only asks whether this call would compile. A message without the
  // member makes the constant false instead of breaking the build, so absence can be asserted as
  // well as presence.
  message.ParsePartialFromPbLiteString(text);
};
static_assert(kHasCodec<Manifest>);
static_assert(kHasCodec<Manifest::BetaInfo>);
static_assert(kHasCodec<proto::handlers::StartThread_Request>);
static_assert(kHasCodec<proto::autocomplete::MatchFeatureVector>);
// Absence is pinned too: for Root and MarkRootIdsSafeToOpen the nested message is checked beside
// its parent, so leaving out a scope must also leave out what is inside it.
static_assert(!kHasCodec<syncer::Root>);
static_assert(!kHasCodec<syncer::Root_Element>);
static_assert(!kHasCodec<proto::id::GroupTombstone>);
static_assert(!kHasCodec<proto::handlers::MarkRootIdsSafeToOpen>);
static_assert(!kHasCodec<proto::handlers::MarkRootIdsSafeToOpen_Request>);
static_assert(!kHasCodec<proto::handlers::SaveDeviceContacts_Response>);

// "[" + `position` nulls + value + "]": the value lands at element `position`.
std::string At(int position, const std::string& value) {
  // Elements are indexed by field number, so At(4, "7") gives "[null,null,null,null,7]" and sets
  // field 4. Calls can be nested: At(3, At(5, "1")) puts 1 at element 5 of the message held in
  // field 3.
  std::string text = "[";
  for (int i = 0; i < position; ++i) text += "null,";
  return text + value + "]";
}

// The fields are recorded whether or not the parse succeeded, because a failed parse keeps what it
// had stored before the error and the cases pin that partial state.
struct Outcome {
  bool ok;
  std::string fields;  // ShortDebugString afterwards.
};

template <typename M>
Outcome ParseString(const std::string& text) {
  M message;
  const bool ok = message.ParsePartialFromPbLiteString(text);
  return {ok, message.ShortDebugString()};
}

// block_size caps how many bytes the stream hands out at a time, so a block can end in the middle
// of a number, an escape or a null. Passing true selects the array form, in which booleans are 1
// and 0, so the outcome can be compared with that of ParseString.
template <typename M>
Outcome ParseStream(const std::string& text, int block_size) {
  M message;
  ArrayInputStream stream(text.data(), static_cast<int>(text.size()),
                          block_size);
  const bool ok = message.ParsePartialFromZeroCopyJsonStream(true, &stream);
  return {ok, message.ShortDebugString()};
}

// The two function pointers hide the message type, which lets one table mix cases for many
// different messages.
struct ParseCase {
  const char* name;
  Outcome (*parse)(const std::string&);
  Outcome (*parse_stream)(const std::string&, int);
  std::string text;
  bool ok;
  std::string fields;
};

// M has to be named at the call because no argument mentions it. When `fields` is left out, the
// message must still be empty after the parse, also in the cases that fail.
template <typename M>
ParseCase Case(const char* name, std::string text, bool ok,
               std::string fields = "") {
  return {name, ParseString<M>, ParseStream<M>, std::move(text), ok,
          std::move(fields)};
}

using proto::elements::Migration;
using proto::formula::Result;
using proto::section::Section_ContentTableRow;
using proto::threads::RTMLElement;
using proto::users::HolisticConfig;

// Fields not compared (too long to spell out).
const char kAnyFields[] = "*";

// The depth counts messages, not brackets. Nested(1) is "[]" and Nested(2) is
// "[null,null,null,null,[[]]]", since each further level adds one message and the list around it.
// Nested(100) therefore has 199 arrays inside one another, yet the table expects it to parse and
// Nested(101) to fail: the limit applies to messages, with the outermost one included.
std::string Nested(int depth) {
  // RTMLElement field 4 is a list of RTMLElement.
  std::string text = "[]";
  for (int i = 1; i < depth; ++i) text = At(4, "[" + text + "]");
  return text;
}

// Several failing cases show how far a parse gets before it stops. "[null,5," fails but keeps 5,
// because the comma completed the number, while "[null,5" stores nothing, as more digits could
// follow. A submessage is created before its elements are read, so a bad enum inside field 3
// leaves an empty "html { }". A trailing comma is accepted in a message's array but refused in a
// list.
TEST(PbLiteParseTest, Cases) {
  const ParseCase kCases[] = {
      // Shape of the array.
      Case<Manifest>("empty", "[]", true),
      Case<Manifest>("null element 0", "[null]", true),
      Case<Manifest>("empty element 1", "[,]", true),
      Case<Migration>("value at element 0", "[5]", false),
      Case<Migration>("whitespace", "[null, 5]", false),
      Case<Migration>("empty element 0", "[,5]", true, "version_number: 5"),
      Case<Migration>("trailing comma", "[null,5,]", true, "version_number: 5"),
      Case<Migration>("object", "{}", false),
      Case<Migration>("cut off", "[null,5,", false, "version_number: 5"),
      Case<Migration>("cut off number", "[null,5", false),
      Case<Migration>("nothing", "", false),
      Case<Migration>("misspelt null", "[nul,5]", false),
      Case<Manifest>("text after the array", At(4, "7") + "garbage{", true,
                     "resources_sequence: 7"),
      // The manifest's fields and enums.
      Case<Manifest>("manifest 11", At(11, "1"), false),
      Case<Manifest>("manifest 15", At(15, "\"x\""), false),
      Case<Manifest>("manifest 21", At(21, "1"), false),
      Case<Manifest>("allow_popups 1", At(12, "1"), true, "allow_popups: true"),
      Case<Manifest>("allow_popups 0", At(12, "0"), true,
                     "allow_popups: false"),
      Case<Manifest>("allow_popups true", At(12, "true"), false),
      Case<Manifest>("allow_popups 2", At(12, "2"), false),
      Case<Manifest>("allow_popups 01", At(12, "01"), false),
      Case<Manifest>("sizing_mode 4", At(10, "4"), false),
      Case<Manifest>("sizing_mode 0", At(10, "0"), false),
      Case<Manifest>("sizing_mode 3", At(10, "3"), true,
                     "sizing_mode: FILL_CONTAINER"),
      Case<Manifest>("resources_sequence quoted", At(4, "\"5\""), false),
      Case<Manifest>("resource type 5", At(3, "[null,null,5]"), false,
                     "html { }"),
      Case<Manifest>("resource type 0", At(3, "[null,null,0]"), false,
                     "html { }"),
      Case<Manifest>("resource type 4", At(3, "[null,null,4]"), true,
                     "html { type: SVG }"),
      Case<Manifest>("resource element 5", At(3, At(5, "1")), false,
                     "html { }"),
      Case<Manifest>("resource element 6", At(3, At(6, "9")), true,
                     "html { updated_usec: 9 }"),
      Case<Manifest>("migration element 3", At(19, "[[null,1,[],7]]"), false,
                     "migrations { version_number: 1 js_file { } }"),
      Case<Manifest>("csp sources", At(17, At(8, "[\"a\",\"b\"]")), true,
                     "csp_sources { worker_srcs: \"a\" worker_srcs: \"b\" }"),
      Case<Manifest>("beta info", At(20, "[null,3,\"b\"]"), true,
                     "beta_info { version_number: 3 version_name: \"b\" }"),
      Case<Manifest>("beta info element 3", At(20, At(3, "1")), false,
                     "beta_info { }"),
      // Lists.
      Case<Manifest>("null in a list", At(6, "[\"a\",null]"), false,
                     "resource_domains: \"a\""),
      Case<Manifest>("empty list", At(6, "[]"), true),
      Case<Manifest>("comma first in a list", At(6, "[,\"a\"]"), false),
      Case<Manifest>("list ends in a comma", At(6, "[\"a\",]"), false,
                     "resource_domains: \"a\""),
      Case<Manifest>("scalar for a list", At(6, "\"a\""), false),
      Case<Manifest>("message for a scalar", At(4, "[]"), false),
      // Numbers.
      Case<Migration>("int32 1.5", At(1, "1.5"), true, "version_number: 1"),
      Case<Migration>("int32 1e5", At(1, "1e5"), true, "version_number: 1"),
      Case<Migration>("int32 -0", At(1, "-0"), true, "version_number: 0"),
      Case<Migration>("int32 max", At(1, "2147483647"), true,
                      "version_number: 2147483647"),
      Case<Migration>("int32 min", At(1, "-2147483648"), true,
                      "version_number: -2147483648"),
      Case<Migration>("int32 over", At(1, "2147483648"), false),
      Case<Migration>("int32 under", At(1, "-2147483649"), false),
      Case<Migration>("int32 Infinity", At(1, "Infinity"), false),
      Case<Migration>("-Infinity", At(1, "-Infinity"), false),
      Case<Migration>("NaN", At(1, "NaN"), false),
      Case<Migration>("leading zero", At(1, "01"), false),
      Case<Migration>("lone minus", At(1, "-"), false),
      Case<Migration>("exponent without digits", At(1, "1e"), false),
      Case<Migration>("plus sign", At(1, "+1"), false),
      Case<Migration>("point first", At(1, ".5"), false),
      Case<Migration>("point last", At(1, "1."), true, "version_number: 1"),
      Case<Migration>("number ends in a quote", At(1, "1\""), false,
                      "version_number: 1"),
      Case<Manifest>("int64 max", At(4, "9223372036854775807"), true,
                     "resources_sequence: 9223372036854775807"),
      Case<Manifest>("int64 over", At(4, "9223372036854775808"), false),
      Case<syncer::Parcel>("uint64 max", At(4, "18446744073709551615"), true,
                           "hash: 18446744073709551615"),
      Case<syncer::Parcel>("uint64 over", At(4, "18446744073709551616"),
                           false),
      Case<syncer::Parcel>("uint64 -1", At(4, "-1"), false),
      Case<syncer::Parcel>("uint64 -0", At(4, "-0"), true, "hash: 0"),
      Case<syncer::Folder>("uint32 over", At(39, "4294967296"), false),
      Case<syncer::Folder>("uint32 max", At(39, "4294967295"), true,
                           "edited_sidebar_sections: 4294967295"),
      Case<syncer::Collab>("fixed64 max", At(103, "\"18446744073709551615\""),
                           true, "part_checksum: 18446744073709551615"),
      Case<syncer::Collab>("fixed64 1.5", At(103, "\"1.5\""), true,
                           "part_checksum: 1"),
      Case<syncer::Collab>("fixed64 unquoted", At(103, "5"), false),
      Case<syncer::Collab>("fixed64 over", At(103, "\"18446744073709551616\""),
                           false),
      Case<syncer::Collab>("fixed64 -1", At(103, "\"-1\""), false),
      Case<syncer::Collab>("fixed64 open quote", At(103, "\"5"), false),
      Case<Result>("double Infinity", At(2, "Infinity"), true,
                   "number_value: inf"),
      Case<Result>("double overflow", At(2, "1e309"), false),
      Case<Result>("double negative overflow", At(2, "-1e309"), false),
      Case<Result>("double underflow", At(2, "1e-400"), true,
                   "number_value: 0"),
      Case<Section_ContentTableRow>("float overflow", At(1, "1e39"), false),
      Case<Section_ContentTableRow>("float", At(1, "0.5"), true,
                                    "height: 0.5"),
      Case<Result>("null double", At(2, "null"), true),
      // Strings.
      Case<Result>("escapes", At(4, R"("\"\\\/\b\f\n\r\t")"), true,
                   R"(string_value: "\"\\/\010\014\n\r\t")"),
      Case<Result>("u00e9", At(4, R"("\u00e9")"), true,
                   R"(string_value: "\303\251")"),
      Case<Result>("surrogate pair", At(4, R"("\ud83d\ude00")"), true,
                   R"(string_value: "\355\240\275\355\270\200")"),
      Case<Result>("u0000", At(4, R"("\u0000")"), true,
                   R"(string_value: "\000")"),
      Case<proto::ekm::EncryptedValue>("raw bytes", At(1, "\"\x01\xff\""),
                                       true, R"(ciphertext: "\001\377")"),
      // All four characters are consumed; their hex prefix is the value.
      Case<Result>("short hex", At(4, R"("\u7z00")"), true,
                   R"(string_value: "\007")"),
      Case<Result>("not hex", At(4, R"("\uz000")"), false),
      Case<Result>("unknown escape", At(4, R"("\x41")"), false),
      Case<Result>("cut off escape", "[null,null,null,null,\"\\u00", false),
      Case<Result>("unterminated", "[null,null,null,null,\"abc", false),
      Case<Result>("string for a number", At(2, "\"1\""), false),
      // Nesting depth.
      Case<RTMLElement>("depth 100", Nested(100), true, kAnyFields),
      Case<RTMLElement>("depth 101", Nested(101), false, kAnyFields),
  };
  for (const ParseCase& c : kCases) {
    // The cases share the same expectation lines, so the name in the trace is what tells which one
    // failed.
    SCOPED_TRACE(c.name);
    const Outcome outcome = c.parse(c.text);
    EXPECT_EQ(outcome.ok, c.ok);
    // This compares the characters, not the addresses, because c.fields is a std::string. Skipped
    // cases still have their stream result checked against the string result below.
    if (c.fields != kAnyFields) {
      EXPECT_EQ(outcome.fields, c.fields);
    }
    // Size 1 puts a block boundary between every two bytes. Size 3 also makes blocks that hold
    // several bytes, so a token may start in one block and end in the next. The expected values
    // are the string parser's actual results, which makes this a check that both entry points
    // agree.
    for (int block_size : {1, 3}) {
      const Outcome streamed = c.parse_stream(c.text, block_size);
      EXPECT_EQ(streamed.ok, outcome.ok) << "block size " << block_size;
      EXPECT_EQ(streamed.fields, outcome.fields) << "block size " << block_size;
    }
  }
}

// With false as the first argument the parser takes JSON booleans, so true is read and the 1 of
// the array form is refused. The table above pins the opposite for the array form, where "true" at
// element 12 fails.
TEST(PbLiteParseTest, ModeSelectsTheBooleanForm) {
  const std::string json = At(12, "true");
  Manifest manifest;
  ArrayInputStream json_stream(json.data(), static_cast<int>(json.size()));
  ASSERT_TRUE(manifest.ParsePartialFromZeroCopyJsonStream(false, &json_stream));
  EXPECT_TRUE(manifest.allow_popups());

  const std::string numeric = At(12, "1");
  ArrayInputStream numeric_stream(numeric.data(),
                                  static_cast<int>(numeric.size()));
  EXPECT_FALSE(manifest.ParsePartialFromZeroCopyJsonStream(false,
                                                           &numeric_stream));
  // Nested messages in JSON mode: covered by the round-trip test.
}

// The first byte already rules out a binary message. '[' is 0x5B, or 11 * 8 + 3, which is the
// start of a group with field number 11. The byte that would close that group is 0x5C, a
// backslash, and neither text contains one. In "[]" the second byte, 0x5D, announces a four-byte
// value for which no bytes are left.
TEST(PbLiteParseTest, ManifestTextIsNotBinary) {
  // A parcel holding the array form fails the binary parse, which is how
  // its readers know to fall back to the text.
  const std::string text = "[null,[[null,\"main.js\",2,1200,\"h1\"]]]";
  Manifest manifest;
  EXPECT_FALSE(manifest.ParseFromString(text));
  EXPECT_FALSE(Manifest().ParseFromString("[]"));
  ASSERT_TRUE(manifest.ParsePartialFromPbLiteString(text));
  // Going through the binary form shows that the values read from text were stored as ordinary
  // fields, which the standard parser can read back.
  Manifest reread;
  ASSERT_TRUE(reread.ParseFromString(manifest.SerializeAsString()));
  EXPECT_EQ(reread.js_files(0).name(), "main.js");
}

// Parsing does not clear the message first. A scalar that is present replaces the old value (1
// becomes 9), a null leaves it alone (initial_height stays 2), list elements are appended after
// the existing ones, and a submessage is merged in place, so beta_info keeps version 4 and gains a
// name.
TEST(PbLiteParseTest, MergesIntoTheMessage) {
  Manifest manifest;
  manifest.set_resources_sequence(1);
  manifest.set_initial_height(2);
  manifest.add_resource_domains("a");
  manifest.mutable_beta_info()->set_version_number(4);
  ASSERT_TRUE(manifest.ParsePartialFromPbLiteString(
      "[null,null,null,null,9,null,[\"b\"],null,null,null,null,null,null,null,"
      "null,null,null,null,null,null,[null,null,\"n\"]]"));
  EXPECT_EQ(manifest.ShortDebugString(),
            "resources_sequence: 9 resource_domains: \"a\" resource_domains: "
            "\"b\" initial_height: 2 beta_info { version_number: 4 "
            "version_name: \"n\" }");
}

// A caller may go on reading from the same stream, so the parser has to give back what it fetched
// but did not use. "[null,5]" is 8 bytes long. With one block of 12 bytes, 4 must be returned;
// with blocks of 4 the array ends exactly on a boundary, and no further block may stay consumed.
TEST(PbLiteParseTest, LeavesTheBytesAfterTheArrayInTheStream) {
  const std::string text = "[null,5]tail";
  for (int block_size : {1, 4, static_cast<int>(text.size())}) {
    ArrayInputStream stream(text.data(), static_cast<int>(text.size()),
                            block_size);
    Migration migration;
    ASSERT_TRUE(migration.ParsePartialFromZeroCopyJsonStream(true, &stream));
    EXPECT_EQ(stream.ByteCount(), 8) << "block size " << block_size;
  }
}

// Only the length bounds the read. The first 8 bytes are "[null,5]" and parse, although more
// brackets follow in the buffer. A length of 7 cuts off the closing bracket and fails, and so does
// a negative length.
TEST(PbLiteParseTest, ArrayMemberTakesALength) {
  const std::string text = At(1, "5") + "]]]";
  Migration migration;
  EXPECT_TRUE(migration.ParsePartialFromPbLiteArray(text.data(), 8));
  EXPECT_EQ(migration.version_number(), 5);
  EXPECT_FALSE(migration.ParsePartialFromPbLiteArray(text.data(), 7));
  EXPECT_FALSE(migration.ParsePartialFromPbLiteArray(text.data(), -1));
}

TEST(PbLiteParseTest, LiteMessages) {
  // A lite file's message (no descriptors) is served by the same tables.
  proto::autocomplete::MatchFeatureVector features;
  ASSERT_TRUE(
      features.ParsePartialFromPbLiteString("[null,0.25,null,Infinity]"));
  EXPECT_EQ(features.title_query_token_match_fraction(), 0.25f);
  EXPECT_TRUE(std::isinf(features.thread_score_log1p()));
  std::string text;
  // The infinity read above is replaced before writing because the writer turns infinities into
  // null. Both 0.25 and 1.5 are exact in binary, so the comparison and the printed text need no
  // rounding. Field 1 is still set from the parse, which is why it appears in the output.
  features.set_thread_score_log1p(1.5f);
  ASSERT_TRUE(features.SerializePartialToPbLiteString(&text));
  EXPECT_EQ(text, "[null,0.25,null,1.5]");
}

// `text` is also checked when `ok` is false: it is then the part written before the failure. The
// writers are lambdas without captures, as only those convert to a plain function pointer, so each
// builds its own message.
struct WriteCase {
  const char* name;
  bool ok;
  std::string text;
  bool (*write)(std::string*);
};

// Only M is named by the caller; Fill is deduced from the lambda, which sets the fields on a fresh
// message.
template <typename M, typename Fill>
bool Write(Fill fill, std::string* text) {
  M message;
  fill(&message);
  return message.SerializePartialToPbLiteString(text);
}

// Taking a std::string instead of a C string lets a value contain zero bytes. The field is number
// 4, hence the At(4, ...) in the expected texts.
bool WriteResultString(const std::string& value, std::string* text) {
  Result result;
  result.set_string_value(value);
  return result.SerializePartialToPbLiteString(text);
}

TEST(PbLiteWriteTest, Cases) {
  // The array ends at the last field that is set, with null for each gap before it, so fields 1
  // and 4 give five elements. Strings must be valid UTF-8: for "ab" followed by 0xFF the write
  // fails, and the output stops after ab, with the quote and the array still open. A sequence cut
  // short at the end of the string fails in the same way.
  const WriteCase kCases[] = {
      {"empty", true, "[]",
       [](std::string* t) { return Write<Manifest>([](Manifest*) {}, t); }},
      {"fields 1 and 4", true, "[null,5,null,null,\"x\"]",
       [](std::string* t) {
         return Write<HolisticConfig>(
             [](HolisticConfig* m) {
               m->set_experiment_id(5);
               m->set_experience_tag("x");
             },
             t);
       }},
      {"empty nested message", true, At(20, "[]"),
       [](std::string* t) {
         return Write<Manifest>([](Manifest* m) { m->mutable_beta_info(); },
                                t);
       }},
      {"empty list omitted", true, "[null,null,[[]]]",
       [](std::string* t) {
         return Write<Manifest>(
             [](Manifest* m) {
               // The added css file has no fields, yet it counts as a list element and is written
               // as "[]".
               m->add_css_files();
               // This leaves field 6 with no elements, which is written as if the field were
               // absent. The array therefore ends at element 2 instead of running on to element 6.
               m->mutable_resource_domains()->Clear();
             },
             t);
       }},
      {"fixed64 max", true, At(103, "\"18446744073709551615\""),
       [](std::string* t) {
         return Write<syncer::Collab>(
             [](syncer::Collab* m) {
               m->set_part_checksum(std::numeric_limits<uint64_t>::max());
             },
             t);
       }},
      {"int32 minimum", true, "[null,-2147483648]",
       [](std::string* t) {
         return Write<Migration>(
             [](Migration* m) {
               m->set_version_number(std::numeric_limits<int32_t>::min());
             },
             t);
       }},
      {"int64 minimum", true, At(4, "-9223372036854775808"),
       [](std::string* t) {
         return Write<Manifest>(
             [](Manifest* m) {
               m->set_resources_sequence(std::numeric_limits<int64_t>::min());
             },
             t);
       }},
      {"float 0.1", true, "[null,0.100000001490116119385]",
       [](std::string* t) {
         // The expected text shows the stored value, not the literal: the float nearest to 0.1 is
         // slightly larger, and it is printed with 21 significant digits.
         return Write<Section_ContentTableRow>(
             [](Section_ContentTableRow* m) { m->set_height(0.1f); }, t);
       }},
      {"double NaN", true, "[null,null,null]",
       [](std::string* t) {
         return Write<Result>(
             [](Result* m) {
               // NaN is written as null, but the field still counts as set, so the array reaches
               // element 2. Reading that text back leaves the field unset.
               m->set_number_value(std::numeric_limits<double>::quiet_NaN());
             },
             t);
       }},
      {"double infinity", true, "[null,null,null]",
       [](std::string* t) {
         return Write<Result>(
             [](Result* m) {
               // Infinity becomes null as well, although the parser accepts the word Infinity, so
               // this value does not survive a round trip.
               m->set_number_value(std::numeric_limits<double>::infinity());
             },
             t);
       }},
      {"U+2028 and U+2029", true, At(4, R"("a\u2028b\u2029")"),
       [](std::string* t) {
         // The literal is split because a hex escape takes as many hex digits as follow it; joined
         // together, the b would become part of \xA8.
         return WriteResultString("a\xE2\x80\xA8" "b\xE2\x80\xA9", t);
       }},
      {"byte 127 raw, byte 31 escaped", true, At(4, "\"\x7f\\u001f\""),
       [](std::string* t) { return WriteResultString("\x7f\x1f", t); }},
      {"escapes", true, At(4, R"("\"\\/\b\t\n\f\r\u0000")"),
       [](std::string* t) {
         // The length of 9 includes the final zero byte, at which a construction from the bare
         // literal would stop. The slash is written as it is, though the parser also accepts it
         // escaped.
         return WriteResultString(std::string("\"\\/\b\t\n\f\r\0", 9), t);
       }},
      {"multi-byte sequences copied", true,
       At(4, "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""),
       [](std::string* t) {
         return WriteResultString("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", t);
       }},
      {"byte 0xFF", false, "[null,null,null,null,\"ab",
       [](std::string* t) { return WriteResultString("ab\xFF", t); }},
      {"lone 0xC3 at the end", false, "[null,null,null,null,\"ab",
       [](std::string* t) { return WriteResultString("ab\xC3", t); }},
      {"continuation byte first", false, "[null,null,null,null,\"",
       [](std::string* t) { return WriteResultString("\x80", t); }},
      {"bool in array form", true, At(12, "1"),
       [](std::string* t) {
         return Write<Manifest>([](Manifest* m) { m->set_allow_popups(true); },
                                t);
       }},
  };
  for (const WriteCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The old content must be gone afterwards, which shows that the writer replaces the string
    // instead of appending to it, also when it fails.
    std::string text = "stale";
    EXPECT_EQ(c.write(&text), c.ok);
    EXPECT_EQ(text, c.text);
  }
}

// The two worked examples: a message with fields 1 and 4, and a manifest.
TEST(PbLiteWriteTest, ManifestExample) {
  // By position, js_files is element 1, resources_sequence 4, sizing_mode 10 and allow_popups 12.
  // Enums are written as their numbers: 2 for JAVASCRIPT and 1 for FIT_CONTENT.
  const std::string kText =
      "[null,[[null,\"main.js\",2,1200,\"h1\"]],null,null,3,null,null,null,"
      "null,null,1,null,1]";
  Manifest manifest;
  proto::elements::StaticResource* js = manifest.add_js_files();
  js->set_name("main.js");
  js->set_type(proto::elements::StaticResource::JAVASCRIPT);
  js->set_size(1200);
  js->set_hash("h1");
  manifest.set_resources_sequence(3);
  manifest.set_sizing_mode(proto::elements::ElementSizing::FIT_CONTENT);
  manifest.set_allow_popups(true);
  std::string text;
  ASSERT_TRUE(manifest.SerializePartialToPbLiteString(&text));
  EXPECT_EQ(text, kText);

  Manifest parsed;
  ASSERT_TRUE(parsed.ParsePartialFromPbLiteString(kText));
  // Comparing the binary forms covers the whole message, so a field that was lost or wrongly set
  // would show without being named here.
  EXPECT_EQ(parsed.SerializeAsString(), manifest.SerializeAsString());
}

TEST(PbLiteWriteTest, JsonModeAndStreams) {
  Manifest manifest;
  // Being set is what counts, not the value: a field explicitly set to false still gets its
  // element, written as the word false in JSON mode.
  manifest.set_allow_popups(false);
  manifest.add_js_files()->set_name("a");
  std::string text;
  {
    // The inner block destroys the stream, which writes into text through a pointer, before text
    // is examined.
    StringOutputStream stream(&text);
    ASSERT_TRUE(manifest.SerializePartialToZeroCopyJsonStream(false, &stream));
  }
  EXPECT_EQ(text,
            "[null,[[null,\"a\"]],null,null,null,null,null,null,null,null,"
            "null,null,false]");
}

// The tags can be checked by hand: 0xF8 0x01 is 0x78 + 128 = 248, which is 31 * 8 + 0, a varint
// with field number 31. The group has to be skipped together with its content, as the field 1
// inside it belongs to the group and not to the manifest.
TEST(PbLiteWriteTest, SkipsUnknownData) {
  // Binary data from a newer schema: an unknown varint, an unknown group and
  // an undeclared sizing_mode (kept as unknown data) have no array element.
  const std::string binary =
      std::string("\xF8\x01\x07", 3) +                  // 31: 7
      std::string("\xF3\x01\x08\x01\xF4\x01", 6) +  // group 30 { 1: 1 }
      std::string("\x50\x09", 2) +                      // 10: 9
      std::string("\x20\x03", 2);                       // 4: 3
  Manifest manifest;
  // The binary parser accepts the undeclared sizing_mode 9, unlike the array parser, which fails
  // on an undeclared value such as 4.
  ASSERT_TRUE(manifest.ParseFromString(binary));
  // Field 4 comes last in the input, so finding its value shows that the parser got past all the
  // unknown data.
  ASSERT_EQ(manifest.resources_sequence(), 3);
  std::string text;
  ASSERT_TRUE(manifest.SerializePartialToPbLiteString(&text));
  EXPECT_EQ(text, "[null,null,null,null,3]");
}

TEST(PbLiteWriteTest, StreamThatRefusesBytes) {
  Manifest manifest;
  // A hundred characters cannot fit in the 40-byte buffer below, so the stream runs out of room in
  // the middle of the output.
  manifest.set_serialized_config_params(std::string(100, 'x'));
  char buffer[40];
  ArrayOutputStream stream(buffer, sizeof(buffer), 7);
  EXPECT_FALSE(manifest.SerializePartialToZeroCopyJsonStream(true, &stream));
  // The buffer is filled completely before the write fails: five blocks of 7 bytes and a last one
  // of 5. What was written before the failure stays there, and its first 16 bytes are the opening
  // bracket and three nulls with their commas.
  EXPECT_EQ(stream.ByteCount(), 40);
  EXPECT_EQ(std::string(buffer, 16), "[null,null,null,");
}

}  // namespace DRUX_UNITY_ID
}  // namespace
