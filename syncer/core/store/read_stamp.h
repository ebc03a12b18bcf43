// What a copy of an object read from the store saw of its unsaved edits.
//
// A handler reads an object, changes some fields, adds their numbers to the
// copy's `dirty` list and writes the whole copy back. A field that was dirty
// when the copy was read is in that list already, so the list alone cannot
// tell a field the handler changed from one it only carried; meanwhile the
// user may have edited that field again. A single read (Storage::Read)
// therefore marks a copy of an object with dirty fields with what it read of
// them: the read id, the dirty list and those fields' values, kept in an
// unknown field of the copy that no message declares. The mark travels with
// the copy (also when it is copied or moved) and never leaves the store: the
// record writers and the change sets drop it at every depth (a marked copy
// may be set inside another object), and so does every answer to the page.
// Only this process can make a mark it takes (a keyed check): a copy from
// the page or the servers carrying one is taken as if it carried none.
//
// Thread contract: pure functions of their arguments.

#ifndef SYNCER_CORE_STORE_READ_STAMP_H_
#define SYNCER_CORE_STORE_READ_STAMP_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "syncer/core/store/object.h"

namespace pblite {
struct MessageTable;
}  // namespace pblite

namespace syncer {

// A hash of a record's bytes, keyed for this process only.
uint64_t RecordHash(const std::string& record);

// Marks `copy`, just parsed from `record`, when it has dirty fields.
void StampRead(Object* copy, const std::string& record);

// The hash of the record the copy was read from, when it is marked: a
// stored record with the same hash is still what the copy read (the hash is
// keyed, so a mark made elsewhere names no record's).
std::optional<uint64_t> ReadRecordHash(const Object& copy);

// What the copy read of the object `id`: a message of the copy's class
// holding the id, the read dirty list and the read values of those fields;
// null when the copy carries no mark for `id` (made without a read, read
// clean, read as another object, or marked outside this process).
std::unique_ptr<Object> ReadDirtyFields(const Object& copy,
                                        const std::string& id);

// Whether `object` carries a mark at its top level, made here or not.
bool HasReadStamp(const Object& object);
// Drops the marks at the top level of `object`.
void RemoveReadStamp(Object* object);
// Drops the marks of `object` and of every message inside it.
void RemoveReadStampsDeep(Object* object);

// The record of `object`: its serialized form without a mark at any depth.
std::string RecordBytes(const Object& object);
// The same; when a mark sat below the top level, or not last, `plain` is set
// to a copy of `object` without any, for the change set.
std::string RecordBytes(const Object& object, std::unique_ptr<Object>* plain);

// Whether serialized bytes may hold a mark: they hold its tag. Other bytes
// (a bytes field, a number) may look the same, so a hit proves nothing.
bool MayHoldReadStamp(std::string_view bytes);

// Drops every mark, at any depth, from `bytes`, a serialized message of
// `table`; any other field is kept as it is. False (with `bytes` unchanged)
// when they do not parse.
bool RemoveReadStamps(const pblite::MessageTable& table, std::string* bytes);

// Whether field `number` holds the same value (set or not) in both messages
// of one class.
bool SameFieldValue(const Object& a, const Object& b, int number);

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_READ_STAMP_H_
