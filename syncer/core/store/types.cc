/*
 * Emits the KnownType instantiations that the header declares extern and gives the table's classes
 * their code(), checking at compile time that each derives from the template of its message.
 * UnknownType and the root and checksum accessors of the two section classes are written out by
 * hand.
 */
#include "syncer/core/store/types.h"

#include <type_traits>

#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"

namespace syncer::types {

// An explicit instantiation may be defined only once per message, and Section and CellSection
// share syncer.Section.
#define SYNCER_TYPE_INSTANTIATE_(Class, Message, CODE, list, Declared) \
  template class KnownType<::syncer::Message>;
SYNCER_LISTED_TYPES(SYNCER_TYPE_INSTANTIATE_)
#undef SYNCER_TYPE_INSTANTIATE_

#define SYNCER_TYPE_CODE_(Class, Message, CODE, list, Declared)          \
  static_assert(std::is_base_of_v<KnownType<::syncer::Message>, Class>); \
  proto::id::Type Class::code() const { return proto::id::CODE; }
SYNCER_ALL_TYPES(SYNCER_TYPE_CODE_)
#undef SYNCER_TYPE_CODE_

proto::id::Type UnknownType::code() const {
  return static_cast<proto::id::Type>(code_);
}

std::string Section::root_id(const Object& object) const {
  return Cast(object).thread_id();
}

uint64_t Section::part_checksum(const Object& object) const {
  const ::syncer::Section& section = Cast(object);
  return section.is_antimatter_section() ? 0 : section.part_checksum();
}

std::string CellSection::root_id(const Object& object) const {
  LOG(WARN) << "root_id should not be called on cell section "
            << Cast(object).id();
  return "";
}

}  // namespace syncer::types
