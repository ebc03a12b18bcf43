/*
 * Moves unsaved edits from the database to the server in passes. A pass claims the edits as one
 * request, and that claim ends in one of two ways: the answer is merged, or the objects are made
 * dirty again. Objects that an answer leaves out are worked out by comparing ids and are treated
 * as a failure of their own. The failure count links the passes: BackOff raises it and takes the
 * delay and the decision to report from it, and a complete answer sets it back to zero.
 */
#include "syncer/app/runtime/save_payloads_loop.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/app/api/api.h"
#include "syncer/app/api/delegate.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"

namespace syncer {

namespace {

// Ids of one thread's unsaved edits, by kind, each set ascending.
struct ThreadEdits {
  std::set<std::string> sections;
  std::set<std::string> messages;
  std::set<std::string> cell_sections;
};

// Sections and messages are filed under their root id, cells under the thread id of their entry. A
// thread object adds nothing by itself, so a request that holds just a changed title gives an
// empty map.
std::map<std::string, ThreadEdits> GroupByRoot(const Payload& payload) {
  std::map<std::string, ThreadEdits> roots;
  Type::Enumerate(payload, [&roots](const std::string& id, const Type& type,
                                    const Object& object) {
    // Sections count with server ids and temp ids alike; messages need a temp id, as one with a
    // server id has been accepted before.
    if (type.code() == proto::id::SECTION) {
      roots[type.root_id(object)].sections.insert(id);
    } else if (type.code() == proto::id::MESSAGE &&
               ID::IsTempId(db::Slice(id))) {  // never accepted
      roots[type.root_id(object)].messages.insert(id);
    }
    return true;
  });
  for (const Payload::DocumentCellSections& entry :
       payload.document_cell_sections()) {
    for (const Section& cell : entry.cell_sections()) {
      roots[entry.thread_id()].cell_sections.insert(cell.id());
    }
  }
  return roots;
}

// The ids the answer accounts for: its objects' ids and temp ids, its cells'.
std::set<std::string> AnsweredIds(const Payload& answer) {
  // Both ids go in because a request may name an object by its temp id while the answer names it
  // by its server id. A section sent under a temp id and answered under a new one is then found by
  // the id it was sent with.
  std::set<std::string> answered;
  Type::Enumerate(answer, [&answered](const std::string& id, const Type& type,
                                      const Object& object) {
    answered.insert(id);
    const std::string temp = type.temp_id(object);
    if (!temp.empty()) answered.insert(temp);
    return true;
  });
  for (const Payload::DocumentCellSections& entry :
       answer.document_cell_sections()) {
    for (const Section& cell : entry.cell_sections()) {
      answered.insert(cell.id());
      if (!cell.temp_id().empty()) answered.insert(cell.temp_id());
    }
  }
  return answered;
}

// Copies into `omitted` the part of `request` the answer left out and returns
// how many objects and cells that is.
int OmittedPart(const proto::api::SavePayloadsRequest& request,
                const Payload& answer,
                proto::api::SavePayloadsRequest* omitted) {
  // Say a thread, a section and a message are claimed and the answer holds the first two: the
  // message is copied to `omitted` and the result is 1.
  const std::set<std::string> answered = AnsweredIds(answer);
  Payload* out = omitted->mutable_payloads();
  int count = 0;
  Type::Enumerate(request.payloads(),
                  [&](const std::string& id, const Type&, const Object& object) {
                    if (answered.count(id) > 0) return true;
                    ++count;
                    Type::AddCopyToPayload(out, object);
                    return true;
                  });
  for (const Payload::DocumentCellSections& entry :
       request.payloads().document_cell_sections()) {
    // Created at the first cell that was left out, so an entry whose cells were all answered adds
    // nothing. Of three cells with one answered, a single entry with two cells remains, and the
    // count rises by 2.
    Payload::DocumentCellSections* kept = nullptr;
    for (const Section& cell : entry.cell_sections()) {
      if (answered.count(cell.id()) > 0) continue;
      ++count;
      if (kept == nullptr) {
        kept = out->add_document_cell_sections();
        kept->set_document_id(entry.document_id());
        // GroupByRoot files the cells by this id when the omitted part is reported.
        kept->set_thread_id(entry.thread_id());
        kept->set_spreadsheet_id(entry.spreadsheet_id());
      }
      *kept->add_cell_sections() = cell;
    }
  }
  return count;
}

}  // namespace

SavePayloadsLoop::SavePayloadsLoop(API* api, Database* database,
                                   Delegate* delegate, Metrics* metrics,
                                   const Clock* clock)
    : Loop(clock != nullptr ? clock : Clock::Monotonic()),
      api_(api),
      database_(database),
      delegate_(delegate),
      metrics_(metrics),
      clock_(clock) {
  CHECK(api_ != nullptr && database_ != nullptr && delegate_ != nullptr &&
        metrics_ != nullptr);
}

// The loop must stop while this class is still whole, since a pass uses its overrides and members.
SavePayloadsLoop::~SavePayloadsLoop() { Stop(); }

std::string SavePayloadsLoop::Name() { return "SavePayloadsLoop"; }

// After this the next failure waits 2 s again, and it takes three more to bring a report.
void SavePayloadsLoop::FirstUpdate() { failures_ = 0; }

void SavePayloadsLoop::EndSavingState() { SetSaving(false); }

// Tells the delegate of changes only, so a row of failing passes says "saving" once and repeated
// calls with false stay silent.
void SavePayloadsLoop::SetSaving(bool saving) {
  if (saving_ == saving) return;
  saving_ = saving;
  delegate_->SavingPayloadsChanged(saving);
}

void SavePayloadsLoop::ExecuteUpdate() {
  proto::api::SavePayloadsRequest request;
  UnsavedChanges none;
  Changes claim(Changes::Source::CLIENT, clock_);
  // False means that there is nothing to send or that the claim could not be written; write_error
  // tells the two apart, and the delegate hears of the second.
  if (!database_->GetSavePayloadsRequest(&request, &claim, &none)) {
    SetSaving(false);
    if (claim.write_error()) delegate_->ApplyChanges(claim);
    ScheduleAgain(kIdleSeconds);
    return;
  }
  SetSaving(true);

  proto::api::SyncerResponse response;
  int status = 0;
  const bool sent = api_->SavePayloads(request, &response, &status);
  // An answer that arrives after a stop was asked for is dropped even if it is a success. The
  // objects go back to dirty and are sent again in the next run.
  if (!sent || Stopping()) {
    OnRequestFailed(request, status);
    return;
  }
  // On false, BackOff has already set the next pass; scheduling at once here would defeat the
  // wait.
  if (!MergeAnswer(request, response)) return;
  ScheduleAgain(0);  // whatever was written meanwhile
}

void SavePayloadsLoop::OnRequestFailed(
    const proto::api::SavePayloadsRequest& request, int status) {
  if (!database_->SavePayloadsFailed()) {
    LOG(ERROR) << "SavePayloadsLoop: claimed objects could not be made dirty "
                  "again; they are claimed again at the next start";
  }
  // After a stop no pass follows that could end the saving state. Without a stop it stays on
  // through the back-off, as the edits are still on their way.
  if (Stopping()) SetSaving(false);
  metrics_->Record("save_payloads_error",
                   {{"status_code", std::to_string(status)}});
  BackOff(request, status);
}

bool SavePayloadsLoop::MergeAnswer(
    const proto::api::SavePayloadsRequest& request,
    const proto::api::SyncerResponse& response) {
  proto::api::SavePayloadsRequest omitted;
  const int left_out = OmittedPart(request, response.payloads(), &omitted);
  const bool complete = left_out == 0;
  if (complete) {
    // An empty report clears the earlier ones. After one or two failures nothing was reported, so
    // there is nothing to clear.
    if (failures_ >= kReportAfterFailures) {
      delegate_->UpdateUnsavedChanges(UnsavedChanges());
    }
    failures_ = 0;
    // Undoes the hold that ScheduleAgainNotBefore put on earlier wake-ups, so new edits can start
    // a pass at once.
    EnablePreempt();
  }

  Changes changes(Changes::Source::SYNC, clock_);
  changes.set_payload_mode(Changes::PayloadMode::ALL_BUT_SECTIONS);
  // Runs for incomplete answers too, so the objects that were answered are saved now and do not
  // wait for the ones left out.
  if (database_->SavePayloads(request, response, &changes) ||
      changes.write_error()) {
    delegate_->ApplyChanges(changes);
  }
  changes.Log(Source::SAVE_PAYLOADS);
  if (complete) return true;

  LOG(ERROR) << "SavePayloadsLoop: the answer left " << left_out
             << " claimed objects out; backing off";
  // The request itself succeeded, hence status 200; passing just the omitted part keeps saved
  // objects out of the report.
  BackOff(omitted, 200);
  return false;
}

void SavePayloadsLoop::BackOff(const proto::api::SavePayloadsRequest& unsent,
                               int status) {
  ++failures_;
  if (failures_ >= kReportAfterFailures) {
    UnsavedChanges unsaved;
    GetUnsavedChanges(unsent, &unsaved);
    unsaved.set_most_recent_response_status_code(status);
    delegate_->UpdateUnsavedChanges(unsaved);
  }
  // The count is at least 1 here, so step - 1 cannot wrap below zero. The first failure takes
  // entry 0, 2 s; the sixth takes entry 5, 60 s; the seventh is capped at step 6 and waits 60 s
  // again.
  const size_t step = std::min<size_t>(failures_, std::size(kBackOffSeconds));
  ScheduleAgainNotBefore(kBackOffSeconds[step - 1]);
}

void SavePayloadsLoop::GetUnsavedChanges(
    const proto::api::SavePayloadsRequest& request, UnsavedChanges* out) {
  // The map is sorted by root id, which gives the report its ascending order.
  for (const auto& [root_id, edits] : GroupByRoot(request.payloads())) {
    Thread thread;
    // Edits of a thread that cannot be read or is deleted are left out of the report.
    if (!database_->storage()->Read(root_id, &thread, false) ||
        thread.deleted()) {
      continue;
    }
    UnsavedChanges::UnsavedChange* change = out->add_unsaved_changes();
    change->set_thread_id(root_id);
    for (const std::string& id : edits.sections) change->add_section_ids(id);
    for (const std::string& id : edits.messages) change->add_message_ids(id);
    for (const std::string& id : edits.cell_sections) {
      change->add_cell_section_ids(id);
    }
  }
}

}  // namespace syncer
