/*
 * Fills one LoadData response from the local database with the objects, indexes and parcels a page
 * needs, singly or through bulk loads for the inbox, sidebar, folders, workgroups and threads. The
 * bulk loads are built on LoadObject and LoadIndex, which write straight into the response and
 * remember what they loaded, so overlapping loads share one copy. Loading an index can pull in
 * objects it lists, by rules keyed on its name. On mobile, counted loads past a cap go into a
 * follow-up request instead. Keys of thumbnails and element manifests that are not stored are
 * queued for the caller to collect.
 */
#include "syncer/app/handlers/js_syncer_loader.h"

#include <algorithm>
#include <google/protobuf/message.h>

#include "folders_common.pb.h"
#include "id.pb.h"
#include "section.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/read_stamp.h"
#include "syncer/core/store/type.h"
#include "teams_common.pb.h"
#include "threads_common.pb.h"

namespace syncer {

namespace {

// An index is sent with every entry it has; a limit such as this one bounds only how many of the
// listed objects are loaded with it.
constexpr int kInboxThreads = 30;
constexpr int kSignals = 20;
constexpr int kSharedFolders = 8;
constexpr int kCompanyMembers = 100;
constexpr int kFullFolderObjects = 36;
constexpr int kMessages = 30;
// Counted on each side of the centre, so a centred window holds up to 30 + 1 + 30 = 61 messages.
constexpr int kMessagesAround = 30;
constexpr int kRepliesPerMessage = 5;
// Bounds the messages read while looking for a channel's centre. They are read into a local
// message and do not enter the response.
constexpr int kChannelScan = 76;
// Shared by all tables of a document, not granted to each.
constexpr size_t kSpreadsheetRows = 100;

constexpr char kSectionList[] = "Section/";

// `object` as message M; null when it is null or another message. A loaded
// id may name another type than the field it came from says.
template <typename M>
M* As(Object* object) {
  // The descriptor must match exactly, which is what makes the static cast below valid.
  if (object == nullptr || object->GetDescriptor() != M::descriptor()) {
    return nullptr;
  }
  return static_cast<M*>(object);
}

bool StartsWith(const std::string& text, const char* prefix) {
  // Searching backwards from position 0 can match only at the start, so the rest of the text is
  // not scanned.
  return text.rfind(prefix, 0) == 0;
}

bool IsType(const std::string& id, proto::id::Type type) {
  return ID::Type(db::Slice(id)) == type;
}

// Monotonic, so a change of the wall clock during a load cannot distort the elapsed time.
int64_t MonotonicMicros() { return Clock::Monotonic()->NowMicros(); }

// Milliseconds since `start_usec`, as the timing lines print them.
double ElapsedMillis(int64_t start_usec) {
  // Dividing by 1000.0 keeps the fraction: 2500 microseconds give 2.5.
  return static_cast<double>(MonotonicMicros() - start_usec) / 1000.0;
}

// The id of a user's record view shown by a CRM control section.
std::string RecordViewId(const proto::section::Section::ContentControlOrrimantle&
                             control) {
  // The id has three parts after the prefix: org, record and user. LoadObject recognizes a record
  // view by that count.
  return "ozr-v:" + control.org_id() + "/" + control.record_id() + "/" +
         control.user_id();
}

bool ShowsRecordView(const Section& section) {
  return section.section_class() == proto::section::Section::CONTROL_CLASS &&
         section.type() == proto::section::Section::CONTROL_ORRIMANTLE_TYPE &&
         !section.deleted();
}

// Holds only when the thread has a company stub set to VIEWER. A thread without a stub does not
// hide them.
bool HidesRecordViews(const Thread& thread) {
  return thread.has_authoring_company_stub() &&
         thread.authoring_company_stub().orrimantle_visibility_config() ==
             proto::teams::OrrimantleVisibilityConfigEnum::VIEWER;
}

}  // namespace

// The response is filled in place through this pointer, so it must outlive the loads.
JsSyncerLoader::JsSyncerLoader(Database* database, Metrics* metrics,
                               const LoadData::Request& request,
                               LoadData::Response* response)
    : database_(database),
      metrics_(metrics),
      request_(request),
      response_(response) {}

// --- Objects and indexes -------------------------------------------------------

bool JsSyncerLoader::OverCountedCap() const {
  // Either limit is enough, and desktop requests have none. The check comes before a load, so the
  // object that crosses the byte limit is still sent.
  return request_.mobile() && (counted_objects_ >= kMaxCountedObjects ||
                               counted_bytes_ >= kMaxCountedBytes);
}

// Returns the response's single copy of an object, reading it on first use. Null means a cell
// section, an id with no message type, a load put off by the cap, or a record view not yet
// downloaded. Any other object the store lacks is noted as missing but still returned as the
// message made for it, so non-null does not prove that it was found.
Object* JsSyncerLoader::LoadObject(const std::string& id, bool counted) {
  if (IsType(id, proto::id::CELL_SECTION)) {
    LOG(WARN) << "Cell " << id << " should not be loaded directly.";
    return nullptr;
  }
  // Checked before the cap, so an object already in the response is handed back even when the cap
  // is reached, and is not counted twice. The remembered pointer may be null.
  if (auto it = loaded_objects_.find(id); it != loaded_objects_.end()) {
    return it->second;
  }
  if (counted && OverCountedCap()) {
    // The id is not remembered here, so a later uncounted load can still read the object.
    response_->mutable_followup_request()->add_object_ids(id);
    return nullptr;
  }
  // The message is made inside the response, so the database reads directly into what is sent.
  Object* object =
      Type::CreateObjectInPayload(response_->mutable_objects(), db::Slice(id));
  if (object == nullptr) {
    // No message to read it into: the id is answered as missing.
    NoteMissing(id);
  } else if (!database_->LoadObject(id, object, /*follow_temp_ids=*/true)) {
    if (ID::parseOrrimantleRecordViewSyncerId(db::Slice(id)).size() == 3) {
      // Not remembered: a later load in this call looks again.
      LOG(INFO) << "User record view " << id << " has not downloaded yet.";
      return nullptr;
    }
    NoteMissing(id);
  } else {
    // Read to answer, never to write: the read mark counts toward no cap.
    RemoveReadStamp(object);
  }
  // These fields are dropped from the response's copy before its size is taken, so the byte count
  // covers only what is sent.
  if (Thread* thread = As<Thread>(object)) {
    thread->clear_search_data();
  } else if (Section* section = As<Section>(object)) {
    section->clear_root_id();
    section->clear_part_checksum();
    section->clear_modality();
    section->clear_is_guest();
  }
  // Missing ids are remembered too, so asking again neither adds a second message nor counts the
  // id as missing twice.
  loaded_objects_[id] = object;
  if (counted) {
    ++counted_objects_;
    if (object != nullptr) {
      counted_bytes_ += static_cast<int64_t>(object->ByteSizeLong());
    }
  }
  return object;
}

void JsSyncerLoader::NoteMissing(const std::string& id) {
  // Only the first few ids are kept for the log line, while the count goes on for all of them.
  if (missing_ids_.size() < kLoggedMissingIds) missing_ids_.push_back(id);
  ++missing_count_;
}

void JsSyncerLoader::LogMissing() const {
  if (missing_count_ == 0) return;
  if (missing_count_ == 1) {
    LOG(WARN) << "Requested object " << missing_ids_[0] << " was not found.";
    return;
  }
  std::string first;
  for (const std::string& id : missing_ids_) {
    if (!first.empty()) first += ", ";
    first += id;
  }
  LOG(WARN) << missing_count_ << " requested objects were not found, first "
            << first << ".";
}

// Decides whether a document's section list may be sent. It needs both the document and its thread
// in the store, except that a temporary thread id is accepted without reading the thread. Guest
// threads pass; others must be safe to open by their root id.
bool JsSyncerLoader::MayShowSections(const std::string& document_id) {
  Document document;
  if (!handlers::ReadTyped(database_, proto::id::DOCUMENT, document_id,
                           &document)) {
    return false;
  }
  const std::string& thread_id = document.thread_id();
  if (ID::IsTempId(db::Slice(thread_id))) return true;
  Thread thread;
  if (!handlers::ReadTyped(database_, proto::id::THREAD, thread_id, &thread)) {
    return false;
  }
  return thread.is_guest() || database_->RootIdSafeToOpen(thread_id);
}

// Local indexes are asked first and the stored index only when they do not serve the name. A
// failed read is logged but not reported, so the caller still sends the index with whatever was
// read.
void JsSyncerLoader::ReadList(const std::string& name,
                              std::vector<std::string>* ids) {
  if (database_->local_indexes()->LoadIndex(name, ids)) return;
  if (!database_->index()->Load(name, ids)) {
    LOG(ERROR) << "Could not read index " << name;
  }
}

void JsSyncerLoader::ReadListWithSortValues(
    const std::string& name,
    std::vector<std::pair<std::string, std::string>>* entries) {
  if (database_->local_indexes()->LoadIndexWithSortValues(name, entries)) {
    return;
  }
  if (!database_->index()->LoadWithSortValues(name, entries)) {
    LOG(ERROR) << "Could not read index " << name;
  }
}

// Returns the response's single copy of an index and loads the objects its name calls for. Null
// means that the document's sections may not be shown.
LoadData::Response::Index* JsSyncerLoader::LoadIndex(const std::string& name,
                                                     bool load_referenced) {
  // The first load of a name settles which references are followed; a later call with another
  // load_referenced gets the same index and loads nothing more.
  if (auto it = loaded_indexes_.find(name); it != loaded_indexes_.end()) {
    return it->second;
  }
  // Cutting the 8 characters of "Section/" leaves the document id. A refusal is not remembered, so
  // the next call checks again.
  if (StartsWith(name, kSectionList) &&
      !MayShowSections(name.substr(sizeof(kSectionList) - 1))) {
    return nullptr;
  }
  LoadData::Response::Index* index = response_->add_indexes();
  index->set_name(name);
  // Sort keys of these indexes are stored as encoded text, which is turned back into a number and
  // sent as decimal digits.
  if (Index::ShouldLoadIndexWithNumericSortValues(name)) {
    index->set_numeric(true);
    std::vector<std::pair<std::string, std::string>> entries;
    ReadListWithSortValues(name, &entries);
    for (const auto& [id, sort_key] : entries) {
      LoadData::Response::Index::Entry* entry = index->add_entries();
      entry->set_object_id(id);
      entry->set_sort_value(std::to_string(
          Index::InverseLexicographicInteger(sort_key, /*descending=*/true)));
    }
  } else {
    std::vector<std::string> ids;
    ReadList(name, &ids);
    for (std::string& id : ids) {
      index->add_entries()->set_object_id(std::move(id));
    }
  }
  loaded_indexes_[name] = index;
  FollowIndexReferences(*index, load_referenced);
  return index;
}

void JsSyncerLoader::LoadEntries(const LoadData::Response::Index& index,
                                 int limit) {
  // Clamped to the list's length, so a limit above it is harmless.
  const int end = std::min(limit, index.entries_size());
  for (int i = 0; i < end; ++i) LoadObject(index.entries(i).object_id(), false);
}

// Loads the objects that go with an index, chosen by its name. Names with no branch here, such as
// "Thread/shared" or "Message/" lists, bring only their ids. load_referenced matters for folder
// listings alone.
void JsSyncerLoader::FollowIndexReferences(
    const LoadData::Response::Index& index, bool load_referenced) {
  const std::string& name = index.name();
  const int all = index.entries_size();
  if (StartsWith(name, "FolderObject/folder/")) {
    for (int i = 0; i < all; ++i) {
      const std::string& id = index.entries(i).object_id();
      if (!load_referenced) {
        // The first 36 entries come with their target and, for threads, the thumbnail. Later ones
        // bring only the folder object; LoadFolderGridScroll can fetch their targets.
        if (i < kFullFolderObjects) {
          LoadFolderObject(id);
        } else {
          LoadObject(id, false);
        }
        continue;
      }
      // This way every visible entry brings its target, without a limit but also without
      // thumbnails.
      const FolderObject* folder_object = As<FolderObject>(LoadObject(id, false));
      if (folder_object != nullptr &&
          folder_object->visibility() !=
              proto::folders::FolderObjectEnum::HIDE &&
          folder_object->has_object_id()) {
        LoadObject(folder_object->object_id(), false);
      }
    }
  } else if (name == "UserRequest/all" ||
             StartsWith(name, "ThreadRecordView/")) {
    LoadEntries(index, all);
  } else if (name == "Signal/all") {
    LoadEntries(index, kSignals);
  } else if (StartsWith(name, "ThreadMember/")) {
    LoadThreadMembers(index);
  } else if (name == "Workgroup/all") {
    for (const auto& entry : index.entries()) {
      const Workgroup* workgroup =
          As<Workgroup>(LoadObject(entry.object_id(), false));
      if (workgroup != nullptr && workgroup->has_folder_id()) {
        LoadObject(workgroup->folder_id(), false);
      }
    }
  } else if (name == "Folder/standard/shared") {
    LoadEntries(index, kSharedFolders);
  } else if (StartsWith(name, "CompanyMember/")) {
    LoadEntries(index, kCompanyMembers);
  }
}

void JsSyncerLoader::LoadThreadMembers(const LoadData::Response::Index& index) {
  const Autocomplete* autocomplete = database_->autocomplete();
  for (const auto& entry : index.entries()) {
    const ThreadMember* member =
        As<ThreadMember>(LoadObject(entry.object_id(), false));
    if (member == nullptr) continue;
    const std::string& user_id = member->user_id();
    // Only the member record is loaded for the current user, not the user object.
    if (user_id == database_->user_id()) continue;
    // A user the search index scores is loaded already by the interface.
    double score = 0;
    // Without a search index, or with a score of 0, the user is loaded here.
    if (autocomplete != nullptr && autocomplete->GetScoreForId(user_id, &score) &&
        score != 0) {
      continue;
    }
    LoadObject(user_id, false);
  }
}

// --- Bulk loads ------------------------------------------------------------------

void JsSyncerLoader::LoadInbox() {
  const LoadData::Response::Index* index = LoadIndex("Thread/all", false);
  if (index == nullptr) return;
  const int end = std::min(kInboxThreads, index->entries_size());
  for (int i = 0; i < end; ++i) {
    const Thread* thread =
        As<Thread>(LoadObject(index->entries(i).object_id(), false));
    if (thread == nullptr) continue;
    // Users shown in several threads are loaded once, since LoadObject remembers them.
    for (const std::string& user_id :
         thread->inbox_record().snippet_picture_user_ids()) {
      LoadObject(user_id, false);
    }
  }
}

void JsSyncerLoader::LoadSidebar(const std::string& user_id) {
  const User* user = As<User>(LoadObject(user_id, false));
  if (user != nullptr) {
    if (user->has_company_data()) LoadObject(user->company_data().id(), false);
    for (const User::Account& account : user->accounts()) {
      // The account list may name the user itself, who is loaded already.
      if (account.user_id() != user_id) LoadObject(account.user_id(), false);
    }
  }
  LoadIndex("Signal/all", false);
  LoadIndex("UserRequest/all", false);
  // The two indexes above do not depend on the user record, so they are sent even when it cannot
  // be loaded. Everything below needs its fields.
  if (user == nullptr) return;
  if (user->has_sidebar_folder_id()) LoadObject(user->sidebar_folder_id(), false);
  if (user->has_starred_folder_id()) {
    LoadObject(user->starred_folder_id(), false);
    // References are followed here, so the starred folder brings the starred objects themselves.
    LoadIndex("FolderObject/folder/" + user->starred_folder_id(), true);
  }
}

void JsSyncerLoader::LoadFolder(const std::string& folder_id) {
  LoadObject(folder_id, false);
  LoadIndex("FolderObject/folder/" + folder_id, false);
}

void JsSyncerLoader::LoadWorkgroup(const std::string& workgroup_id) {
  const Workgroup* workgroup = As<Workgroup>(LoadObject(workgroup_id, false));
  LoadIndex("Thread/workgroup/" + workgroup_id, false);
  // The folder is opened as LoadFolder does it, with its listing and first thumbnails. The
  // "Workgroup/all" index loads only the folder object.
  if (workgroup != nullptr && workgroup->has_folder_id()) {
    LoadFolder(workgroup->folder_id());
  }
  metrics_->Record("open_workgroup");
}

void JsSyncerLoader::LoadWorkgroupHomepage(const std::string& workgroup_id) {
  LoadWorkgroup(workgroup_id);
}

void JsSyncerLoader::LoadAllDocuments() {
  // The first two indexes bring objects along, the first 8 folders and every workgroup with its
  // folder; shared threads come as ids only.
  LoadIndex("Folder/standard/shared", false);
  LoadIndex("Workgroup/all", false);
  LoadIndex("Thread/shared", false);
}

void JsSyncerLoader::LoadMessageListScroll() {
  for (const std::string& id : request_.object_ids()) {
    // Ids of other types are passed over without a warning.
    if (IsType(id, proto::id::MESSAGE)) LoadObject(id, false);
  }
  LoadAnnotationGroups();
}

void JsSyncerLoader::LoadFolderGridScroll() {
  bool any_folder_object = false;
  for (const std::string& id : request_.object_ids()) {
    if (!IsType(id, proto::id::FOLDER_OBJECT)) continue;
    any_folder_object = true;
    LoadFolderObject(id);
  }
  // Thread ids count only when the request names no folder object at all; in a mixed request they
  // are ignored.
  if (any_folder_object) return;
  for (const std::string& id : request_.object_ids()) {
    if (IsType(id, proto::id::THREAD)) LoadThreadDocumentThumbnail(id);
  }
}

// Loads what opening a thread needs: the document with its sections and first spreadsheet cells,
// then messages, members, the folders it is filed in and its signals. arg0 is the thread id and
// arg1 an optional message to centre on. A thread without a document skips to the messages.
void JsSyncerLoader::LoadThread(const LoadData::Request::BulkLoad& bulk_load) {
  const int64_t start_usec = MonotonicMicros();
  const std::string& thread_id = bulk_load.arg0();
  const Thread* thread = As<Thread>(LoadObject(thread_id, false));
  std::set<std::string> element_config_ids;
  if (thread != nullptr && thread->has_document_id()) {
    const std::string document_id = thread->document_id();
    const Document* document = As<Document>(LoadObject(document_id, false));
    const bool spreadsheet_rule =
        document != nullptr && document->has_10x_format();
    // Null when the sections may not be shown; the rest of the thread is still loaded.
    const LoadData::Response::Index* sections =
        LoadIndex(kSectionList + document_id, false);
    bool record_views_loaded = false;
    // When views are not hidden the whole index is loaded. Otherwise the loop below loads only the
    // views that undeleted control sections show.
    if (!HidesRecordViews(*thread)) {
      LoadIndex("ThreadRecordView/" + thread_id, false);
      record_views_loaded = true;
    }
    std::map<std::string, std::string> tab_positions;  // table id → position
    std::vector<const Section*> rows;
    if (sections != nullptr) {
      for (const auto& entry : sections->entries()) {
        // Sections are the counted loads. On mobile, those past the cap come back null and so
        // contribute no rows, configs or record views here.
        const Section* section =
            As<Section>(LoadObject(entry.object_id(), true));
        if (section == nullptr) continue;
        const auto& content = section->content();
        if (section->type() == proto::section::Section::ELEMENT_BODY_TYPE &&
            content.element_body().has_element_config_id()) {
          // Collected in a set, so a config used by many sections is loaded once, after the loop.
          element_config_ids.insert(content.element_body().element_config_id());
        }
        if (!record_views_loaded && ShowsRecordView(*section)) {
          LoadObject(RecordViewId(content.orrimantle()), false);
        }
        if (!spreadsheet_rule) continue;
        // Tables may come after their rows in the list, so positions are gathered here and used
        // only once the loop has ended.
        if (section->type() == proto::section::Section::TABLE_BODY_TYPE &&
            content.table_body().has_tab_position()) {
          tab_positions[section->id()] = content.table_body().tab_position();
        } else if (section->type() == proto::section::Section::TABLE_ROW_TYPE) {
          rows.push_back(section);
        }
      }
    }
    if (spreadsheet_rule) {
      if (document->miniapp_mode().type() ==
          proto::threads::MiniAppMode::SPREADSHEET) {
        const auto position = [&tab_positions](const Section* row) {
          auto it = tab_positions.find(row->parents().container_id());
          // Rows whose table has no known position compare as an empty string and sort first.
          return it == tab_positions.end() ? std::string() : it->second;
        };
        // Stable, so rows of one table keep the order of the section list.
        std::stable_sort(rows.begin(), rows.end(),
                         [&position](const Section* a, const Section* b) {
                           return position(a) < position(b);
                         });
      }
      // Cut after sorting, so the first tabs win: with 80 rows in the first and 50 in the second,
      // all 80 and then 20 are kept.
      if (rows.size() > kSpreadsheetRows) rows.resize(kSpreadsheetRows);
      // Cells are sent in one group per table. The groups follow table ids, while rows inside a
      // group keep their order.
      std::map<std::string, std::vector<std::string>> rows_by_table;
      for (const Section* row : rows) {
        rows_by_table[row->parents().container_id()].push_back(row->id());
      }
      for (const auto& [table_id, row_ids] : rows_by_table) {
        LoadCellSections(document_id, thread_id, table_id, row_ids, {});
      }
    }
  }
  for (const std::string& id : element_config_ids) LoadElementConfig(id);
  // A mobile bulk load gets neither messages nor their annotation groups.
  if (!bulk_load.mobile()) {
    LoadMessageWindow(thread, thread_id, bulk_load.arg1());
    // Must follow the message window, because it works from the messages already in the response.
    LoadAnnotationGroups();
  }
  LoadIndex("ThreadMember/" + thread_id, false);
  if (const LoadData::Response::Index* filed =
          LoadIndex("FolderObject/object/" + thread_id, false)) {
    for (const auto& entry : filed->entries()) {
      const FolderObject* folder_object =
          As<FolderObject>(LoadObject(entry.object_id(), false));
      if (folder_object != nullptr) LoadObject(folder_object->folder_id(), false);
    }
  }
  LoadIndex("Signal/thread/" + thread_id, false);
  LOG(INFO) << "LoadThread: " << thread_id << " completed in "
            << ElapsedMillis(start_usec) << "ms.";
}

// Loads a stretch of the thread's messages. It is centred on around_id if listed, else, in a
// channel, on the last message seen; with no centre it is the newest 30.
void JsSyncerLoader::LoadMessageWindow(const Thread* thread,
                                       const std::string& thread_id,
                                       const std::string& around_id) {
  const LoadData::Response::Index* messages =
      LoadIndex("Message/" + thread_id, false);
  if (messages == nullptr) return;
  const int n = messages->entries_size();
  if (n == 0) return;
  int center = -1;
  if (!around_id.empty()) {
    for (int i = 0; i < n; ++i) {
      if (messages->entries(i).object_id() == around_id) {
        center = i;
        break;
      }
    }
  }
  if (center < 0 && thread != nullptr &&
      thread->thread_class() == proto::threads::ThreadEnum::CHANNEL) {
    // Centre a channel on the newest message the user has seen.
    for (int i = n - 1, read = 0; i >= 0 && read < kChannelScan; --i, ++read) {
      Message message;
      // A message that cannot be read is passed over but still uses up one of the 76 reads.
      if (handlers::ReadTyped(database_, proto::id::MESSAGE,
                              messages->entries(i).object_id(), &message) &&
          message.sent_sequence() <= thread->seen_message_sequence()) {
        center = i;
        break;
      }
    }
  }
  // With 100 messages and no centre this gives positions 70 to 99.
  int low = std::max(n - kMessages, 0);
  int high = n - 1;
  if (center >= 0) {
    // Clamped to both ends of the list: with 100 messages, centre 10 gives positions 0 to 40.
    low = std::max(center - kMessagesAround, 0);
    high = std::min(center + kMessagesAround, n - 1);
  }
  // Runs from the end of the window back, so the latest messages come first in the load order.
  for (int i = high; i >= low; --i) {
    LoadObject(messages->entries(i).object_id(), false);
  }
}

// --- Helpers ---------------------------------------------------------------------

void JsSyncerLoader::LoadFolderObject(const std::string& id) {
  const FolderObject* folder_object = As<FolderObject>(LoadObject(id, false));
  if (folder_object == nullptr || !folder_object->has_object_id()) return;
  const std::string object_id = folder_object->object_id();
  if (IsType(object_id, proto::id::THREAD)) {
    LoadThreadDocumentThumbnail(object_id);
  } else {
    LoadObject(object_id, false);
  }
}

void JsSyncerLoader::LoadThreadDocumentThumbnail(const std::string& thread_id) {
  const Thread* thread = As<Thread>(LoadObject(thread_id, false));
  if (thread == nullptr || !thread->has_document_id()) return;
  const std::string document_id = thread->document_id();
  LoadObject(document_id, false);
  // The parcel is added before the read and stays in the response even if none is stored. The
  // document's key is then queued, unless it is temporary.
  Parcel* parcel = response_->add_parcels();
  if (!database_->LoadParcel(Parcel::THUMBNAIL, document_id, parcel) &&
      !ID::IsTempId(db::Slice(document_id))) {
    thumbnail_keys_.push_back(document_id);
  }
}

void JsSyncerLoader::LoadElementConfig(const std::string& id) {
  LoadObject(id, false);
  Parcel* parcel = response_->add_parcels();
  if (!database_->LoadParcel(Parcel::ELEMENT_RESOURCE_MANIFEST, id, parcel)) {
    element_config_keys_.push_back(id);
  }
}

// Loads one requested parcel. Unlike the thumbnail path, a parcel that is not stored is taken out
// of the response again and its key is put in `missing`.
void JsSyncerLoader::LoadParcel(const Parcel& parcel, ParcelKeys* missing) {
  Parcel* loaded = response_->add_parcels();
  if (database_->LoadParcel(parcel.type(), parcel.key(), loaded)) return;
  // A client-made key has nothing to download yet: its parcel stays empty.
  if (ID::IsTempId(db::Slice(parcel.key()))) return;
  // Removes the parcel added above, which holds only while nothing else adds one in between.
  response_->mutable_parcels()->RemoveLast();
  missing->emplace(parcel.type(), parcel.key());
}

// Hands over the keys queued by the thumbnail and element config loads, so it has to run after
// them to include them all.
void JsSyncerLoader::AddQueuedParcelKeys(ParcelKeys* keys) const {
  for (const std::string& key : thumbnail_keys_) {
    keys->emplace(Parcel::THUMBNAIL, key);
  }
  for (const std::string& key : element_config_keys_) {
    keys->emplace(Parcel::ELEMENT_RESOURCE_MANIFEST, key);
  }
}

// Loads the reply lists that belong to the messages in the response. A message with replies brings
// its list and the last 5 replies; the last message of an annotation brings only the list.
void JsSyncerLoader::LoadAnnotationGroups() {
  if (!response_->has_objects()) return;
  // Ids are gathered before anything is loaded, because loading replies adds to the very message
  // list being walked.
  std::set<std::string> with_replies;
  std::set<std::string> last_of_annotation;
  for (const Message& message : response_->objects().messages()) {
    if (message.has_replies()) {
      with_replies.insert(message.id());
    } else if (message.annotation().has_id() &&
               message.annotation().is_last_for_annotation()) {
      last_of_annotation.insert(message.annotation().id());
    }
  }
  for (const std::string& id : last_of_annotation) {
    LoadIndex("Message/annotation/" + id, false);
  }
  for (const std::string& id : with_replies) {
    const LoadData::Response::Index* replies =
        LoadIndex("Message/annotation/" + id, false);
    if (replies == nullptr) continue;
    const int n = replies->entries_size();
    // Goes back from the end: of 12 replies, positions 11 to 7 are loaded.
    for (int i = n - 1; i >= std::max(n - kRepliesPerMessage, 0); --i) {
      LoadObject(replies->entries(i).object_id(), false);
    }
  }
}

// Sends the cells of the given rows as one group for one table. An empty column_ids means every
// column. The group is added first, so it is present even when no cell is found.
void JsSyncerLoader::LoadCellSections(const std::string& document_id,
                                      const std::string& thread_id,
                                      const std::string& spreadsheet_id,
                                      const std::vector<std::string>& row_ids,
                                      const std::set<std::string>& column_ids) {
  const int64_t start_usec = MonotonicMicros();
  Payload::DocumentCellSections* cells =
      response_->mutable_objects()->add_document_cell_sections();
  cells->set_document_id(document_id);
  cells->set_thread_id(thread_id);
  cells->set_spreadsheet_id(spreadsheet_id);
  for (const std::string& row_id : row_ids) {
    CellChunk chunk;
    if (!database_->LoadCellChunk(thread_id, row_id, &chunk,
                                  /*follow_temp_ids=*/true)) {
      continue;
    }
    for (const CellChunk::Row& row : chunk.rows()) {
      // A chunk may hold other rows as well; only the one asked for is copied.
      if (row.row_id() != row_id) continue;
      for (const CellChunk::Cell& cell : row.cells()) {
        if (!column_ids.empty() && column_ids.count(cell.col_id()) == 0) {
          continue;
        }
        // Deleted cells are left out rather than sent with their mark.
        if (cell.cell_section().deleted()) continue;
        *cells->add_cell_sections() = cell.cell_section();
      }
    }
  }
  LOG(INFO) << "LoadCellSections: " << thread_id << " for " << row_ids.size()
            << " rows completed in " << ElapsedMillis(start_usec) << "ms.";
}

// Loads nothing and only logs, so a request for a fragment collection leaves the response as it
// was.
void JsSyncerLoader::LoadFragmentCollection(const std::string& /*id*/) {
  LOG(WARN) << "Native autocomplete does not use fragment collections.";
}

}  // namespace syncer
