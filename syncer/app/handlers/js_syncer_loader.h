// Fills one LOAD_DATA answer from the local store: the objects, list indexes,
// parcels and spreadsheet cell sections a view of the user interface shows.
//
// A loader lives for one request. It remembers every id and every index name
// it has answered, so each is in the response once (which also ends reference
// cycles between stored objects), and follows references from loaded objects
// to what the view needs next. It only reads the store; parcels it lacks are
// collected as keys for the caller to queue. Objects it could not load stay
// out of the response, or stay in it empty; nothing makes a load fail.
//
// With the request's `mobile` set, the counted part of a load (the request's
// object ids and the sections of a thread's document) is capped; what is held
// back goes into the follow-up request for the interface to ask again.
//
// Thread contract: one loader per call, used on the calling thread only. The
// store and the search index guard themselves.

#ifndef SYNCER_APP_HANDLERS_JS_SYNCER_LOADER_H_
#define SYNCER_APP_HANDLERS_JS_SYNCER_LOADER_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "syncer/core/store/object.h"

namespace syncer {

class Database;
class LoadData_Request;
class LoadData_Request_BulkLoad;
class LoadData_Response;
class LoadData_Response_Index;
class Metrics;
class Parcel;
class Thread;
enum Parcel_Type : int;

class JsSyncerLoader {
 public:
  using ParcelKeys = std::set<std::pair<Parcel_Type, std::string>>;

  // How many of the ids a load could not find its log line names.
  static constexpr size_t kLoggedMissingIds = 5;

  // Caps of the counted part of a mobile load.
  static constexpr int64_t kMaxCountedObjects = 1000;
  static constexpr int64_t kMaxCountedBytes = 200000;

  // None of the pointers is owned; all must outlive the loader.
  JsSyncerLoader(Database* database, Metrics* metrics,
                 const LoadData_Request& request,
                 LoadData_Response* response);

  JsSyncerLoader(const JsSyncerLoader&) = delete;
  JsSyncerLoader& operator=(const JsSyncerLoader&) = delete;

  // The object `id` names, added to the response's payload once; the same
  // pointer for a later load of that id. Null for a cell-section id, an id
  // held back by the mobile cap, a CRM user record view not downloaded yet
  // and an id of a type that has no object message. An object the store
  // lacks is answered empty.
  Object* LoadObject(const std::string& id, bool counted);

  // The list `name` added to the response once, following the references
  // its kind of list calls for. Null when it is a document's section list
  // that may not be shown.
  LoadData_Response_Index* LoadIndex(const std::string& name,
                                       bool load_referenced);

  // Bulk loads, one per view.
  void LoadInbox();
  void LoadThread(const LoadData_Request_BulkLoad& bulk_load);
  void LoadFolderGridScroll();
  void LoadMessageListScroll();
  void LoadSidebar(const std::string& user_id);
  void LoadFolder(const std::string& folder_id);
  void LoadWorkgroup(const std::string& workgroup_id);
  void LoadWorkgroupHomepage(const std::string& workgroup_id);
  void LoadAllDocuments();

  // Steps of the bulk loads.
  void LoadFolderObject(const std::string& id);
  void LoadThreadDocumentThumbnail(const std::string& thread_id);
  void LoadElementConfig(const std::string& id);
  void LoadAnnotationGroups();
  void LoadCellSections(const std::string& document_id,
                        const std::string& thread_id,
                        const std::string& spreadsheet_id,
                        const std::vector<std::string>& row_ids,
                        const std::set<std::string>& column_ids);
  // Adds the stored parcel to the response; a missing one with an ordinary
  // key goes into `missing` for download instead.
  void LoadParcel(const Parcel& parcel, ParcelKeys* missing);
  // The thumbnails and manifests the loads found missing.
  void AddQueuedParcelKeys(ParcelKeys* keys) const;
  void LoadFragmentCollection(const std::string& id);

  // One line for the whole load about the objects it could not find: their
  // number and the first few ids. Nothing when all were found.
  void LogMissing() const;

 private:
  // Counts an object the store lacks, for LogMissing: a load of many absent
  // ids must not write a line each.
  void NoteMissing(const std::string& id);
  // Whether the mobile cap holds back the next counted object.
  bool OverCountedCap() const;
  // Whether a document's sections may be shown.
  bool MayShowSections(const std::string& document_id);
  // Reads a list from the store, with or without sort values; a failed read
  // is logged and gives no entries.
  void ReadList(const std::string& name, std::vector<std::string>* ids);
  void ReadListWithSortValues(
      const std::string& name,
      std::vector<std::pair<std::string, std::string>>* entries);
  void FollowIndexReferences(const LoadData_Response_Index& index,
                             bool load_referenced);
  void LoadThreadMembers(const LoadData_Response_Index& index);
  // The entries [0, limit) of `index`.
  void LoadEntries(const LoadData_Response_Index& index, int limit);
  void LoadMessageWindow(const Thread* thread, const std::string& thread_id,
                         const std::string& around_id);

  Database* const database_;
  Metrics* const metrics_;
  const LoadData_Request& request_;
  LoadData_Response* const response_;
  // Wide enough that an uncapped load of a large store cannot overflow.
  int64_t counted_objects_ = 0;
  int64_t counted_bytes_ = 0;
  std::map<std::string, Object*> loaded_objects_;
  std::map<std::string, LoadData_Response_Index*> loaded_indexes_;
  int64_t missing_count_ = 0;
  std::vector<std::string> missing_ids_;  // the first kLoggedMissingIds
  std::vector<std::string> thumbnail_keys_;
  std::vector<std::string> element_config_keys_;
};

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_JS_SYNCER_LOADER_H_
