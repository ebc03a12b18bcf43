// The rules that pick and order the folders an object may be moved into.
//
// Thread contract: stateless; callable from any thread.

#ifndef SYNCER_APP_MOVE_TARGETS_H_
#define SYNCER_APP_MOVE_TARGETS_H_

#include <map>
#include <string>

namespace syncer {

class Folder;

// Whether `moving` may be moved into `candidate`: not into itself or a
// folder under it (its path inside the candidate's), not into its current
// parent, and a workgroup's folder only into a private one.
bool IsFolderMoveAllowed(const Folder& moving, const Folder& candidate);

// The order of move targets: higher score first; equal scores by id, the
// greater bytes first (an id before its own prefixes). An id without a score
// counts as 0. Strict on distinct ids, so any sort gives the same list.
class MoveTargetOrder {
 public:
  // `scores` must outlive the order.
  explicit MoveTargetOrder(const std::map<std::string, double>* scores)
      : scores_(scores) {}

  bool operator()(const std::string& a, const std::string& b) const;

 private:
  double ScoreOf(const std::string& id) const;

  const std::map<std::string, double>* scores_;
};

}  // namespace syncer

#endif  // SYNCER_APP_MOVE_TARGETS_H_
