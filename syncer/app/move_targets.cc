/*
 * Decides which folders may receive a moved folder and in what order targets are listed, using
 * paths, parents, workgroup fields and a borrowed score map.
 */
#include "syncer/app/move_targets.h"

#include "folders_common.pb.h"
#include "syncer.pb.h"

namespace syncer {

// An empty path must be refused before the search, because find matches an empty string in every
// path.
bool IsFolderMoveAllowed(const Folder& moving, const Folder& candidate) {
  // A plain substring test: the folder itself and everything under it.
  if (moving.full_path().empty() ||
      candidate.full_path().find(moving.full_path()) != std::string::npos) {
    return false;
  }
  if (candidate.id() == moving.parent_id()) return false;
  // Either field alone marks the folder as a workgroup's.
  const bool in_workgroup = !moving.workgroup_id().empty() ||
                            moving.direct_workgroup_ids_size() > 0;
  return !in_workgroup ||
         candidate.folder_type() == proto::folders::FolderEnum::PRIVATE;
}

bool MoveTargetOrder::operator()(const std::string& a,
                                 const std::string& b) const {
  const double score_a = ScoreOf(a);
  const double score_b = ScoreOf(b);
  if (score_a != score_b) return score_a > score_b;
  return b < a;
}

double MoveTargetOrder::ScoreOf(const std::string& id) const {
  auto it = scores_->find(id);
  return it == scores_->end() ? 0.0 : it->second;
}

}  // namespace syncer
