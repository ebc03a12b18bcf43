/*
 * Runs the checksum passes: RunPass reads the root list, Filter sends it whole or as a delta and
 * merges the answer, and Repair requests the roots that answer names. Filter and Repair return
 * false when a stop was seen or a request failed; a failed request has by then scheduled its own
 * retry, so RunPass sets the normal pace after success alone. The filter base and the load-object
 * states are what one pass hands to the next.
 */
#include "syncer/app/runtime/checksum_loop.h"

#include <google/protobuf/field_mask.pb.h>
#include <google/protobuf/util/field_mask_util.h>

#include <set>
#include <utility>

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/app/api/api.h"
#include "syncer/app/api/server_pace.h"
#include "syncer/app/runtime/loop_merge.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"

namespace syncer {
namespace {

using google::protobuf::util::FieldMaskUtil;
using proto::api::ChecksumRequest;
using proto::api::LoadObjectState;
using proto::api::RootData;
using proto::api::SyncerResponse;

// Every field of a checksum request but its roots.
const google::protobuf::FieldMask& AllButRoots() {
  // Built once from the message's descriptor, so a field added to ChecksumRequest reaches the
  // deltas without a change here.
  static const google::protobuf::FieldMask mask = [] {
    google::protobuf::FieldMask paths;
    const google::protobuf::Descriptor* descriptor =
        ChecksumRequest::descriptor();
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const google::protobuf::FieldDescriptor* field = descriptor->field(i);
      if (field->number() != ChecksumRequest::kRootDataFieldNumber) {
        paths.add_paths(field->name());
      }
    }
    return paths;
  }();
  return mask;
}

}  // namespace

ChecksumLoop::ChecksumLoop(API* api, Database* database, Delegate* delegate,
                           const Clock* clock)
    : Loop(clock != nullptr ? clock : Clock::Monotonic()),
      api_(api),
      database_(database),
      delegate_(delegate),
      changes_clock_(clock),
      clock_(clock != nullptr ? clock : Clock::Monotonic()) {
  CHECK(api_ != nullptr && database_ != nullptr && delegate_ != nullptr);
}

// Stops here and not in the base class, because a running pass uses members that are gone once
// this destructor ends.
ChecksumLoop::~ChecksumLoop() { Stop(); }

std::string ChecksumLoop::Name() { return "ChecksumLoop"; }

void ChecksumLoop::BuildFilterRequest(const ChecksumRequest& full,
                                      ChecksumRequest* out) const {
  if (filter_base_ == nullptr) {
    *out = full;
    return;
  }
  out->Clear();
  // The mask covers the base checksum too, so that field is set after the copy.
  FieldMaskUtil::MergeMessageTo(full, AllButRoots(),
                                FieldMaskUtil::MergeOptions(), out);
  out->set_filter_base_checksum(filter_base_checksum_);
  // Marks base roots found in `full`, changed ones included: a changed root is sent again, not
  // removed. With base a, b and full a, c, the request sends c and removes b.
  std::vector<bool> kept(filter_base_roots_.size(), false);
  int next = 0;
  for (const RootData& root : full.root_data()) {
    const int position = FindBaseRoot(root.root_id(), next);
    if (position >= 0) {
      // The guess moves on from the last match. With base a, b, c and full a, c, the guess for c
      // is 1, the index gives 2, and the next guess is 3.
      next = position + 1;
      kept[position] = true;
      // An absent receipt compares as one of default values.
      const BaseRoot& base = filter_base_roots_[position];
      if (base.checksum == root.checksum() &&
          base.signature == root.receipt().signature()) {
        continue;
      }
    }
    *out->add_root_data() = root;
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    if (!kept[i]) {
      out->add_remove_roots_from_filter_base(
          filter_base_->root_data(static_cast<int>(i)).root_id());
    }
  }
}

int ChecksumLoop::FindBaseRoot(const std::string& root_id, int hint) const {
  const auto& roots = filter_base_->root_data();
  // The guess may be one past the end, after a match on the last root. Comparing the id means that
  // a wrong guess costs a lookup but gives no wrong position.
  if (hint < roots.size() && roots[hint].root_id() == root_id) return hint;
  const auto found = filter_base_index_.find(root_id);
  return found == filter_base_index_.end() ? -1 : found->second;
}

void ChecksumLoop::StoreFilterBase(uint64_t checksum,
                                   const ChecksumRequest& full) {
  ResetFilterBase();
  filter_base_checksum_ = checksum;
  filter_base_ = std::make_unique<ChecksumRequest>();
  *filter_base_->mutable_root_data() = full.root_data();
  const auto& roots = filter_base_->root_data();
  filter_base_roots_.reserve(roots.size());
  filter_base_index_.reserve(roots.size());
  for (int i = 0; i < roots.size(); ++i) {
    filter_base_roots_.push_back(
        BaseRoot{roots[i].checksum(), roots[i].receipt().signature()});
    // The key views the string in filter_base_, not in the caller's `full`, which may go away
    // first.
    filter_base_index_.emplace(roots[i].root_id(), i);
  }
}

void ChecksumLoop::ResetFilterBase() {
  filter_base_checksum_ = 0;
  // The index goes before filter_base_, whose strings its keys point into.
  filter_base_index_.clear();
  filter_base_roots_.clear();
  filter_base_.reset();
}

void ChecksumLoop::ExecuteUpdate() {
  // RunPass has several early returns; the call after it reports the end of the pass for each of
  // them.
  RunPass();
  database_->TestSetChecksumLoopExited();
}

void ChecksumLoop::RunPass() {
  ChecksumRequest full;
  if (!database_->GetChecksumFilterRequest(&full)) {
    // A partial list would tell the server that the client lacks roots.
    LOG(ERROR) << "ChecksumLoop: the store's roots could not be read";
    ScheduleAgain(kRetrySeconds);
    return;
  }
  if (Stopping()) return;
  SyncerResponse filtered;
  if (!Filter(full, &filtered) || Stopping()) return;
  const double pace = ChecksumPaceSeconds(filtered, kRetrySeconds);
  if (filtered.root_ids_to_sync_size() > 0) {
    if (Stopping() || !Repair(filtered) || Stopping()) return;
  }
  ScheduleAgain(pace);
}

bool ChecksumLoop::Filter(const ChecksumRequest& full,
                          SyncerResponse* response) {
  ChecksumRequest filter;
  BuildFilterRequest(full, &filter);
  if (!SendFilter(filter, response) || Stopping()) return false;
  if (!response->filter_base_checksum_found()) {
    // The server no longer knows the base.
    ResetFilterBase();
    // Nothing of the first answer may be left to mix with the second.
    response->Clear();
    if (!SendFilter(full, response)) return false;
  }
  if (Stopping()) return false;
  // Zero names no new base, and the one already held stays in use. The base is the full list, even
  // when a delta was sent.
  if (response->next_filter_base_checksum() != 0) {
    StoreFilterBase(response->next_filter_base_checksum(), full);
  }
  if (Stopping()) return false;
  // Comes after StoreFilterBase so that it also drops a base stored from this same answer; the
  // next pass then sends its full list.
  if (response->root_ids_to_destroy_size() > 0) ResetFilterBase();
  MergeLoopAnswer(database_, delegate_, changes_clock_, *response,
                  Source::CHECKSUM, /*log=*/false);
  return true;
}

bool ChecksumLoop::Repair(const SyncerResponse& filtered) {
  PruneLoadObjectStates();
  ChecksumRequest request;
  database_->GetChecksumRequest(&request, filtered, load_object_states_);
  if (Stopping()) return false;
  SyncerResponse answer;
  if (!api_->Checksum(request, &answer)) {
    ScheduleAgain(kRetrySeconds);
    return false;
  }
  if (Stopping()) return false;
  MergeLoopAnswer(database_, delegate_, changes_clock_, answer,
                  Source::CHECKSUM);
  // Reached only with an answer in hand: after a failed request the states stay as they are for
  // the retry.
  CarryLoadObjectStates(answer);
  return true;
}

bool ChecksumLoop::SendFilter(const ChecksumRequest& request,
                              SyncerResponse* response) {
  if (api_->ChecksumFilter(request, response)) return true;
  ScheduleAgain(kRetrySeconds);
  return false;
}

void ChecksumLoop::PruneLoadObjectStates() {
  // An age of exactly 600 s is kept, 601 s is dropped. The times go first, since the states are
  // then judged by the times that remain.
  const int64_t oldest = clock_->NowMicros() - kLoadObjectStateMaxAgeMicros;
  std::erase_if(last_reported_,
                [oldest](const auto& entry) { return entry.second < oldest; });
  std::erase_if(load_object_states_, [this](const LoadObjectState& state) {
    return last_reported_.count(state.id()) == 0;
  });
}

void ChecksumLoop::CarryLoadObjectStates(const SyncerResponse& response) {
  std::set<std::string> answered;
  for (const LoadObjectState& state : response.load_object_states()) {
    answered.insert(state.id());
  }
  for (const std::string& id : response.load_object_ids_to_delete()) {
    answered.insert(id);
  }
  for (const RootData& marker : response.group_marker_updates()) {
    answered.insert(marker.root_id());
  }

  const int64_t now = clock_->NowMicros();
  std::vector<LoadObjectState> carried(response.load_object_states().begin(),
                                       response.load_object_states().end());
  // A carried state keeps its old time, so its age counts from the server's last report and not
  // from the last request.
  for (const LoadObjectState& state : carried) last_reported_[state.id()] = now;
  for (LoadObjectState& state : load_object_states_) {
    if (answered.count(state.id()) == 0) carried.push_back(std::move(state));
  }
  load_object_states_ = std::move(carried);
}

}  // namespace syncer
