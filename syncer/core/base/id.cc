/*
 * Decodes an object's type from the text of its id and builds new ids that decode back to the
 * requested type. Type() is the centre: it tries the forms in a fixed order, since one text can
 * fit several, and the record view parser calls back into it to judge an embedded user id. The
 * predicates and parse methods at the end wrap the file-local helpers. No state is kept between
 * calls.
 */
#include "syncer/core/base/id.h"

#include <cstdio>
#include <string_view>

#include "id.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/random.h"

namespace syncer {
namespace {

constexpr std::string_view kTempPrefix = "temp:";
constexpr std::string_view kCellSectionPrefix = "s:";
constexpr std::string_view kTempCellSectionPrefix = "temp:s:";
constexpr std::string_view kNewSectionPrefix = "temp:C:";
constexpr std::string_view kNavigationPrefix = "navigation:";
constexpr std::string_view kRecordPrefix = "ozr:";
constexpr std::string_view kRecordViewPrefix = "ozr-v:";
constexpr std::string_view kDescribeViewPrefix = "ozrd-v:";

constexpr size_t kServerIdLength = 11;
// The prefix and two more characters, so "temp:xy" qualifies and "temp:x" does not. It also
// guarantees that id[5] exists when Type() reads it.
constexpr size_t kMinTempIdLength = 7;
constexpr size_t kMinNewSectionIdLength = 9;

// Only the first 32 can occur: a shard number has 15 bits.
constexpr char kShardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view View(const leveldb::Slice& slice) {
  return std::string_view(slice.data(), slice.size());
}

// Inverse of ID::CharFromType: 'E' gives 4 and 'x' gives 26 + 23 = 49. The result may be a number
// the enumeration does not name, so IsServerId checks validity separately.
proto::id::Type TypeFromChar(char c) {
  int type;
  if (c >= 'A' && c <= 'Z') {
    type = c - 'A';
  } else if (c >= 'a' && c <= 'z') {
    type = 26 + (c - 'a');
  } else if (c >= '0' && c <= '9') {
    type = 52 + (c - '0');
  } else {
    return ID::kUnknownType;
  }
  return static_cast<proto::id::Type>(type);
}

bool LooksTemporary(std::string_view id) {
  return id.size() >= kMinTempIdLength && id.starts_with(kTempPrefix);
}

// IsNewSectionId for an id without ';'. Its cell-section rest then has no
// second part and is itself the first part, and for a first part that looks
// temporary the answer is the same as for that part; so the nesting unrolls
// into a loop.
bool IsNewSectionIdWithoutSeparator(std::string_view id) {
  for (;;) {
    if (id.size() < kMinNewSectionIdLength) return false;
    if (!id.starts_with(kTempCellSectionPrefix)) {
      return id.starts_with(kNewSectionPrefix);
    }
    // Each turn drops seven characters, so the loop ends. "temp:s:temp:Bxyz" leaves "temp:Bxyz",
    // which looks temporary and is judged on the next turn; it has neither prefix, so the answer
    // is false.
    id.remove_prefix(kTempCellSectionPrefix.size());
    if (!LooksTemporary(id)) return true;
  }
}

// Written as loops rather than recursion: ids arrive from the servers and the
// page, and nesting "temp:s:" deeply must not exhaust the stack.
bool IsNewSectionIdImpl(std::string_view id) {
  for (;;) {
    if (id.size() < kMinNewSectionIdLength) return false;
    if (!id.starts_with(kTempCellSectionPrefix)) {
      return id.starts_with(kNewSectionPrefix);
    }
    const std::string_view rest = id.substr(kTempCellSectionPrefix.size());
    const size_t separator = rest.find(';');
    // Without ';' there is no second part; the first part alone decides.
    if (separator == std::string_view::npos) {
      return IsNewSectionIdWithoutSeparator(id);
    }
    const std::string_view first = rest.substr(0, separator);
    // The first part holds no ';', so the separator-free check settles it without recursion.
    if (LooksTemporary(first) && !IsNewSectionIdWithoutSeparator(first)) {
      return false;  // the first part is a temporary id
    }
    const std::string_view second = rest.substr(separator + 1);
    // A second part that does not look temporary ends the search; otherwise it becomes the id of
    // the next turn, so "temp:s:abcAAfghijk;temp:C:xyz" is decided by "temp:C:xyz".
    if (!LooksTemporary(second)) return true;
    id = second;
  }
}

bool IsTempIdImpl(std::string_view id) {
  return LooksTemporary(id) && !IsNewSectionIdImpl(id);
}

// Consumes the id from the left and, at the first mismatch, returns the parts accepted so far.
// Callers must therefore look at the number of parts to tell a complete id from a broken one.
std::vector<std::string> ParseRecordViewId(std::string_view id) {
  std::vector<std::string> parts;
  if (id.size() <= kRecordViewPrefix.size() ||
      !id.starts_with(kRecordViewPrefix)) {
    return parts;
  }
  std::string_view rest = id.substr(kRecordViewPrefix.size());
  // Two identifiers of 15 or 18 characters, each ended by "/".
  for (int i = 0; i < 2; ++i) {
    const size_t slash = rest.find('/');
    // A missing slash gives npos, which equals neither length and ends the parse too.
    if (slash != 15 && slash != 18) return parts;
    parts.emplace_back(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
  }
  // The tail is 11 characters for a user alone, or 11 + 1 + 11 = 23 with a thread.
  const bool has_thread = rest.size() == 2 * kServerIdLength + 1 &&
                          rest[kServerIdLength] == '/';
  if (rest.size() != kServerIdLength && !has_thread) return parts;
  const std::string_view user = rest.substr(0, kServerIdLength);
  // Type() can come back to this parser, but only one level deep: 11 characters cannot hold the
  // 15-character part that must precede this call.
  if (ID::Type(leveldb::Slice(user.data(), user.size())) != proto::id::USER) {
    return parts;
  }
  parts.emplace_back(user);
  if (has_thread) parts.emplace_back(rest.substr(kServerIdLength + 1));
  return parts;
}

std::vector<std::string> ParseDescribeViewId(std::string_view id) {
  std::vector<std::string> parts;
  if (id.size() <= kDescribeViewPrefix.size() ||
      !id.starts_with(kDescribeViewPrefix)) {
    return parts;
  }
  std::string_view rest = id.substr(kDescribeViewPrefix.size());
  // Empty parts between slashes are kept, so "a//c/" gives "a", "" and "c", which Type() counts as
  // three.
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    parts.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

bool IsRecordViewId(std::string_view id) {
  const std::vector<std::string> parts = ParseRecordViewId(id);
  return parts.size() == 3 ||
         (parts.size() == 4 && ID::Type(parts[3]) == proto::id::THREAD);
}

}  // namespace

char ID::CharFromType(proto::id::Type type) {
  CHECK(type >= 0);
  CHECK(type < 62);
  if (type < 26) return static_cast<char>('A' + type);
  if (type < 52) return static_cast<char>('a' + (type - 26));
  return static_cast<char>('0' + (type - 52));
}

proto::id::Type ID::Type(const leveldb::Slice& slice) {
  const std::string_view id = View(slice);
  // Must come before the server id rule, because "s:xAEfghijk" also has 11 characters with 'A' at
  // position 3.
  if (id.starts_with(kCellSectionPrefix)) return proto::id::CELL_SECTION;
  if (id.size() >= kMinNewSectionIdLength &&
      id.starts_with(kTempCellSectionPrefix)) {
    return proto::id::CELL_SECTION;
  }
  const bool new_section = IsNewSectionIdImpl(id);
  // A short "temp:s:a" has eight characters, misses the rule above and is read here by its 's',
  // giving 26 + 18 = 44.
  if (LooksTemporary(id) && !new_section) return TypeFromChar(id[5]);
  if (new_section) return proto::id::SECTION;
  if (id.size() > kNavigationPrefix.size() &&
      id.starts_with(kNavigationPrefix)) {
    return proto::id::NAVIGATION_OBJECT;
  }
  if (id.size() > kRecordPrefix.size() && id.starts_with(kRecordPrefix)) {
    return proto::id::ORRIMANTLE_RECORD;
  }
  if (IsRecordViewId(id)) return proto::id::ORRIMANTLE_RECORD_VIEW;
  switch (ParseDescribeViewId(id).size()) {
    case 3:
      return proto::id::ORRIMANTLE_RECORD_DESCRIBE_VIEW;
    case 5:
      return proto::id::ORRIMANTLE_RECORD_DESCRIBE_LAYOUTS_VIEW;
  }
  if (id.size() == kServerIdLength && (id[3] == 'A' || id[3] == '9')) {
    return TypeFromChar(id[4]);
  }
  return kUnknownType;
}

std::string ID::Guid() {
  std::vector<uint32_t> values(4);
  rand_uint32(&values);
  char hex[4 * 8 + 1];
  for (size_t i = 0; i < values.size(); ++i) {
    // Each call writes eight digits and a terminator that the next call overwrites; the last
    // terminator takes the 33rd byte.
    snprintf(hex + 8 * i, 9, "%08x", values[i]);
  }
  return std::string(hex, 4 * 8);
}

std::string ID::TempId(proto::id::Type type) {
  const char type_char = CharFromType(type);
  std::string id = std::string(kTempPrefix) + Guid();
  // Overwrites rather than inserts, so the id keeps 5 + 32 = 37 characters and the type lands at
  // index 5, where Type() reads it.
  id[kTempPrefix.size()] = type_char;
  return id;
}

uint32_t ID::RandomShard() { return rand_uint32_in_range(0, 32767); }

std::string ID::GetShardCharsFromShard(uint32_t shard) {
  // 1057 is 1 * 1024 + 1 * 32 + 1, so each group is 1 and the result is "BBB".
  return {kShardAlphabet[(shard >> 10) & 31], kShardAlphabet[(shard >> 5) & 31],
          kShardAlphabet[shard & 31]};
}

std::string ID::ShardedTempThreadId(const std::string& shard_chars) {
  return "temp:A:" + shard_chars + Guid();
}

std::string ID::RandomId(proto::id::Type type, const std::string& prefix) {
  const char type_char = CharFromType(type);
  // 0-25 give 'a'-'z' and 26-51 'A'-'Z'.
  auto random_letter = [] {
    const uint32_t n = rand_uint32() % 52;
    return static_cast<char>(n < 26 ? 'a' + n : 'A' + (n - 26));
  };
  std::string id;
  id.reserve(kServerIdLength);
  if (prefix.empty()) {
    for (int i = 0; i < 3; ++i) id += random_letter();
    id += 'A';
  } else {
    // The fourth character is copied unchanged, and Type() needs 'A' or '9' there to read the
    // result as a server id.
    CHECK(prefix.size() >= 4);
    id.append(prefix, 0, 4);
  }
  id += type_char;
  id += 'A';
  for (int i = 0; i < 5; ++i) id += random_letter();
  return id;
}

std::set<proto::id::Type> ID::GroupIdTypesForRoot(
    const leveldb::Slice& root_id) {
  // Goes by the decoded type alone, so a temporary root id gets the same group as a server one.
  switch (Type(root_id)) {
    case proto::id::THREAD:
      return {proto::id::THREAD,        proto::id::DOCUMENT,
              proto::id::SECTION,       proto::id::MESSAGE,
              proto::id::THREAD_MEMBER, proto::id::INVITED_THREAD_MEMBER,
              proto::id::ORRIMANTLE_RECORD_VIEW};
    case proto::id::USER:
      return {proto::id::USER,           proto::id::CONTACT,
              proto::id::SERVICE_IMPORT, proto::id::USER_REQUEST,
              proto::id::SIGNAL,         proto::id::ORRIMANTLE_RECORD_VIEW};
    case proto::id::FOLDER:
      return {proto::id::FOLDER, proto::id::FOLDER_MEMBER,
              proto::id::FOLDER_OBJECT, proto::id::INVITED_FOLDER_MEMBER,
              proto::id::FOLDER_USER};
    case proto::id::WORKGROUP:
      return {proto::id::WORKGROUP, proto::id::WORKGROUP_MEMBER};
    case proto::id::COMPANY:
      return {proto::id::COMPANY, proto::id::COMPANY_MEMBER,
              proto::id::INVITED_COMPANY_MEMBER};
    default:
      return {};
  }
}

bool ID::IsTempId(const leveldb::Slice& id) { return IsTempIdImpl(View(id)); }

bool ID::IsServerId(const leveldb::Slice& slice) {
  const std::string_view id = View(slice);
  if (id.size() != kServerIdLength || (id[3] != 'A' && id[3] != '9')) {
    return false;
  }
  // Another form of the same length decodes first and to another type.
  const proto::id::Type type = Type(slice);
  // For "abcA~fghijk" both sides of the comparison are kUnknownType and match, so the validity
  // check is what rejects it.
  return type == TypeFromChar(id[4]) && proto::id::Type_IsValid(type);
}

bool ID::IsNewSectionId(const leveldb::Slice& id) {
  return IsNewSectionIdImpl(View(id));
}

std::vector<std::string> ID::parseOrrimantleRecordViewSyncerId(
    const leveldb::Slice& id) {
  return ParseRecordViewId(View(id));
}

bool ID::IsOZRVId(const leveldb::Slice& id) { return IsRecordViewId(View(id)); }

std::vector<std::string> ID::parseOZRDVId(const leveldb::Slice& id) {
  return ParseDescribeViewId(View(id));
}

}  // namespace syncer
