// Handlers of a document's history: listing and loading versions, restoring
// one (by the message that recorded it or by its content hash), and asking
// the server to refetch a spreadsheet's formula imports. Each is one server
// call; only the restores merge what comes back. Every request field is sent
// even when the page left it out, so the server sees "" or 0 rather than
// nothing.

#include "api.pb.h"
#include "handlers.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/store/database.h"

namespace syncer {

namespace {

// Merges a restore's answer; a refused restore merges nothing. The merge's
// own outcome is the store's business, not the page's.
bool MergeRestore(Engine* engine, const proto::api::SyncerResponse& answer) {
  if (answer.has_error()) return false;
  handlers::MergeFromServer(engine, answer);
  return true;
}

}  // namespace

void ServeVersionHandlers(HandlerTable* table) {
  table->Serve<&Handlers::RestoreDocumentVersion>();
  table->Serve<&Handlers::RefetchFormulaImports>();
  table->Serve<&Handlers::RestoreDocumentVersionFromHash>();
  table->Serve<&Handlers::LoadDocumentVersion>();
  table->Serve<&Handlers::LoadDocumentVersionHistory>();
}

bool Handlers::RestoreDocumentVersion(
    const proto::handlers::RestoreDocumentVersion::Request& request,
    proto::handlers::RestoreDocumentVersion::Response* /*response*/,
    Changes* /*changes*/) {
  proto::api::RestoreVersionRequest server_request;
  database_->GetRestoreVersionRequest(&server_request, request.message_id());
  proto::api::SyncerResponse answer;
  if (!handlers::CallServer(engine_, &API::RestoreVersion, server_request,
                            &answer)) {
    return false;
  }
  return MergeRestore(engine_, answer);
}

bool Handlers::RestoreDocumentVersionFromHash(
    const proto::handlers::RestoreDocumentVersionFromHash::Request& request,
    proto::handlers::RestoreDocumentVersionFromHash::Response* /*response*/,
    Changes* /*changes*/) {
  proto::api::RestoreVersionFromHashRequest server_request;
  server_request.set_secret_path(request.secret_path());
  server_request.set_thread_id(request.thread_id());
  server_request.set_document_id(request.document_id());
  server_request.set_version(request.version());
  server_request.set_sequence(request.sequence());
  proto::api::SyncerResponse answer;
  if (!handlers::CallServer(engine_, &API::RestoreVersionFromHash,
                            server_request, &answer)) {
    return false;
  }
  return MergeRestore(engine_, answer);
}

bool Handlers::LoadDocumentVersion(
    const proto::handlers::LoadDocumentVersion::Request& request,
    proto::handlers::LoadDocumentVersion::Response* response,
    Changes* /*changes*/) {
  proto::api::LoadDocumentVersionRequest server_request;
  server_request.set_thread_id(request.thread_id());
  server_request.set_document_id(request.document_id());
  server_request.set_version(request.version());
  server_request.set_secret_path(request.secret_path());
  server_request.set_sequence(request.sequence());
  proto::api::LoadDocumentVersionResponse answer;
  if (!handlers::CallServer(engine_, &API::LoadDocumentVersion,
                            server_request, &answer)) {
    return false;
  }
  if (answer.has_error_message()) {
    response->set_error_message(answer.error_message());
    return true;
  }
  *response->mutable_document_data() = answer.document_data();
  *response->mutable_cell_sections() = answer.cell_sections();
  return true;
}

bool Handlers::LoadDocumentVersionHistory(
    const proto::handlers::LoadDocumentVersionHistory::Request& request,
    proto::handlers::LoadDocumentVersionHistory::Response* response,
    Changes* /*changes*/) {
  proto::api::LoadDocumentVersionHistoryRequest server_request;
  server_request.set_thread_id(request.thread_id());
  server_request.set_document_id(request.document_id());
  server_request.set_secret_path(request.secret_path());
  server_request.set_focused_version(request.focused_version());
  server_request.set_newest_created_usec(request.newest_created_usec());
  server_request.set_oldest_created_usec(request.oldest_created_usec());
  proto::api::LoadDocumentVersionHistoryResponse answer;
  if (!handlers::CallServer(engine_, &API::LoadDocumentVersionHistory,
                            server_request, &answer)) {
    return false;
  }
  if (answer.newest_created_usec() != 0) {
    response->set_newest_created_usec(answer.newest_created_usec());
  }
  if (answer.oldest_created_usec() != 0) {
    response->set_oldest_created_usec(answer.oldest_created_usec());
  }
  *response->mutable_versions() = answer.versions();
  return true;
}

bool Handlers::RefetchFormulaImports(
    const proto::handlers::RefetchFormulaImports::Request& request,
    proto::handlers::RefetchFormulaImports::Response* /*response*/,
    Changes* /*changes*/) {
  proto::api::RefetchFormulaImportsRequest server_request;
  server_request.set_document_id(request.document_id());
  server_request.set_secret_path(request.secret_path());
  server_request.set_import_range_id(request.import_range_id());
  server_request.set_refresh_now(request.refresh_now());
  proto::api::RefetchFormulaImportsResponse answer;
  // The answer carries nothing; the call's success is the result.
  return handlers::CallServer(engine_, &API::RefetchFormulaImports,
                              server_request, &answer);
}

}  // namespace syncer
