// Database: the sync requests built from stored cursors and records, the
// network apply, the save cycle's entry points and the readers.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "api.pb.h"
#include "folders_common.pb.h"
#include "fragments.pb.h"
#include "id.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/random.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/checksum.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/network_delegate_slot.h"
#include "syncer/core/store/preferences.h"
#include "syncer/core/store/presence.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"

namespace syncer {
namespace {

// Sources whose answers may set the cursors of a database not yet synced.
bool IsCursorSource(Source_Type source) {
  return source == Source::PARTIAL || source == Source::USER_ACTION ||
         source == Source::LOAD_OBJECT || source == Source::ZERO_PARTIAL;
}

bool IsCellSectionId(const std::string& id) {
  return id.starts_with("s:") || (id.size() >= 9 && id.starts_with("temp:s:"));
}

// The section part of a cell-section id (between the prefix and ";").
std::string SectionOfCell(const std::string& id) {
  const size_t start = id.size() >= 9 && id.starts_with("temp:s:") ? 7 : 2;
  const size_t end = id.find(';', start);
  return id.substr(start, end == std::string::npos ? std::string::npos
                                                   : end - start);
}

// The newest sequence of each object a response carries, for its
// MAX_SEQUENCE tombstones, which are applied before its objects: an object
// the same response brings at or above a tombstone's sequence is one the
// servers kept. Empty when there is no such tombstone.
std::map<std::string, int64_t> DeliveredSequences(
    const proto::api::SyncerResponse& response) {
  std::map<std::string, int64_t> delivered;
  const bool any = std::any_of(
      response.group_tombstones().begin(), response.group_tombstones().end(),
      [](const proto::id::GroupTombstone& tombstone) {
        return tombstone.tombstone_type() ==
               proto::id::GroupTombstone::MAX_SEQUENCE;
      });
  if (!any) return delivered;
  Type::Enumerate(response.payloads(), [&](const std::string& id,
                                           const Type& type,
                                           const Object& object) {
    if (!type.IsInstance(object)) return true;
    int64_t& sequence = delivered[id];
    sequence = std::max(sequence, type.sequence(object));
    return true;
  });
  return delivered;
}

constexpr int64_t kLoadMetricMinGapUsec = 1000000;
constexpr int64_t kLoadMetricMaxGapUsec = 600000000;

}  // namespace

bool Database::ReadCursor(const std::string& name, int64_t* value) {
  const std::string text = preferences_->Get(name);
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long parsed = strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE) {
    LOG(ERROR) << "Stored cursor " << name << " does not parse";
    return false;
  }
  *value = parsed;
  return true;
}

void Database::GetPartialRequest(proto::api::PartialRequest* request) {
  int64_t cursor = 0;
  if (ReadCursor("min_updated_usec", &cursor)) {
    request->set_min_updated_usec(cursor);
  }
  request->set_use_recipe3(true);
  std::vector<proto::fragments::CollectionData> collections;
  storage_->ReadFragmentCollectionData(&collections);
  for (proto::fragments::CollectionData& data : collections) {
    *request->add_fragment_collection_data() = std::move(data);
  }
}

void Database::GetUpdateRequest(proto::api::UpdateRequest* request) {
  int64_t cursor = 0;
  if (ReadCursor("update_checkpoint_usec", &cursor)) {
    request->set_checkpoint_usec(cursor);
  }
  if (ReadCursor("update_checkpoint_version", &cursor)) {
    request->set_checkpoint_version(static_cast<int32_t>(cursor));
  }
  std::vector<proto::fragments::CollectionData> collections;
  storage_->ReadFragmentCollectionData(&collections);
  for (proto::fragments::CollectionData& data : collections) {
    *request->add_fragment_collection_data() = std::move(data);
  }
}

void Database::GetBacklogRequest(proto::api::BacklogRequest* request) {
  request->set_use_element_index(true);
  int64_t cursor = 0;
  if (ReadCursor("backlog_updated_usec", &cursor)) {
    request->set_backlog_updated_usec(cursor);
  }
}

void Database::GetRestoreVersionRequest(
    proto::api::RestoreVersionRequest* request, const std::string& message_id) {
  int64_t cursor = 0;
  if (ReadCursor("min_updated_usec", &cursor)) {
    request->set_min_updated_usec(cursor);
  }
  request->set_message_id(message_id);
  request->set_revert_to_previous(true);
  Message message;
  Thread thread;
  if (storage_->Read(message_id, &message, false) &&
      storage_->Read(message.thread_id(), &thread, false) &&
      thread.has_secret_path()) {
    request->set_secret_path(thread.secret_path());
  }
}

bool Database::GetChecksumFilterRequest(proto::api::ChecksumRequest* request) {
  return checksum_->GetChecksumFilterRequest(request);
}

void Database::GetChecksumRequest(
    proto::api::ChecksumRequest* request,
    const proto::api::SyncerResponse& response,
    const std::vector<proto::api::LoadObjectState>& load_object_states) {
  checksum_->GetChecksumRequest(request, response);
  if (load_object_states.empty()) return;
  std::map<std::string, proto::api::RootData*> roots;
  for (proto::api::RootData& root : *request->mutable_root_data()) {
    roots[root.root_id()] = &root;
  }
  for (const proto::api::LoadObjectState& state : load_object_states) {
    auto it = roots.find(state.id());
    if (it == roots.end()) continue;
    PerformChallenges(state.id(), state.challenge_ids(),
                      it->second->mutable_element_data());
    it->second->set_user_action_id(state.user_action_id());
    it->second->set_user_action_sequence(state.user_action_sequence() + 1);
  }
}

void Database::PerformChallenges(
    const std::string& root_id,
    const google::protobuf::RepeatedPtrField<std::string>& challenge_ids,
    google::protobuf::RepeatedPtrField<proto::api::ElementData>* out) {
  std::map<std::string, std::set<std::string>> cells_by_section;
  for (const std::string& id : challenge_ids) {
    if (IsCellSectionId(id)) cells_by_section[SectionOfCell(id)].insert(id);
  }
  std::map<std::string, uint64_t> checksums;
  checksum_->GetPartChecksums(challenge_ids, &checksums);
  for (const auto& [id, value] : checksums) {
    proto::api::ElementData* data = out->Add();
    data->set_id(id);
    data->set_part_checksum(value);
  }
  for (const auto& [section, ids] : cells_by_section) {
    CellChunk chunk;
    if (!storage_->ReadCellChunk(root_id, section, &chunk, false)) continue;
    for (const CellChunk::Row& row : chunk.rows()) {
      for (const CellChunk::Cell& cell : row.cells()) {
        if (ids.count(cell.cell_section().id()) == 0) continue;
        proto::api::ElementData* data = out->Add();
        data->set_id(cell.cell_section().id());
        data->set_part_checksum(cell.cell_section().part_checksum());
      }
    }
  }
}

bool Database::GetSavePayloadsRequest(proto::api::SavePayloadsRequest* request,
                                      Changes* changes, UnsavedChanges*) {
  return GetSavePayloadsRequest(request, changes);
}

bool Database::GetSavePayloadsRequest(proto::api::SavePayloadsRequest* request,
                                      Changes* changes) {
  proto::rollouts::RolloutState rollouts;
  preferences_->GetRolloutState(&rollouts);
  Payload* payload = request->mutable_payloads();
  std::string client_id;
  int64_t sequence = 0;
  if (!storage_->ClaimDirtyObjects(payload, &client_id, &sequence, changes,
                                   rollouts)) {
    return false;
  }
  request->set_compress_request(true);
  request->set_client_sequence_id(client_id);
  request->set_client_sequence(sequence);

  std::set<std::string> threads;
  Type::Enumerate(*payload, [&](const std::string&, const Type& type,
                                const Object& object) {
    if (!type.IsInstance(object)) return true;
    const std::string root = type.root_id(object);
    if (ID::Type(root) == proto::id::THREAD) threads.insert(root);
    return true;
  });
  for (const FolderObject& object : payload->folder_objects()) {
    if (object.object_type() == proto::folders::FolderObjectEnum::THREAD) {
      threads.insert(object.object_id());
    }
  }
  for (const Payload::DocumentCellSections& entry :
       payload->document_cell_sections()) {
    threads.insert(entry.thread_id());
  }
  for (const std::string& id : threads) {
    Thread thread;
    if (!storage_->Read(id, &thread, false) || !thread.has_secret_path()) {
      continue;
    }
    proto::api::SavePayloadsRequest::SecretPath* secret =
        request->add_secret_paths();
    secret->set_thread_id(thread.id());
    secret->set_secret_path(thread.secret_path());
  }
  return true;
}

bool Database::SavePayloads(const proto::api::SavePayloadsRequest& request,
                            const proto::api::SyncerResponse& response,
                            Changes* changes) {
  if (response.payloads().has_rollout_state()) {
    preferences_->SetRolloutState(response.payloads().rollout_state(), changes);
  }
  return storage_->SavePayloads(request.payloads(), response.payloads(),
                                changes);
}

bool Database::SavePayloadsFailed() {
  return storage_->RevertPendingObjects();
}

bool Database::NeedsSavePayloads() {
  bool any = false;
  // A walk that breaks off may have missed unsaved edits: it must not tell
  // the user that everything is saved.
  if (!storage_->EnumerateDirtyObjectIds(
          nullptr, [&any](const std::string&) { any = true; })) {
    return true;
  }
  if (any) return true;
  if (!storage_->EnumerateDirtyCellChunks(
          nullptr,
          [&any](const std::string&, const std::string&) { any = true; })) {
    return true;
  }
  return any;
}

bool Database::UpdateFromNetwork(const proto::api::SyncerResponse& response,
                                 Changes* changes, Source_Type source) {
  checksum_->IgnoreIds(response.root_ids_to_destroy());
  checksum_->AcceptIds(response.root_ids_to_sync());
  const Payload& payload = response.payloads();
  if (source == Source::ZERO_PARTIAL &&
      preferences_->Get("zero_partial_usec").empty()) {
    SetTimePreference("zero_partial_usec");
  }
  if (payload.sessions_size() > 0 || payload.presence_updates_size() > 0) {
    presence_->Update(payload.sessions(), payload.presence_updates(), changes);
  }
  if (payload.has_rollout_state()) {
    preferences_->SetRolloutState(payload.rollout_state(), changes);
  }
  const std::map<std::string, int64_t> delivered =
      DeliveredSequences(response);
  bool tombstoned = true;
  for (const proto::id::GroupTombstone& tombstone :
       response.group_tombstones()) {
    tombstoned &= storage_->Tombstone(tombstone, delivered, changes);
  }
  // A group that could not be read whole is tombstoned again when the
  // response comes again; its objects wait with it.
  if (!tombstoned) return false;
  if (!storage_->UpdateFromNetwork(payload, changes, source)) return false;
  // Cursors move only once the data they cover is stored, so a failed apply
  // makes the next request ask for that data again.
  if (payload.has_backlog_updated_usec()) {
    preferences_->Set("backlog_updated_usec",
                      std::to_string(payload.backlog_updated_usec()));
  }
  if (payload.has_min_updated_usec() && (IsCursorSource(source) || !Empty())) {
    preferences_->Set("min_updated_usec",
                      std::to_string(payload.min_updated_usec()));
  }
  if (payload.has_update_checkpoint_usec() &&
      (IsCursorSource(source) || !Empty())) {
    preferences_->Set("update_checkpoint_usec",
                      std::to_string(payload.update_checkpoint_usec()));
  }
  bool ok = true;
  for (const proto::api::RootData& marker : response.group_marker_updates()) {
    ok &= checksum_->UpdateGroupMarkers(marker, changes);
  }
  return ok;
}

bool Database::WriteLocalChange(const Object& object, Changes* changes) {
  return storage_->Write(object, changes);
}

bool Database::WriteLocalChanges(const std::vector<const Object*>& objects,
                                 Changes* changes) {
  return storage_->Write(objects, changes);
}

bool Database::GetParcelsRequest(proto::api::GetParcelsRequest* request) {
  const bool any = storage_->GetParcelDownloads(request->mutable_parcels());
  for (const Parcel& parcel : request->parcels()) {
    if (parcel.type() != Parcel::THUMBNAIL) continue;
    Document document;
    Thread thread;
    if (!storage_->Read(parcel.key(), &document, true) ||
        !storage_->Read(document.thread_id(), &thread, true) ||
        !thread.is_guest()) {
      continue;
    }
    proto::api::GetParcelsRequest::SecretPath* secret =
        request->add_secret_paths();
    secret->set_thread_id(thread.id());
    secret->set_secret_path(thread.secret_path());
  }
  return any;
}

bool Database::GetPendingParcels(std::vector<Parcel>* parcels) {
  return storage_->GetPendingParcels(parcels);
}

bool Database::GetParcelsForType(Parcel_Type type,
                                 std::vector<Parcel>* parcels) {
  return storage_->GetParcelsForType(type, parcels);
}

bool Database::FinalizePendingParcel(const Parcel& parcel, Changes* changes) {
  return storage_->FinalizePendingParcel(parcel, changes);
}

bool Database::LoadParcel(Parcel_Type type, const std::string& key,
                          Parcel* out) {
  return storage_->ReadParcel(type, key, out);
}

bool Database::RootIdSafeToOpen(const std::string& root_id) {
  return checksum_->RootIdSafeToOpen(root_id);
}

bool Database::MarkRootIdSafeToOpen(const std::string& root_id) {
  return checksum_->MarkRootIdSafeToOpen(root_id);
}

void Database::ClearReceipt(const std::string& root_id, Changes* changes) {
  checksum_->ClearReceipt(root_id, changes);
}

bool Database::VerifyChecksums(const std::string& id_prefix) {
  return checksum_->Verify(storage_.get(), id_prefix);
}

void Database::GetDebugRootRequest(const std::string& root_id,
                                   proto::api::DebugRootRequest* request) {
  Root* root = request->add_roots();
  root->set_root_id(root_id);
  storage_->DebugGetAllObjectsForRoot(root_id, root);
  checksum_->GetReceiptForRoot(root_id, root);
}

std::string Database::TestGetAllDebugRoots() {
  proto::api::DebugRootRequest request;
  checksum_->EnumerateRootChecksums(
      [&](const std::string& root_id, const ChecksumValue&) {
        GetDebugRootRequest(root_id, &request);
      });
  return request.SerializeAsString();
}

void Database::TestStartMonitoringChecksumLoop() {
  checksum_loop_monitoring_ = true;
}

void Database::TestSetChecksumLoopExited() {
  if (checksum_loop_monitoring_) checksum_loop_exited_ = true;
}

bool Database::TestChecksumLoopExited() { return checksum_loop_exited_; }

// --- Readers ------------------------------------------------------------------

bool Database::ShouldLogLoadObject(proto::id::Type type) {
  if (!network_delegate_->HasTarget()) return false;
  const int64_t now = NowMicros();
  MutexLock lock(&metric_mu_);
  auto [it, first] = load_metric_usec_.try_emplace(type, now);
  if (first) return true;
  const int64_t gap = now - it->second;
  if (gap < kLoadMetricMinGapUsec) return false;
  bool due = gap >= kLoadMetricMaxGapUsec + 1;
  if (!due) {
    const double draw = (rand_uint32() % 100000) / 100000.0;
    due = draw <= static_cast<double>(gap - kLoadMetricMinGapUsec) / 599000000.0;
  }
  if (due) it->second = now;
  return due;
}

bool Database::LoadObject(const std::string& id, Object* out,
                          bool follow_temp_ids) {
  const proto::id::Type type = ID::Type(id);
  if (ShouldLogLoadObject(type)) {
    ChecksumValue value;
    if (checksum_->GetChecksumValue(id, &value) && value.source() != 0) {
      network_delegate_->RecordMetric(
          "load_object_db",
          {{"source", Source_Type_Name(value.source())},
           {"id_type", proto::id::Type_IsValid(type)
                           ? proto::id::Type_Name(type)
                           : std::to_string(type)}});
    }
  }
  return storage_->Read(id, out, follow_temp_ids);
}

bool Database::HasObject(const std::string& id, bool follow_temp_ids) {
  switch (ID::Type(id)) {
    case proto::id::THREAD:
    case proto::id::FOLDER:
    case proto::id::USER:
    case proto::id::MESSAGE:
    case proto::id::SECTION:
    case proto::id::CONTACT: {
      std::unique_ptr<Object> object = Type::Get(db::Slice(id))->CreateObject();
      return storage_->Read(id, object.get(), follow_temp_ids);
    }
    default:
      LOG(ERROR) << "Type is not included.";
      return false;
  }
}

bool Database::LoadCellChunk(const std::string& first_id,
                             const std::string& second_id, CellChunk* out,
                             bool follow_temp_ids) {
  return storage_->ReadCellChunk(first_id, second_id, out, follow_temp_ids);
}

bool Database::LoadCellSection(const std::string& cell_section_id,
                               Object* out) {
  if (ID::Type(cell_section_id) != proto::id::CELL_SECTION) {
    LOG(WARN) << "Invalid cell section id: " << cell_section_id;
    return false;
  }
  const std::string section_id = SectionOfCell(cell_section_id);
  const size_t semicolon = cell_section_id.find(';');
  const std::string cell_id = semicolon == std::string::npos
                                  ? ""
                                  : cell_section_id.substr(semicolon + 1);
  Section section;
  if (!LoadObject(section_id, &section, true)) return false;
  CellChunk chunk;
  if (!LoadCellChunk(section.thread_id(), section_id, &chunk, true)) {
    return false;
  }
  for (const CellChunk::Row& row : chunk.rows()) {
    for (const CellChunk::Cell& cell : row.cells()) {
      if (cell.col_id() != cell_id) continue;
      out->CopyFrom(cell.cell_section());
      return true;
    }
  }
  return false;
}

void Database::LoadIndex(const std::string& name,
                         std::vector<std::string>* ids) {
  if (local_indexes_->LoadIndex(name, ids)) return;
  index_->Load(name, ids);
}

void Database::LoadIndexWithSortValues(
    const std::string& name,
    std::vector<std::pair<std::string, std::string>>* entries) {
  if (local_indexes_->LoadIndexWithSortValues(name, entries)) return;
  index_->LoadWithSortValues(name, entries);
}

bool Database::LoadAllFragments(
    std::map<std::string, proto::fragments::Fragment>* fragments) {
  return storage_->ReadAllFragments(fragments);
}

size_t Database::CountFragmentsForCollection(const std::string& collection) {
  std::map<std::string, proto::fragments::Fragment> fragments;
  storage_->ReadFragmentsForPrefix("fragment/" + collection, &fragments);
  return fragments.size();
}

}  // namespace syncer
