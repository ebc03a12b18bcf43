/*
 * Decides from the two folder records alone whether a move is allowed, and ranks the candidates by
 * score, then id.
 */
#include "syncer/app/handlers/move_targets.h"

#include "folders_common.pb.h"
#include "syncer.pb.h"

namespace syncer {

bool IsFolderMoveAllowed(const Folder& moving, const Folder& candidate) {
  // A plain substring test: the folder itself and everything under it.
  if (moving.full_path().empty() ||
      candidate.full_path().find(moving.full_path()) != std::string::npos) {
    // A moving folder with an empty path is refused every candidate.
    return false;
  }
  if (candidate.id() == moving.parent_id()) return false;
  // Either sign of a workgroup is enough.
  const bool in_workgroup = !moving.workgroup_id().empty() ||
                            moving.direct_workgroup_ids_size() > 0;
  return !in_workgroup ||
         candidate.folder_type() == proto::folders::FolderEnum::PRIVATE;
}

bool MoveTargetBefore(const MoveTarget& a, const MoveTarget& b) {
  if (a.score != b.score) return a.score > b.score;
  return b.id < a.id;
}

}  // namespace syncer
