// Handlers of the document editor: checklist ticks, editor merges, the
// diagnostic dump of a thread, first-open marks and local snapshots.

#include <sstream>
#include <string>
#include <vector>

#include "handlers.pb.h"
#include "id.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/editor.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/preferences.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/storage_typed_visit.h"

namespace syncer {

namespace {

// Copies into `out` every stored record of `type` that belongs to
// `thread_id`, deleted ones too, in the store's key order.
template <typename Record>
bool CollectThreadRecords(Storage* storage, proto::id::Type type,
                          const std::string& thread_id,
                          google::protobuf::RepeatedPtrField<Record>* out) {
  // The filter runs in the visitor, so the records of other threads are read too and then passed
  // over. The result is the one ReadType gives; records added before a failure stay in `out`.
  return ReadType<Record>(storage, type, [&](const Record& record) {
    if (record.thread_id() == thread_id) *out->Add() = record;
  });
}

// The thread and every member, invitation, document, message and section
// of it. False when the thread is not stored or the store could not be read
// to the end.
bool BuildDiagnosticPayload(Database* database, const std::string& thread_id,
                            Payload* payload) {
  // add_threads() runs before the read, so a failed read still leaves a thread entry in `payload`.
  // A caller must drop the payload when this returns false.
  if (!handlers::ReadTyped(database, proto::id::THREAD, thread_id,
                           payload->add_threads())) {
    return false;
  }
  Storage* storage = database->storage();
  return CollectThreadRecords(storage, proto::id::THREAD_MEMBER, thread_id,
                              payload->mutable_thread_members()) &&
         CollectThreadRecords(storage, proto::id::INVITED_THREAD_MEMBER,
                              thread_id,
                              payload->mutable_invited_thread_members()) &&
         CollectThreadRecords(storage, proto::id::DOCUMENT, thread_id,
                              payload->mutable_documents()) &&
         CollectThreadRecords(storage, proto::id::MESSAGE, thread_id,
                              payload->mutable_messages()) &&
         CollectThreadRecords(storage, proto::id::SECTION, thread_id,
                              payload->mutable_sections());
}

}  // namespace

// Registers the editor's handlers with `table`. Each is named as a template argument, so a renamed
// or removed method breaks the build here and not a call at run time.
void ServeEditorHandlers(HandlerTable* table) {
  table->Serve<&Handlers::ToggleSectionCheckedState>();
  table->Serve<&Handlers::UpdateFromEditor>();
  table->Serve<&Handlers::GetEditorDiagnosticReport>();
  table->Serve<&Handlers::RecordEditorLoad>();
  table->Serve<&Handlers::SaveLocalDocumentSnapshot>();
  table->Serve<&Handlers::GetLocalDocumentSnapshots>();
}

// Sets the tick of one stored section, or flips it when the request names no state. The section is
// written even when the tick stays as it was, so updated_usec moves with each successful call.
bool Handlers::ToggleSectionCheckedState(
    const proto::handlers::ToggleSectionCheckedState::Request& request,
    proto::handlers::ToggleSectionCheckedState::Response* /*response*/,
    Changes* changes) {
  Section section;
  if (!handlers::ReadTyped(database_, proto::id::SECTION, request.section_id(),
                           &section)) {
    return false;
  }
  // A section without attributes reads as unticked. With no `checked` in the request, the first
  // call then gives !false = true and the second !true = false.
  const bool checked = request.has_checked()
                           ? request.checked()
                           : !section.attributes().checked();
  section.mutable_attributes()->set_checked(checked);
  section.set_updated_usec(database_->clock()->NowMicros());
  // Done before the write, because the dirty list is stored with the section. updated_usec gets no
  // mark of its own.
  handlers::MarkDirty(&section, Section::kAttributesFieldNumber);
  return handlers::WriteObjects(database_, {&section}, changes);
}

bool Handlers::UpdateFromEditor(
    const proto::handlers::UpdateFromEditor::Request& request,
    proto::handlers::UpdateFromEditor::Response* /*response*/, Changes* changes) {
  proto::rollouts::RolloutState rollouts;
  database_->preferences()->GetRolloutState(&rollouts);
  std::vector<std::string> section_ids;
  // The list is read only with the flag on. With it off `section_ids` stays empty, and an
  // unreadable list cannot fail the call.
  if (rollouts.syncer_position_path_update() &&
      !handlers::LoadList(database_, "Section/" + request.document_id(),
                          &section_ids)) {
    LOG(ERROR) << "Editor update of " << request.document_id()
               << " failed: its section list could not be read";
    return false;
  }
  // The merge gets the same rollout state that decided about the list, so both steps go by one
  // reading of the flags.
  return database_->storage()->UpdateFromEditor(
      request.thread_id(), request.document_id(), request.document_data(),
      changes, section_ids, rollouts);
}

bool Handlers::GetEditorDiagnosticReport(
    const proto::handlers::GetEditorDiagnosticReport::Request& request,
    proto::handlers::GetEditorDiagnosticReport::Response* response,
    Changes* /*changes*/) {
  // Gathered in a local payload and then written to a local stream, so that `response` is touched
  // only after both steps have succeeded.
  Payload payload;
  if (!BuildDiagnosticPayload(database_, request.thread_id(), &payload)) {
    return false;
  }
  std::ostringstream out;
  if (!Editor::OutputBinary(payload, out)) return false;
  response->set_binary_data(out.str());
  return true;
}

bool Handlers::RecordEditorLoad(
    const proto::handlers::RecordEditorLoad::Request& request,
    proto::handlers::RecordEditorLoad::Response* /*response*/, Changes* /*changes*/) {
  const std::string& thread_id = request.thread_id();
  // Temp ids are refused whatever their kind. The check comes before the checksum is asked, so a
  // refused id is not marked opened.
  if (ID::IsTempId(thread_id) || ID::Type(thread_id) != proto::id::THREAD) {
    LOG(ERROR) << "Bad thread: " << thread_id;
    return false;
  }
  Checksum* checksum = database_->checksum();
  // Read before the mark below is set; asked afterwards, even a first opening would count as a
  // repeated one.
  const bool opened_before = checksum->RootIdHasBeenOpened(thread_id);
  if (!opened_before && !checksum->MarkRootIdOpened(thread_id)) {
    // The metric still tells this opening; the next one counts as first.
    LOG(ERROR) << "Could not mark " << thread_id << " opened";
  }
  std::string name = opened_before ? "non_first_open" : "first_open";
  // Asked anew at each opening, apart from the first-open mark: a thread that is safe to open
  // gives "first_open_available" and then "non_first_open_available".
  name += checksum->RootIdSafeToOpen(thread_id) ? "_available"
                                                : "_unavailable";
  metrics_->Record(name);
  return true;
}

bool Handlers::SaveLocalDocumentSnapshot(
    const proto::handlers::SaveLocalDocumentSnapshot::Request& request,
    proto::handlers::SaveLocalDocumentSnapshot::Response* /*response*/,
    Changes* changes) {
  LocalDocumentSnapshot snapshot;
  *snapshot.mutable_document_data() = request.document_data();
  // Copied only when present, so a snapshot saved without a dom stays distinct from one with an
  // empty dom.
  if (request.has_dom()) snapshot.set_dom(request.dom());
  return database_->storage()->SaveLocalDocumentSnapshot(
      request.document_id(), snapshot, std::to_string(request.snapshot_ms()),
      changes);
}

// mutable_snapshots() creates the field before the storage is asked, so a document without
// snapshots is answered with an empty list and not with an absent one.
bool Handlers::GetLocalDocumentSnapshots(
    const proto::handlers::GetLocalDocumentSnapshots::Request& request,
    proto::handlers::GetLocalDocumentSnapshots::Response* response,
    Changes* /*changes*/) {
  // An unreadable list still answers what was read; the call ignores the
  // result.
  return database_->storage()->GetLocalDocumentSnapshots(
      request.document_id(), response->mutable_snapshots());
}

}  // namespace syncer
