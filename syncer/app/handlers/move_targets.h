// The rules that pick and order the folders an object may be moved into.
//
// Thread contract: stateless; callable from any thread.

#ifndef SYNCER_APP_HANDLERS_MOVE_TARGETS_H_
#define SYNCER_APP_HANDLERS_MOVE_TARGETS_H_

#include <string>

namespace syncer {

class Folder;

// Whether `moving` may be moved into `candidate`: not into itself or a
// folder under it (its path inside the candidate's), not into its current
// parent, and a workgroup's folder only into a private one.
bool IsFolderMoveAllowed(const Folder& moving, const Folder& candidate);

// A folder an object may be moved into, with its score.
struct MoveTarget {
  double score = 0;
  std::string id;
};

// The order of move targets: higher score first; equal scores by id, the
// greater bytes first (an id before its own prefixes). Strict on distinct
// ids, so any sort gives the same list.
bool MoveTargetBefore(const MoveTarget& a, const MoveTarget& b);

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_MOVE_TARGETS_H_
