// The behaviour classes of the object types.
//
// One class per row of the type table (type_table.h), each bound to the
// generated message of the same name (CellSection to syncer.Section), plus
// UnknownType for every other type number. Type::Get is the registry that
// makes them; callers normally hold them as syncer::Type. Classes without
// overrides are declared from the table; those that override a hook or an
// accessor are declared below by hand and say so in their declaration.
//
// Thread contract: stateless (UnknownType holds only its code); any thread.

#ifndef SYNCER_CORE_TYPES_H_
#define SYNCER_CORE_TYPES_H_

#include <cstdint>
#include <string>

#include "syncer/core/known_type.h"
#include "syncer/core/type.h"
#include "syncer/core/type_table.h"

namespace syncer {
#define SYNCER_TYPE_FORWARD_(Class, Message, CODE, list, Declared) \
  class Message;
SYNCER_ALL_TYPES(SYNCER_TYPE_FORWARD_)
#undef SYNCER_TYPE_FORWARD_
}  // namespace syncer

namespace syncer::types {

#define SYNCER_TYPE_EXTERN_(Class, Message, CODE, list, Declared) \
  extern template class KnownType<::syncer::Message>;
SYNCER_LISTED_TYPES(SYNCER_TYPE_EXTERN_)
#undef SYNCER_TYPE_EXTERN_

// A type number without a behaviour class: reflection accessors, empty hooks,
// checksums recorded. `code` may be any value, valid or not (-1 for an id too
// short to carry a type).
class UnknownType : public Type {
 public:
  explicit UnknownType(int32_t code) : code_(code) {}
  proto::id::Type code() const override;

 private:
  const int32_t code_;
};

// The classes without overrides, declared from the type table.
#define SYNCER_TYPE_DECLARE_PLAIN_(Class, Message)         \
  class Class : public KnownType<::syncer::Message> {      \
   public:                                                 \
    proto::id::Type code() const override;                 \
  };
#define SYNCER_TYPE_DECLARE_OWN_(Class, Message)
#define SYNCER_TYPE_DECLARE_(Class, Message, CODE, list, Declared) \
  SYNCER_TYPE_DECLARE_##Declared##_(Class, Message)
SYNCER_ALL_TYPES(SYNCER_TYPE_DECLARE_)
#undef SYNCER_TYPE_DECLARE_
#undef SYNCER_TYPE_DECLARE_OWN_
#undef SYNCER_TYPE_DECLARE_PLAIN_

// The classes the table marks OWN.

// The root of a section is its thread; an antimatter section contributes
// nothing to its root's checksum.
class Section : public KnownType<::syncer::Section> {
 public:
  proto::id::Type code() const override;
  std::string root_id(const Object& object) const override;
  uint64_t part_checksum(const Object& object) const override;
};

// Spreadsheet cells: syncer.Section messages filed under their own type. A
// cell travels in cell chunks, never alone, so it has no root of its own and
// keeps every default hook.
class CellSection : public KnownType<::syncer::Section> {
 public:
  proto::id::Type code() const override;
  // Logs a warning and answers "".
  std::string root_id(const Object& object) const override;
};

}  // namespace syncer::types

#endif  // SYNCER_CORE_TYPES_H_
