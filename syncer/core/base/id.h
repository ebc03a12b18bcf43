// Object ids. An id alone tells the type of the object it names: the store files
// objects by type, and checksums and sync requests are grouped by the types
// under a root object. `ID` makes new ids on the client, recognises the id
// forms and decodes the type of any id.
//
// The forms: server ids (11 characters, type character at position 4),
// temporary ids ("temp:" and the type character), sharded temporary thread ids
// ("temp:A:" and 3 shard characters), new-section ids ("temp:C:"...),
// cell-section ids ("s:a;b", "temp:s:a;b"), navigation ids ("navigation:"...),
// CRM record ids ("ozr:"...) and CRM view ids ("ozr-v:"..., "ozrd-v:"...).
//
// Type characters: 'A'-'Z' for 0-25, 'a'-'z' for 26-51, '0'-'9' for 52-61.
// Whatever no rule recognises decodes to kUnknownType (95), which is no value
// of proto::id::Type.
//
// Thread contract: stateless; any thread. New ids draw from the process-wide
// random source.

#ifndef SYNCER_CORE_BASE_ID_H_
#define SYNCER_CORE_BASE_ID_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Ids arrive as strings and as the database's key slices alike.
#include "leveldb/slice.h"

namespace proto::id {
enum Type : int;
}  // namespace proto::id

namespace syncer {

class ID {
 public:
  // The type of an id that no rule recognises.
  static constexpr proto::id::Type kUnknownType =
      static_cast<proto::id::Type>(95);

  ID() = delete;

  // The type character of `type`; a type of 62 or more has none and is fatal.
  static char CharFromType(proto::id::Type type);

  // The type of any id; kUnknownType when no rule recognises it.
  static proto::id::Type Type(const leveldb::Slice& id);

  // 32 lowercase hex digits from four random 32-bit values.
  static std::string Guid();

  // "temp:" + Guid() with its first digit replaced by the type character.
  static std::string TempId(proto::id::Type type);

  // Uniform over 0..32767.
  static uint32_t RandomShard();

  // Three characters, one per 5-bit group of the low 15 bits, most significant
  // first; higher bits are ignored.
  static std::string GetShardCharsFromShard(uint32_t shard);

  // "temp:A:" + `shard_chars` + Guid().
  static std::string ShardedTempThreadId(const std::string& shard_chars);

  // An 11-character server-style id. A non-empty `prefix` supplies positions
  // 0-3 and must hold at least four characters; an empty one gives three
  // random letters and 'A'.
  static std::string RandomId(proto::id::Type type, const std::string& prefix);

  // The object types in the group of the root `root_id`; empty for an id that
  // is no root.
  static std::set<proto::id::Type> GroupIdTypesForRoot(
      const leveldb::Slice& root_id);

  // At least 7 characters beginning "temp:", and no new-section id. A temporary
  // cell-section id is temporary exactly when one of its parts is.
  static bool IsTempId(const leveldb::Slice& id);

  // An id the servers made: 11 characters whose type character names an
  // object type, and no other form.
  static bool IsServerId(const leveldb::Slice& id);

  // Begins "temp:C:", or is a temporary cell-section id none of whose parts is
  // temporary; at least 9 characters.
  static bool IsNewSectionId(const leveldb::Slice& id);

  // The parts of "ozr-v:<15|18>/<15|18>/<user id>[/<thread id>]". Reading stops
  // where the shape breaks, returning the parts read so far.
  static std::vector<std::string> parseOrrimantleRecordViewSyncerId(
      const leveldb::Slice& id);

  // A complete CRM record view id: 3 parts, or 4 whose last is a thread id.
  static bool IsOZRVId(const leveldb::Slice& id);

  // The "/"-separated parts after "ozrd-v:"; a trailing "/" adds no empty part.
  static std::vector<std::string> parseOZRDVId(const leveldb::Slice& id);
};

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_ID_H_
