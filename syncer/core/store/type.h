// The behaviour of an object type.
//
// Every synced object is a message of package syncer. The store never switches
// on message classes: it asks the object's Type for the shared header fields
// (id, sequence, deleted, dirty and pending field lists, root id, checksums),
// to create empty objects, and to keep everything derived from an object
// (sorted indexes, parcels, in-memory indexes, checksums, references to a
// temporary id) in step when the object is written, removed, renamed or
// loaded.
//
// The base class reads the header by field number through reflection and its
// hooks do nothing (except that checksums are recorded). KnownType binds the
// interface to one generated class (known_type.h); the registered behaviour
// classes live in types.h; every other type number gets an UnknownType. One
// table (type_table.h) says which class, message, type number and payload
// list belong together; the registry, the payload walk and the class
// declarations are all made from it.
//
// Behaviour objects are stateless and cheap: each caller makes one with Get,
// uses it and lets it go; nothing caches them. Thread contract: every
// operation is const and safe from any thread; the hooks' own objects (batch,
// storage, indexes, change set) carry their own contracts.

#ifndef SYNCER_CORE_STORE_TYPE_H_
#define SYNCER_CORE_STORE_TYPE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "syncer/core/store/object.h"
#include "syncer/db/names.h"

namespace proto::id {
enum Type : int;
}  // namespace proto::id

namespace syncer {

class Changes;
class Checksum;
class Index;
class LocalIndexes;
class Payload;
class Storage;
enum Source_Type : int;

class Type {
 public:
  // Called with each object's id, its behaviour and the object; false stops
  // the walk.
  using EnumerateCallback = std::function<bool(
      const std::string& id, const Type& type, const Object& object)>;
  using TypeCallback = std::function<void(const Type& type)>;

  // The checksum value that marks an object whose checksum a forced resync
  // invalidated.
  static constexpr uint64_t kInvalidChecksum = 666;

  virtual ~Type();

  // Header accessors. The base reads fields by number through reflection;
  // a field the message lacks reads as empty, zero or false.
  virtual std::string id(const Object& object) const;            // 1
  virtual int64_t sequence(const Object& object) const;          // 2
  virtual int64_t overlay_sequence(const Object& object) const;  // 115
  virtual bool deleted(const Object& object) const;              // 3
  virtual std::string temp_id(const Object& object) const;       // 100
  // Field 102 when not empty, otherwise the id.
  virtual std::string root_id(const Object& object) const;
  virtual uint64_t part_checksum(const Object& object) const;  // 103
  virtual uint64_t modality(const Object& object) const;       // 104
  virtual bool is_guest(const Object& object) const;           // 105
  // Whether field 4 (dirty) or 5 (pending) has an element.
  virtual bool dirty(const Object& object) const;
  virtual bool pending(const Object& object) const;
  // The field numbers those lists hold, in order.
  virtual std::vector<int32_t> dirty_fields(const Object& object) const;
  virtual std::vector<int32_t> pending_fields(const Object& object) const;

  virtual proto::id::Type code() const = 0;

  // A new, empty object of the type's class; null when the type has no
  // class.
  virtual std::unique_ptr<Object> CreateObject() const;
  // Whether the type's accessors and hooks may read `object`: it is of the
  // type's class, or the type has no class (it reads any message by field
  // number). Reading an object of another class is a fatal check, so code
  // holding outside objects asks first.
  virtual bool IsInstance(const Object& object) const;
  // Whether the type has a message class (a registered behaviour).
  virtual bool HasClass() const;

  // Hooks the store calls while it writes. `remove` is true when the object
  // must be taken out of everything it maintains (tombstoned, or its previous
  // version replaced); `user_id` is the signed-in user's id.
  virtual void UpdateIndexes(db::WriteBatch* batch, Storage* storage,
                             Index* index, const std::string& user_id,
                             const Object& object, bool remove,
                             Changes* changes) const;
  virtual void UpdateParcels(db::WriteBatch* batch, Storage* storage,
                             const Object& object, bool remove,
                             Changes* changes) const;
  virtual void RewriteTempId(db::WriteBatch* batch, Storage* storage,
                             const Object& object, const std::string& temp_id,
                             const std::string& real_id,
                             Changes* changes) const;
  virtual void UpdateLocalIndexesForObject(const Object& object,
                                           Storage* storage,
                                           LocalIndexes* local_indexes,
                                           Changes* changes) const;
  virtual void UpdateLocalIndexesForType(Storage* storage,
                                         LocalIndexes* local_indexes,
                                         Changes* changes) const;
  // Base: UpdateLocalIndexesForType without a change set.
  virtual void InitializeLocalIndexesForType(Storage* storage,
                                             LocalIndexes* local_indexes,
                                             const Payload& primed) const;
  virtual void MarkIndexes(const Object& object, Changes* changes) const;
  // Base: records the object's checksum in the checksum store.
  virtual void UpdateChecksums(db::WriteBatch* batch, Storage* storage,
                               const Object& object,
                               Checksum* checksum, Source_Type source) const;
  // Sets fields 103 and 104 to kInvalidChecksum, so that the object's root is
  // verified and fetched again.
  virtual void InvalidateChecksum(Object* object) const;

  // The registered behaviour of `type`, or an UnknownType holding it. Never
  // null.
  static std::unique_ptr<Type> Get(proto::id::Type type);
  // The behaviour of the type encoded in `id`.
  static std::unique_ptr<Type> Get(const db::Slice& id);
  // The behaviour of the type of `object`'s id (field 1); an id too short to
  // carry a type (5 characters or fewer) gives an UnknownType with code -1.
  static std::unique_ptr<Type> Get(const Object& object);

  // Calls `callback` with the behaviour of every valid type number, ascending.
  static void EnumerateTypes(const TypeCallback& callback);

  // Calls `callback` for every object of the payload's object lists, list by
  // list in the fixed order in which server data is applied. False as soon
  // as the callback returns false.
  static bool Enumerate(const Payload& payload,
                        const EnumerateCallback& callback);

  // Appends an empty object to the list of `payload` that holds `id`'s type
  // and returns it (owned by the payload); null when that type has no list.
  static Object* CreateObjectInPayload(Payload* payload, const db::Slice& id);
  // Appends a copy of `object` to the list of `payload` that holds objects of
  // its class, when its id (field 1) names that list's type; false, and
  // nothing added, otherwise.
  static bool AddCopyToPayload(Payload* payload, const Object& object);

  // The types loaded whole at start-up and always copied into change sets.
  static const std::set<proto::id::Type>& primed_types();
  // The types loaded for a linked (secondary) account.
  static const std::set<proto::id::Type>& linked_account_primed_types();

 protected:
  Type() = default;
  Type(const Type&) = default;
  Type& operator=(const Type&) = default;
};

// Whether the type that `object`'s id (field 1) names may read it: the
// object is of that type's class, or that type has no class. Writers check
// outside objects (server data, pages' requests) with it and refuse, with an
// error naming ids only, an object whose id names a type of another class.
bool ObjectMatchesIdType(const Object& object);

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_TYPE_H_
