// Ordering keys: strings of the letters A-Z and a-z whose byte order is the
// order of objects in a list. A key is made between its two neighbours when an
// object is placed, so placing never rewrites the keys of other objects.
//
// Keys compare byte by byte, a proper prefix first, so every capital letter
// sorts before every small letter. Generated keys never end in 'A': nothing
// made of letters fits between "x" and "xA", so such a key could never get a
// neighbour inserted just before it.
//
// Thread contract: pure functions; any thread.

#ifndef SYNCER_CORE_BASE_ORDER_H_
#define SYNCER_CORE_BASE_ORDER_H_

#include <string>
#include <string_view>

namespace syncer {

class Order {
 public:
  Order() = delete;

  // A key sorting strictly between `before` and `after`; an empty side means
  // no neighbour there. Neighbours come from synced data and may be out of
  // order or not made by this generator: the answer is then "aaa" (or, where
  // some key fits between them, such a key), never a crash.
  static std::string Generate(std::string_view before, std::string_view after);

  // A key that sorts in the opposite order, for descending indexes: letters are
  // mirrored ('A' <-> 'z', 'Z' <-> 'a'), anything else becomes 'a', and "~" is
  // appended so the inverse of a key sorts after those of its extensions.
  static std::string Inverse(std::string_view key);
};

// Whether `candidate` may be placed between `before` and `after` (either may be
// empty for no neighbour): not empty, strictly between its neighbours, and not
// `before` + "A".
bool Ok(std::string_view before, std::string_view candidate,
        std::string_view after);

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_ORDER_H_
