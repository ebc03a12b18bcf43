// The handlers that change the settings of one document or one workgroup.
// Both are local writes the save cycle uploads.

#include <string>

#include "handlers.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"
#include "teams_common.pb.h"
#include "threads_common.pb.h"

namespace syncer {

namespace {

// Merges `update` into the stored range of the same id and moves that range
// first. False when no stored range has the id.
bool UpdateImportRange(const proto::threads::ImportRangeMetadata& update,
                       Document* document) {
  auto* ranges = document->mutable_import_range_metadatas();
  for (int i = 0; i < ranges->size(); ++i) {
    if (ranges->Get(i).id() != update.id()) continue;
    // Fields set in the update overwrite the stored ones and unset fields keep their stored value,
    // so an update holding only an id leaves the range's url as it was. Repeated fields would be
    // appended, not replaced.
    ranges->Mutable(i)->MergeFrom(update);
    // This is a swap, not a rotation: the range that was first lands in the matched slot. Matching
    // r3 in r1, r2, r3 gives r3, r2, r1, while a match already in first place needs no move.
    if (i != 0) ranges->Mutable(0)->Swap(ranges->Mutable(i));
    return true;
  }
  // An unknown id is not added as a new range, and the false result keeps the caller from marking
  // the field dirty.
  return false;
}

// Applies the request to the document; true when the thread's inbox copy of
// the title or mini-app mode changed too.
bool ApplyDocumentSettings(const proto::handlers::UpdateDocument::Request& request,
                           Document* document, Thread* thread) {
  bool thread_changed = false;
  // The blocks run in this fixed order whatever the request looks like, and that order is the
  // order of the numbers appended to dirty. A request with a title and a mini-app mode appends the
  // mode's number first, then the title's.
  if (request.has_miniapp_mode()) {
    *document->mutable_miniapp_mode() = request.miniapp_mode();
    document->add_dirty(Document::kMiniappModeFieldNumber);
    // Only the document gets a dirty mark. The thread's inbox record is a local copy that must
    // still be stored, which is what thread_changed tells the caller.
    thread->mutable_inbox_record()->set_miniapp_mode_type(
        request.miniapp_mode().type());
    thread_changed = true;
  }
  // Message settings such as this one are replaced whole, not merged, so a subfield missing from
  // the request is lost from the stored document.
  if (request.has_theme()) {
    *document->mutable_theme() = request.theme();
    document->add_dirty(Document::kThemeFieldNumber);
  }
  if (request.has_title()) {
    document->set_title(request.title());
    document->add_dirty(Document::kTitleFieldNumber);
    thread->mutable_inbox_record()->set_effective_title(request.title());
    thread_changed = true;
  }
  if (request.has_local_time_offset()) {
    document->set_local_time_offset(request.local_time_offset());
    document->add_dirty(Document::kLocalTimeOffsetFieldNumber);
  }
  if (request.has_saving_enabled()) {
    document->set_saving_enabled(request.saving_enabled());
    document->add_dirty(Document::kSavingEnabledFieldNumber);
  }
  if (request.has_show_outline()) {
    document->set_show_outline(request.show_outline());
    document->add_dirty(Document::kShowOutlineFieldNumber);
  }
  if (request.has_show_page_dividers()) {
    document->set_show_page_dividers(request.show_page_dividers());
    document->add_dirty(Document::kShowPageDividersFieldNumber);
  }
  if (request.has_print_options()) {
    *document->mutable_print_options() = request.print_options();
    document->add_dirty(Document::kPrintOptionsFieldNumber);
  }
  // The presence check must come first: without it, an absent range would be looked up by its
  // default id. The field becomes dirty only when a stored range matched.
  if (request.has_import_range_metadata() &&
      UpdateImportRange(request.import_range_metadata(), document)) {
    document->add_dirty(Document::kImportRangeMetadatasFieldNumber);
  }
  if (request.has_local_time_offset_updated_sec()) {
    document->set_local_time_offset_updated_sec(
        request.local_time_offset_updated_sec());
    document->add_dirty(Document::kLocalTimeOffsetUpdatedSecFieldNumber);
  }
  if (request.has_disable_edits_state()) {
    *document->mutable_disable_edits_state() = request.disable_edits_state();
    document->add_dirty(Document::kDisableEditsStateFieldNumber);
  }
  // The getter returns the field's default when nothing is stored, so a request equal to that
  // default neither sets the field nor marks it. With the default "us", sending "us" to a document
  // without a code leaves has_country_code() false, while "fr" is stored and marked.
  if (request.has_country_code() &&
      request.country_code() != document->country_code()) {
    document->set_country_code(request.country_code());
    document->add_dirty(Document::kCountryCodeFieldNumber);
  }
  if (request.has_country_code_ever_changed() &&
      request.country_code_ever_changed() !=
          document->country_code_ever_changed()) {
    document->set_country_code_ever_changed(request.country_code_ever_changed());
    document->add_dirty(Document::kCountryCodeEverChangedFieldNumber);
  }
  if (request.has_copy_cells_status() &&
      request.copy_cells_status() != document->copy_cells_status()) {
    document->set_copy_cells_status(request.copy_cells_status());
    document->add_dirty(Document::kCopyCellsStatusFieldNumber);
  }
  if (request.has_document_style_options()) {
    *document->mutable_document_style_options() =
        request.document_style_options();
    document->add_dirty(Document::kDocumentStyleOptionsFieldNumber);
  }
  return thread_changed;
}

// Each field present in the request is written and marked dirty without comparing it to the stored
// value, so resending the same value marks it again. Absent fields are left alone.
void ApplyWorkgroupSettings(const proto::handlers::UpdateWorkgroup::Request& request,
                            const std::string& user_id, int64_t now_usec,
                            Workgroup* workgroup) {
  if (request.has_name()) {
    // An empty name removes the field, so has_name() turns false afterwards. It is still marked
    // dirty below, because the removal is a change too. An empty description, by contrast, is
    // stored as a set, empty value.
    if (request.name().empty()) {
      workgroup->clear_name();
    } else {
      workgroup->set_name(request.name());
    }
    workgroup->add_dirty(Workgroup::kNameFieldNumber);
  }
  if (request.has_color()) {
    workgroup->set_color(request.color());
    workgroup->add_dirty(Workgroup::kColorFieldNumber);
  }
  if (request.has_icon()) {
    workgroup->set_icon(request.icon());
    workgroup->add_dirty(Workgroup::kIconFieldNumber);
  }
  if (request.has_description()) {
    workgroup->set_description(request.description());
    workgroup->add_dirty(Workgroup::kDescriptionFieldNumber);
  }
  if (request.has_invite_link_enabled()) {
    // The link is edited in place, so its other fields survive. The user and time are stamped
    // whenever the request carries the flag, even if its value stays the same, and false is stored
    // as an explicit value.
    proto::teams::InviteLink* link = workgroup->mutable_invite_link();
    link->set_enabled(request.invite_link_enabled());
    link->set_updated_by(user_id);
    link->set_updated_usec(now_usec);
    workgroup->add_dirty(Workgroup::kInviteLinkFieldNumber);
  }
  if (request.has_company_privacy_settings()) {
    *workgroup->mutable_company_privacy_settings() =
        request.company_privacy_settings();
    workgroup->add_dirty(Workgroup::kCompanyPrivacySettingsFieldNumber);
  }
}

}  // namespace

void ServeDocumentSettingsHandlers(HandlerTable* table) {
  table->Serve<&Handlers::UpdateDocument>();
  table->Serve<&Handlers::UpdateWorkgroup>();
}

// Works on copies read from the database: the document by its id, then the thread it names. If
// either read fails, it returns before anything is written.
bool Handlers::UpdateDocument(
    const proto::handlers::UpdateDocument::Request& request,
    proto::handlers::UpdateDocument::Response* /*response*/,
    Changes* changes) {
  Document document;
  if (!handlers::ReadTyped(database(), proto::id::DOCUMENT,
                           request.document_id(), &document)) {
    LOG(WARN) << "Document to update not found: " << request.document_id();
    return false;
  }
  // The thread is needed even for a request that touches no thread field, so a document whose
  // thread is not stored is refused for every setting.
  Thread thread;
  if (!handlers::ReadTyped(database(), proto::id::THREAD, document.thread_id(),
                           &thread)) {
    LOG(WARN) << "Thread of document " << document.id()
                 << " not found: " << document.thread_id();
    return false;
  }
  // template_mode is a thread setting, changed through the thread update.
  if (ApplyDocumentSettings(request, &document, &thread)) {
    // Document and thread go into one write call, so the new title or mode and its inbox copy are
    // handed over together.
    return handlers::WriteObjects(database(), {&document, &thread}, changes);
  }
  // The document is written even when no setting applied, so it still shows up in the changes. The
  // thread is left out because its copy did not change.
  return handlers::WriteObjects(database(), {&document}, changes);
}

bool Handlers::UpdateWorkgroup(
    const proto::handlers::UpdateWorkgroup::Request& request,
    proto::handlers::UpdateWorkgroup::Response* /*response*/,
    Changes* changes) {
  Workgroup workgroup;
  if (!handlers::ReadTyped(database(), proto::id::WORKGROUP,
                           request.workgroup_id(), &workgroup)) {
    LOG(WARN) << "Workgroup to update not found: " << request.workgroup_id();
    return false;
  }
  // The caller's user id and the database clock's time are used only to stamp the invite link.
  // Taking the time from that clock lets a test fix it.
  ApplyWorkgroupSettings(request, user_id(), database()->clock()->NowMicros(),
                         &workgroup);
  return handlers::WriteObjects(database(), {&workgroup}, changes);
}

}  // namespace syncer
