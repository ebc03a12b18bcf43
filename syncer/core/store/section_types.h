// Section types whose sections hold other sections. When a section of one of
// these types is edited, the position paths of the sections it contains are
// recomputed.
//
// Thread-safe: a constant built during static initialisation.

#ifndef SYNCER_CORE_STORE_SECTION_TYPES_H_
#define SYNCER_CORE_STORE_SECTION_TYPES_H_

#include <set>

#include "section.pb.h"

namespace syncer {

// Namespace-scope const: every unit that includes this header has its own copy.
const std::set<proto::section::Section_Type> CONTAINER_SECTION_TYPES_ = {
    proto::section::Section::LIST_TYPE,
    proto::section::Section::TABLE_BODY_TYPE,
    proto::section::Section::TABLE_COL_TYPE,
    proto::section::Section::TABLE_ROW_TYPE,
    proto::section::Section::ELEMENT_BODY_TYPE,
    proto::section::Section::PRESENTATION_TYPE,
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_SECTION_TYPES_H_
