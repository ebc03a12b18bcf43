// The fixed vocabulary of emoji short names that the search index answers
// emoji queries from. Each name is lowercase ASCII letters, digits, "_" and
// "-", and appears once.
//
// Thread-safe: built during static initialisation and never changed after.

#ifndef SYNCER_CORE_BASE_EMOJI_NAMES_H_
#define SYNCER_CORE_BASE_EMOJI_NAMES_H_

#include <string>
#include <vector>

namespace syncer {

// The index sees the names in this order, so it must stay stable between runs.
extern const std::vector<std::string> kEmojiNames;

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_EMOJI_NAMES_H_
