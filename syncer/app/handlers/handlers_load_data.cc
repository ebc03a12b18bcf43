// The view loader: LOAD_DATA, which fills the user interface's views from the
// local store. The bridge calls it directly as well and relies on it to
// answer true and to leave the change set empty on every input.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "handlers.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/js_syncer_loader.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

// The version a parcel download request starts from: any stored one is newer.
constexpr char kFirstParcelVersion[] = "0";

using BulkLoad = syncer::LoadData_Request_BulkLoad;
using LoadRequest = syncer::LoadData_Request;

// A thread's view, its thread marked with what IS_SAFE_TO_OPEN answers for
// it.
void LoadThreadView(Handlers* handlers, const BulkLoad& bulk_load,
                    JsSyncerLoader* loader, Changes* changes) {
  loader->LoadThread(bulk_load);
  proto::handlers::IsSafeToOpen::Request safe_request;
  safe_request.set_root_id(bulk_load.arg0());
  proto::handlers::IsSafeToOpen::Response safe_response;
  handlers->IsSafeToOpen(safe_request, &safe_response, changes);
  Object* object = loader->LoadObject(bulk_load.arg0(), false);
  // arg0 may name something other than a thread.
  if (object != nullptr && object->GetDescriptor() == Thread::descriptor()) {
    static_cast<Thread*>(object)->set_is_safe_to_open(
        safe_response.is_safe_to_open());
  }
}

// One view the request asks for; a kind not known loads nothing.
void LoadView(Handlers* handlers, const BulkLoad& bulk_load,
              JsSyncerLoader* loader, Changes* changes) {
  switch (bulk_load.type()) {
    case BulkLoad::INBOX:
      loader->LoadInbox();
      break;
    case BulkLoad::THREAD:
      LoadThreadView(handlers, bulk_load, loader, changes);
      break;
    case BulkLoad::FOLDER_GRID_SCROLL:
      loader->LoadFolderGridScroll();
      break;
    case BulkLoad::MESSAGE_LIST_SCROLL:
      loader->LoadMessageListScroll();
      break;
    case BulkLoad::SIDEBAR:
      loader->LoadSidebar(bulk_load.arg0());
      break;
    case BulkLoad::FOLDER:
      loader->LoadFolder(bulk_load.arg0());
      break;
    case BulkLoad::THREAD_COPY:
      loader->LoadThread(bulk_load);
      break;
    case BulkLoad::WORKGROUP:
      loader->LoadWorkgroup(bulk_load.arg0());
      break;
    case BulkLoad::ALL_DOCUMENTS:
      loader->LoadAllDocuments();
      break;
    case BulkLoad::WORKGROUP_HOMEPAGE:
      loader->LoadWorkgroupHomepage(bulk_load.arg0());
      break;
    default:
      break;
  }
}

// The objects, index lists and fragment collections the request names.
void LoadNamed(const LoadRequest& load, JsSyncerLoader* loader) {
  for (const std::string& id : load.object_ids()) {
    loader->LoadObject(id, /*counted=*/true);
  }
  for (const std::string& name : load.index_ids()) {
    loader->LoadIndex(name, /*load_referenced=*/false);
  }
  for (const std::string& id : load.fragment_collection_ids()) {
    loader->LoadFragmentCollection(id);
  }
}

// The parcels the loads queued and those the request names; what is not
// stored is queued for the parcels loop, and nothing of that queueing reaches
// the change set.
void LoadParcels(Database* database, const LoadRequest& load,
                 JsSyncerLoader* loader, Changes* changes) {
  JsSyncerLoader::ParcelKeys downloads;
  loader->AddQueuedParcelKeys(&downloads);
  for (const Parcel& parcel : load.parcels()) {
    loader->LoadParcel(parcel, &downloads);
  }
  if (!downloads.empty() && !database->storage()->RequestParcelBatch(
                                downloads, kFirstParcelVersion, changes)) {
    LOG(ERROR) << "Could not queue " << downloads.size()
               << " parcel downloads for the loaded views";
  }
}

void LoadCellSections(const LoadRequest& load, JsSyncerLoader* loader) {
  for (const auto& cells : load.cell_section_loads()) {
    const std::vector<std::string> row_ids(cells.row_ids().begin(),
                                           cells.row_ids().end());
    const std::set<std::string> column_ids(cells.col_ids().begin(),
                                           cells.col_ids().end());
    loader->LoadCellSections(cells.document_id(), cells.thread_id(),
                             cells.spreadsheet_id(), row_ids, column_ids);
  }
}

}  // namespace

void ServeLoadDataHandlers(HandlerTable* table) {
  table->Serve<&Handlers::LoadData>();
}

bool Handlers::LoadData(const proto::handlers::LoadData::Request& request,
                        proto::handlers::LoadData::Response* response,
                        Changes* changes) {
  const LoadRequest& load = request.load_data_request();
  JsSyncerLoader loader(database_, metrics_, load,
                        response->mutable_load_data_response());
  for (const BulkLoad& bulk_load : load.bulk_loads()) {
    LoadView(this, bulk_load, &loader, changes);
  }
  LoadNamed(load, &loader);
  LoadParcels(database_, load, &loader, changes);
  LoadCellSections(load, &loader);
  loader.LogMissing();
  return true;
}

}  // namespace syncer
