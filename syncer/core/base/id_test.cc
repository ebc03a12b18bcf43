/*
 * Checks id decoding against tables of literal ids, and id generation against a random source with
 * a known seed. The decoding tests share a few constant ids of known type and put near misses
 * beside valid forms, so that each length, prefix and position rule is tried from both sides. The
 * generation tests reseed before each run and replay the same draws with their own std::mt19937,
 * which ties them to the number and order of draws each method makes. The death tests cover types
 * that have no character.
 */
#include "syncer/core/base/id.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "id.pb.h"
#include "syncer/core/base/random.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// A plain int, so it fits the type field of TypeCase and the argument of Type_IsValid.
constexpr int kUnknown = 95;

// Server-style ids of the given type character.
std::string ServerId(char type_char) {
  // Four characters, the type and six more make the required 11, with 'A' at position 3 just ahead
  // of the type.
  return std::string("abcA") + type_char + "fghijk";
}

// 'A', 'E' and 'J' stand for types 0, 4 and 9. The contact id has the same shape as the other two
// but a type that record view ids refuse, so it serves as the near miss in later tests.
const std::string kThreadId = ServerId('A');
const std::string kUserId = ServerId('E');
const std::string kContactId = ServerId('J');
// The two lengths accepted for the leading parts of a record view id; the strings of 16 and 17
// characters used below fall between them.
const std::string kId15(15, 'k');
const std::string kId18(18, 'q');

// Tries the edges of the three character ranges by hand, then sends all 62 types through a server
// id and a temporary id and back.
TEST(IDTest, TypeCharactersRoundTrip) {
  EXPECT_EQ(ID::CharFromType(proto::id::THREAD), 'A');
  EXPECT_EQ(ID::CharFromType(proto::id::SERVICE_IMPORT), 'Z');
  EXPECT_EQ(ID::CharFromType(proto::id::FOLDER_USER), 'a');
  EXPECT_EQ(ID::CharFromType(static_cast<proto::id::Type>(51)), 'z');
  EXPECT_EQ(ID::CharFromType(static_cast<proto::id::Type>(52)), '0');
  EXPECT_EQ(ID::CharFromType(static_cast<proto::id::Type>(61)), '9');
  std::set<char> seen;
  for (int type = 0; type < 62; ++type) {
    const char c = ID::CharFromType(static_cast<proto::id::Type>(type));
    seen.insert(c);
    EXPECT_EQ(ID::Type(ServerId(c)), type) << c;
    // The character after the type is 'x' and not ':', so types 'C' and 's' do not turn this text
    // into a new-section or cell-section id.
    EXPECT_EQ(ID::Type(std::string("temp:") + c + "xyz"), type) << c;
  }
  // 62 distinct characters mean that no two types share one.
  EXPECT_EQ(seen.size(), 62u);
}

TEST(IDTest, UnknownTypeIsNoValueOfTheEnumeration) {
  EXPECT_EQ(ID::kUnknownType, kUnknown);
  EXPECT_FALSE(proto::id::Type_IsValid(kUnknown));
}

// The expected type is an int because some results, such as 52 and 95, are not values of the
// enumeration.
struct TypeCase {
  std::string id;
  int type;
};

TEST(IDTest, TypeDecodesEveryForm) {
  // Many rows come in pairs around a limit: "temp:x" is one character too short to be temporary,
  // while "temp:xy" decodes 'x' as 26 + 23 = 49. The last row passes its length of 11 explicitly,
  // because the embedded zero byte would otherwise end the string after one character.
  const TypeCase kCases[] = {
      // Server ids: position 3 is 'A' or '9', position 4 the type.
      {"abcAEfghijk", proto::id::USER},
      {"abc9Ofghijk", proto::id::FOLDER},
      {"abcXEfghijk", kUnknown},
      {"abcAEfghijkl", kUnknown},
      {"abcAEfghij", kUnknown},
      {"abcA#fghijk", kUnknown},
      {"abcA0fghijk", 52},  // a type character with no enumeration value
      // Temporary ids.
      {"temp:Bxyz", proto::id::DOCUMENT},
      {"temp:xy", 49},
      {"temp:x", kUnknown},
      {"temp:#abc", kUnknown},
      {"temp:A:BBB0123456789abcdef0123456789abcdef", proto::id::THREAD},
      // New-section ids: "temp:C:x" by the type character, "temp:C:xy" by form.
      {"temp:C:", proto::id::SECTION},
      {"temp:C:x", proto::id::SECTION},
      {"temp:C:xy", proto::id::SECTION},
      // Cell sections, whatever their parts; a short "temp:s:" id is read by
      // its type character 's'.
      {"s:", proto::id::CELL_SECTION},
      {"s:abcAAfghijk;abcACfghijk", proto::id::CELL_SECTION},
      {"s:xAEfghijk", proto::id::CELL_SECTION},  // not the server id it resembles
      {"temp:s:ab", proto::id::CELL_SECTION},
      {"temp:s:abcAAfghijk;abcACfghijk", proto::id::CELL_SECTION},
      {"temp:s:temp:Bxyz;abcACfghijk", proto::id::CELL_SECTION},
      {"temp:s:a", 44},
      // Prefixed forms need at least one character after the prefix.
      {"navigation:", kUnknown},
      {"navigation:x", proto::id::NAVIGATION_OBJECT},
      {"ozr:", kUnknown},
      {"ozr:x", proto::id::ORRIMANTLE_RECORD},
      {"ozr-v:" + kId15 + "/" + kId18 + "/" + kUserId,
       proto::id::ORRIMANTLE_RECORD_VIEW},
      {"ozr-v:" + kId18 + "/" + kId15 + "/" + kUserId + "/" + kThreadId,
       proto::id::ORRIMANTLE_RECORD_VIEW},
      {"ozr-v:" + kId15 + "/" + kId15 + "/" + kUserId + "/" + kContactId,
       kUnknown},
      {"ozr-v:" + std::string(16, 'k') + "/" + kId15 + "/" + kUserId, kUnknown},
      {"ozr-v:" + kId15 + "/" + kId15 + "/" + kContactId, kUnknown},
      {"ozrd-v:a/b/c", proto::id::ORRIMANTLE_RECORD_DESCRIBE_VIEW},
      {"ozrd-v:a//c/", proto::id::ORRIMANTLE_RECORD_DESCRIBE_VIEW},
      {"ozrd-v:a/b/c/d/e", proto::id::ORRIMANTLE_RECORD_DESCRIBE_LAYOUTS_VIEW},
      {"ozrd-v:a/b/c/d", kUnknown},
      {"ozrd-v:", kUnknown},
      // Anything else.
      {"", kUnknown},
      {"s", kUnknown},
      {std::string("\xff\x00\x01\x80zzzzzzz", 11), kUnknown},
  };
  for (const TypeCase& c : kCases) {
    EXPECT_EQ(ID::Type(c.id), c.type) << c.id;
  }
}

// Both flags may be false, but never both true, since IsTempId refuses whatever IsNewSectionId
// accepts.
struct TempCase {
  std::string id;
  bool temp;
  bool new_section;
};

TEST(IDTest, TemporaryAndNewSectionIds) {
  const std::string kCell = "temp:s:";
  // The rows with kCell twice put a whole cell-section id in the second part, so the answer must
  // come from the innermost second part: "temp:Bxyz" there makes the entire id temporary, and
  // "abcACfghijk" makes it a new section.
  const TempCase kCases[] = {
      {"temp:Bxyz", true, false},
      {"temp:B", false, false},
      {"temp:C:x", true, false},
      {"temp:C:xy", false, true},
      {"temp:Cxyz", true, false},
      {"abcACfghijk", false, false},
      {"s:abcAAfghijk;temp:Bxyz", false, false},
      // A temporary cell-section id is temporary exactly when a part is.
      {kCell + "abcAAfghijk;abcACfghijk", false, true},
      {kCell + "temp:Bxyz;abcACfghijk", true, false},
      {kCell + "abcAAfghijk;temp:Bxyz", true, false},
      {kCell + "abcAAfghijk;temp:C:xyz", false, true},
      {kCell + "temp:C:xyz;abcACfghijk", false, true},
      {kCell + "abcAAfghijk;" + kCell + "abcAAfghijk;temp:Bxyz", true, false},
      {kCell + "abcAAfghijk;" + kCell + "abcAAfghijk;abcACfghijk", false, true},
      // Without ';' the first part alone decides.
      {kCell + "abcdef", false, true},
      {kCell + "temp:Bxyz", true, false},
  };
  for (const TempCase& c : kCases) {
    EXPECT_EQ(ID::IsTempId(c.id), c.temp) << c.id;
    EXPECT_EQ(ID::IsNewSectionId(c.id), c.new_section) << c.id;
  }
}

TEST(IDTest, ServerIds) {
  // "s:xADfghijk" passes the length and position checks and fails only because Type() reads it as
  // a cell section. "temp:Dfghij" and "ozr:ADfghij" also have 11 characters but lack 'A' or '9' at
  // position 3.
  const struct {
    const char* id;
    bool server;
  } kCases[] = {
      {"abcADfghijk", true},
      {"abc9Afghijk", true},
      {"abcBDfghijk", false},   // no 'A' or '9' before the type
      {"abcA~fghijk", false},   // no type character
      {"abcADfghij", false},    // too short
      {"abcADfghijkl", false},  // too long
      {"temp:Dfghij", false},
      {"s:xADfghijk", false},  // a cell-section id of the same length
      {"ozr:ADfghij", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ID::IsServerId(c.id), c.server) << c.id;
  }
}

// Ids come from the servers and the page; deep nesting must not exhaust the
// stack.
TEST(IDTest, DeeplyNestedCellSectionIds) {
  // Nests through the first part: 200000 prefixes of seven characters give 1.4 million characters
  // before the only ';'.
  std::string nested;
  for (int i = 0; i < 200000; ++i) nested += "temp:s:";
  // Stripping prefixes from the first part ends at "temp:s:x", whose eight characters are too few
  // for a new section, so the part is temporary and so is the whole id.
  EXPECT_TRUE(ID::IsTempId(nested + "x;y"));
  // Here the stripping ends at "abcdef", which does not look temporary, so the first part is a new
  // section; "y" is not temporary either.
  EXPECT_TRUE(ID::IsNewSectionId(nested + "abcdef;y"));
  EXPECT_EQ(ID::Type(nested + "x;y"), proto::id::CELL_SECTION);

  // Nests through the second part instead, where each ';' is followed by another complete prefix.
  // This drives the outer loop, while the case above drives the separator-free one.
  std::string chained = "temp:s:a;";
  for (int i = 0; i < 200000; ++i) chained += "temp:s:a;";
  // The last link is "temp:s:a;b", ten characters with no temporary part; in the next check it
  // ends in "temp:Bxyz", which alone makes the whole chain temporary.
  EXPECT_TRUE(ID::IsNewSectionId(chained + "b"));
  EXPECT_TRUE(ID::IsTempId(chained + "temp:Bxyz"));
}

TEST(IDTest, RecordViewIdParts) {
  // Uses one part of each accepted length, so a mix of 15 and 18 is covered as well.
  const std::string kHead = "ozr-v:" + kId15 + "/" + kId18 + "/";
  EXPECT_THAT(ID::parseOrrimantleRecordViewSyncerId(kHead + kUserId),
              ElementsAre(kId15, kId18, kUserId));
  EXPECT_THAT(
      ID::parseOrrimantleRecordViewSyncerId(kHead + kUserId + "/" + kThreadId),
      ElementsAre(kId15, kId18, kUserId, kThreadId));
  // The fourth part's type is judged only by IsOZRVId.
  const std::string with_contact = kHead + kUserId + "/" + kContactId;
  // All four parts are returned although the last is a contact, so a count of four does not by
  // itself mean a valid id.
  EXPECT_EQ(ID::parseOrrimantleRecordViewSyncerId(with_contact).size(), 4u);
  EXPECT_FALSE(ID::IsOZRVId(with_contact));
  EXPECT_TRUE(ID::IsOZRVId(kHead + kUserId));

  // Reading stops where the shape breaks.
  EXPECT_THAT(ID::parseOrrimantleRecordViewSyncerId(
                  "ozr-v:" + std::string(16, 'k') + "/" + kId15 + "/" + kUserId),
              IsEmpty());
  // The slash of the second part is found at 17, after the first part has already been stored.
  EXPECT_THAT(ID::parseOrrimantleRecordViewSyncerId(
                  "ozr-v:" + kId15 + "/" + std::string(17, 'q') + "/" + kUserId),
              ElementsAre(kId15));
  EXPECT_THAT(ID::parseOrrimantleRecordViewSyncerId(kHead + kContactId),
              ElementsAre(kId15, kId18));
  // The tail has 12 characters, neither 11 nor 23, so even the user id at its start is not
  // returned.
  EXPECT_THAT(ID::parseOrrimantleRecordViewSyncerId(kHead + kUserId + "x"),
              ElementsAre(kId15, kId18));
  // The tail has the right 23 characters, but 'x' stands at index 11 where the '/' must be.
  EXPECT_THAT(
      ID::parseOrrimantleRecordViewSyncerId(kHead + kUserId + "x" + kThreadId),
      ElementsAre(kId15, kId18));
  EXPECT_THAT(ID::parseOrrimantleRecordViewSyncerId("ozr-v:"), IsEmpty());
  // Without the prefix nothing is read, however well the rest fits.
  EXPECT_THAT(ID::parseOrrimantleRecordViewSyncerId(kId15 + "/" + kId18 + "/" +
                                                    kUserId),
              IsEmpty());
  EXPECT_FALSE(ID::IsOZRVId(kHead + kContactId));
}

TEST(IDTest, DescribeViewIdParts) {
  EXPECT_THAT(ID::parseOZRDVId("ozrd-v:a/b/c"), ElementsAre("a", "b", "c"));
  EXPECT_THAT(ID::parseOZRDVId("ozrd-v:a"), ElementsAre("a"));
  EXPECT_THAT(ID::parseOZRDVId("ozrd-v:a/"), ElementsAre("a"));
  EXPECT_THAT(ID::parseOZRDVId("ozrd-v:a//b"), ElementsAre("a", "", "b"));
  // The slash at index 0 yields one empty part and leaves nothing behind it, so the loop stops
  // there; "//" runs it twice and gives two.
  EXPECT_THAT(ID::parseOZRDVId("ozrd-v:/"), ElementsAre(""));
  EXPECT_THAT(ID::parseOZRDVId("ozrd-v://"), ElementsAre("", ""));
  EXPECT_THAT(ID::parseOZRDVId("ozrd-v:"), IsEmpty());
  EXPECT_THAT(ID::parseOZRDVId("ozr-v:a/b/c"), IsEmpty());
}

// 32767 has all three groups at 31, the 'f' of the alphabet. 32, 1024 and 1 each set one group to
// 1, which shows the order of the characters. 32768 sets only bit 15, which the masks drop, so it
// equals 0.
TEST(IDTest, ShardCharacters) {
  const struct {
    uint32_t shard;
    const char* chars;
  } kCases[] = {
      {0, "AAA"},     {32767, "fff"},     {1057, "BBB"},
      {1, "AAB"},     {32, "ABA"},        {1024, "BAA"},
      {32768, "AAA"}, {0xffffffff, "fff"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ID::GetShardCharsFromShard(c.shard), c.chars) << c.shard;
  }
}

// Compares whole sets, so a type added to or missing from a group fails the test.
TEST(IDTest, GroupIdTypesForRoot) {
  using T = proto::id::Type;
  EXPECT_EQ(ID::GroupIdTypesForRoot(kThreadId),
            (std::set<T>{proto::id::THREAD, proto::id::DOCUMENT,
                         proto::id::SECTION, proto::id::MESSAGE,
                         proto::id::THREAD_MEMBER,
                         proto::id::INVITED_THREAD_MEMBER,
                         proto::id::ORRIMANTLE_RECORD_VIEW}));
  EXPECT_EQ(ID::GroupIdTypesForRoot(kUserId),
            (std::set<T>{proto::id::USER, proto::id::CONTACT,
                         proto::id::SERVICE_IMPORT, proto::id::USER_REQUEST,
                         proto::id::SIGNAL, proto::id::ORRIMANTLE_RECORD_VIEW}));
  // 'O', 'R' and 'c' are types 14, 17 and 26 + 2 = 28.
  EXPECT_EQ(ID::GroupIdTypesForRoot(ServerId('O')),
            (std::set<T>{proto::id::FOLDER, proto::id::FOLDER_MEMBER,
                         proto::id::FOLDER_OBJECT,
                         proto::id::INVITED_FOLDER_MEMBER,
                         proto::id::FOLDER_USER}));
  EXPECT_EQ(ID::GroupIdTypesForRoot(ServerId('R')),
            (std::set<T>{proto::id::WORKGROUP, proto::id::WORKGROUP_MEMBER}));
  EXPECT_EQ(ID::GroupIdTypesForRoot(ServerId('c')),
            (std::set<T>{proto::id::COMPANY, proto::id::COMPANY_MEMBER,
                         proto::id::INVITED_COMPANY_MEMBER}));
  // A root made on the client groups like a server one.
  EXPECT_EQ(ID::GroupIdTypesForRoot("temp:Oxyz"),
            ID::GroupIdTypesForRoot(ServerId('O')));
  // 'D' decodes to a type that is no root, and the empty id to kUnknownType; both reach the
  // default case.
  EXPECT_THAT(ID::GroupIdTypesForRoot(ServerId('D')), IsEmpty());
  EXPECT_THAT(ID::GroupIdTypesForRoot(""), IsEmpty());
}

// New ids, with the random source seeded so their random parts are known.
class IDGenerationTest : public ::testing::Test {
 protected:
  // Any fixed value would do, as long as the fixture and the generators in the tests use the same
  // one.
  static constexpr uint32_t kSeed = 4242;

  // Runs before each test, so draws made by an earlier test do not shift the expected values.
  void SetUp() override { SeedRandomForTesting(kSeed); }
};

TEST_F(IDGenerationTest, GuidPrintsFourDrawsInOrder) {
  // Replays the source under test, which works only while one 32-bit value costs exactly one draw
  // of an mt19937 with this seed.
  std::mt19937 expected(kSeed);
  std::string want;
  for (int i = 0; i < 4; ++i) {
    char hex[9];
    // Pads with zeros to eight digits, so small values keep the total at 32; the buffer has one
    // more byte for the terminator.
    snprintf(hex, sizeof(hex), "%08x", static_cast<uint32_t>(expected()));
    want += hex;
  }
  EXPECT_EQ(ID::Guid(), want);
  // This second call uses the next four draws, so only its shape is checked.
  EXPECT_THAT(ID::Guid(), MatchesRegex("[0-9a-f]{32}"));
}

TEST_F(IDGenerationTest, TempIdReplacesTheFirstDigit) {
  const std::string guid = ID::Guid();
  // Rewinds the source, so TempId draws the same four values as the Guid call above and the two
  // texts can be compared.
  SeedRandomForTesting(kSeed);
  const std::string id = ID::TempId(proto::id::FOLDER);
  ASSERT_EQ(id.size(), 37u);
  // FOLDER is 14, hence 'O'; the remaining 31 digits must match the guid.
  EXPECT_EQ(id, "temp:O" + guid.substr(1));
  EXPECT_EQ(ID::Type(id), proto::id::FOLDER);
  EXPECT_TRUE(ID::IsTempId(id));
  // The source has moved on by four draws, so the next id differs.
  EXPECT_NE(ID::TempId(proto::id::FOLDER), id);
}

TEST_F(IDGenerationTest, ShardedTempThreadId) {
  const std::string id =
      ID::ShardedTempThreadId(ID::GetShardCharsFromShard(ID::RandomShard()));
  // Shard characters stop at 'f' because a 5-bit group reaches only index 31; the guid after them
  // keeps all 32 digits.
  EXPECT_THAT(id, MatchesRegex("temp:A:[A-Za-f]{3}[0-9a-f]{32}"));
  EXPECT_EQ(ID::Type(id), proto::id::THREAD);
  EXPECT_TRUE(ID::IsTempId(id));
}

TEST_F(IDGenerationTest, RandomId) {
  // Draws modulo 52: 0-25 are 'a'-'z', 26-51 'A'-'Z'.
  std::mt19937 expected(kSeed);
  auto letter = [&] {
    const uint32_t n = static_cast<uint32_t>(expected()) % 52;
    return static_cast<char>(n < 26 ? 'a' + n : 'A' + (n - 26));
  };
  std::string want;
  // Three letters are drawn before the fixed middle and five after it, in the same order as
  // RandomId draws them.
  for (int i = 0; i < 3; ++i) want += letter();
  // 'A' at position 3, 'E' for USER, and the fixed 'A' that follows the type.
  want += "AEA";
  for (int i = 0; i < 5; ++i) want += letter();
  const std::string id = ID::RandomId(proto::id::USER, "");
  EXPECT_EQ(id, want);
  EXPECT_EQ(ID::Type(id), proto::id::USER);

  // The prefix is longer than needed: "xyz9" is kept and "-rest" dropped. Its '9' at position 3
  // lets the result decode as a folder.
  const std::string prefixed = ID::RandomId(proto::id::FOLDER, "xyz9-rest");
  EXPECT_THAT(prefixed, MatchesRegex("xyz9OA[A-Za-z]{5}"));
  EXPECT_EQ(ID::Type(prefixed), proto::id::FOLDER);
}

// 61 is the last type with a character. Each statement runs in a child process, and its error
// output must contain the message.
TEST(IDDeathTest, TypesWithoutCharacterAreFatal) {
  EXPECT_DEATH(ID::CharFromType(proto::id::CELL_SECTION),
               "CHECK failed: type < 62");
  EXPECT_DEATH(ID::CharFromType(static_cast<proto::id::Type>(62)),
               "CHECK failed: type < 62");
  // TempId and RandomId look up the character first, so they stop with the same message as
  // CharFromType.
  EXPECT_DEATH(ID::TempId(proto::id::NAVIGATION_OBJECT),
               "CHECK failed: type < 62");
  EXPECT_DEATH(ID::RandomId(proto::id::ORRIMANTLE_RECORD, ""),
               "CHECK failed: type < 62");
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
