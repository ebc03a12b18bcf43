/*
 * Collects what one step of work changed and turns it into a message for its consumers or a line
 * for the log. Objects enter through AddObject, which drops repeats, lets the type mark the lists
 * it affects and copies selected objects into the payload; lists, renames, parcels, presence and
 * cell rows have their own entry points. AddIndex resolves ids through the renames recorded so
 * far, so AddTempId must come before the list reports that depend on it. At the end the Serialize
 * variants combine the collected records with the payload, by copy or by handing it over.
 */
#include "syncer/core/store/changes.h"

#include <sstream>

#include <google/protobuf/descriptor.h>

#include "id.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/presence.h"
#include "syncer/core/store/type.h"

namespace syncer {
namespace {

std::string JoinParts(const std::vector<std::string>& parts,
                      const char* separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// "<count> <NAME>" for every parcel type of `counts`, joined by ", ".
std::string ParcelCounts(const std::map<Parcel_Type, uint64_t>& counts) {
  std::vector<std::string> parts;
  for (const auto& [type, count] : counts) {
    parts.push_back(std::to_string(count) + " " + Parcel_Type_Name(type));
  }
  return JoinParts(parts, ", ");
}

}  // namespace

// A null clock means wall time. The creation time is read through clock_, so clock_ has to be
// initialised first; Description later measures the elapsed time from it.
Changes::Changes(Source source, const Clock* clock)
    : source_(source),
      clock_(clock != nullptr ? clock : Clock::Wall()),
      created_usec_(clock_->NowMicros()),
      payload_(std::make_unique<Payload>()) {}

Changes::~Changes() = default;

// The payload is allocated before the assignment because operator= copies into an existing payload
// and does not create one.
Changes::Changes(const Changes& other)
    : payload_(std::make_unique<Payload>()) {
  *this = other;
}

Changes& Changes::operator=(const Changes& other) {
  if (this == &other) return *this;
  source_ = other.source_;
  clock_ = other.clock_;
  created_usec_ = other.created_usec_;
  ids_ = other.ids_;
  tombstones_ = other.tombstones_;
  index_changed_ = other.index_changed_;
  index_ids_ = other.index_ids_;
  recent_list_count_ = 0;  // the slots point into the other's lists
  next_recent_list_ = 0;
  cell_rows_ = other.cell_rows_;
  cell_row_count_ = other.cell_row_count_;
  temp_ids_ = other.temp_ids_;
  index_temp_ids_ = other.index_temp_ids_;
  type_counts_ = other.type_counts_;
  root_ids_ = other.root_ids_;
  pending_parcel_counts_ = other.pending_parcel_counts_;
  presence_user_ids_ = other.presence_user_ids_;
  presence_thread_ids_ = other.presence_thread_ids_;
  presence_folder_ids_ = other.presence_folder_ids_;
  presence_messaging_ids_ = other.presence_messaging_ids_;
  unread_count_changed_ = other.unread_count_changed_;
  write_error_ = other.write_error_;
  *payload_ = *other.payload_;
  payload_mode_ = other.payload_mode_;
  return *this;
}

// Checks come first, so a refused object leaves no trace in the ids, counts, lists or payload.
void Changes::AddObject(const Type& type, const Object& object,
                        bool mark_indexes) {
  // For a registered type the id's type must be the type's own; that is
  // ObjectMatchesIdType without making another behaviour object.
  const bool matches =
      type.IsInstance(object) &&
      (type.HasClass() ? ID::Type(type.id(object)) == type.code()
                       : ObjectMatchesIdType(object));
  if (!matches) {
    // Outside data may pair an id with the wrong class; reading it through
    // the type would stop the process, so the id is read by field number
    // (the base accessor). Log ids and names only.
    LOG(ERROR) << "AddObject refused " << object.GetDescriptor()->full_name()
               << " " << type.Type::id(object) << " as type "
               << static_cast<int>(type.code());
    return;
  }
  const std::string id = type.id(object);
  const proto::id::Type id_type = ID::Type(id);
  // Cells are reported by row through AddCellChunk, not as single objects.
  if (id_type == proto::id::CELL_SECTION) {
    LOG(WARN) << "AddObject should not be called on cell: " << id;
    return;
  }
  // The first copy of an object in a step is the one kept.
  if (!ids_.insert(id).second) return;
  // Roots and counts are updated after the duplicate check, so an object added twice counts once.
  root_ids_.insert(type.root_id(object));
  ++type_counts_[id_type];

  if (mark_indexes) type.MarkIndexes(object, this);

  bool copy;
  if (payload_mode_ == PayloadMode::ALL) {
    copy = true;
  } else if (payload_mode_ == PayloadMode::ALL_BUT_SECTIONS &&
             id_type != proto::id::SECTION) {
    copy = true;
  } else {
    // What remains is a section under ALL_BUT_SECTIONS, or an object in a mode other than these
    // two. It is copied only when its type is primed or the object is dirty, so a clean section of
    // an unprimed type is listed in the ids but carries no copy.
    copy = Type::primed_types().count(id_type) > 0 || type.dirty(object);
  }
  if (copy) Type::AddCopyToPayload(payload_.get(), object);
}

// Tombstones are kept apart from ids_ and do not make HasContent true.
void Changes::AddTombstones(const std::vector<std::string>& ids) {
  tombstones_.insert(ids.begin(), ids.end());
}

void Changes::AddTombstones(const std::set<std::string>& ids) {
  tombstones_.insert(ids.begin(), ids.end());
}

// Replaces the state set before, so the last call wins.
void Changes::SetRolloutState(const proto::rollouts::RolloutState& state) {
  payload_->mutable_rollout_state()->CopyFrom(state);
}

// Records that the entry `id` of list `name` was touched. With renames t1 to t2 and t2 to s1
// already recorded, an entry reported as t1 is stored as s1; a rename added later does not rewrite
// entries already stored.
void Changes::AddIndex(const std::string& name, const std::string& id,
                       bool in_place) {
  std::string entry = id;
  // Follow renames; a step records each temp id once, so the chain ends (a
  // cycle would be a broken invariant, and is cut by the bound).
  for (size_t hops = 0; hops <= temp_ids_.size() && ID::IsTempId(entry);
       ++hops) {
    auto it = temp_ids_.find(entry);
    if (it == temp_ids_.end()) break;
    entry = it->second;
  }
  // A list is in place only while every report of it was: an in-place entry
  // never clears a change recorded before it, by AddIndex or AddIndexId.
  for (int i = 0; i < recent_list_count_; ++i) {
    // The slots remember the two lists looked up last, so a run of objects touching the same lists
    // skips the map lookups. They hold map iterators, which stay valid only as long as nothing is
    // erased from the two maps.
    ListSlot& slot = recent_lists_[i];
    if (slot.changed->first != name) continue;
    if (!in_place) slot.changed->second = true;
    slot.ids->second.insert(std::move(entry));
    return;
  }
  // The first report sets the flag, and later ones can only raise it. Reports of in place,
  // changed, in place therefore end as changed.
  auto [changed, first_report] = index_changed_.try_emplace(name, !in_place);
  if (!first_report && !in_place) changed->second = true;
  auto ids = index_ids_.try_emplace(name).first;
  ids->second.insert(std::move(entry));
  // Slots are replaced in turn: after lists A and B fill both, C takes A's slot, and the next
  // report of A goes through the maps again.
  recent_lists_[next_recent_list_] = {changed, ids};
  next_recent_list_ = (next_recent_list_ + 1) % 2;
  if (recent_list_count_ < 2) ++recent_list_count_;
}

// Marks the list as changed without naming an entry. The flag is updated inside the same map
// element a slot may point to, so the slots stay correct.
void Changes::AddIndexId(const std::string& name) {
  index_changed_[name] = true;
}

// A second server id for the same temp id replaces the first.
void Changes::AddTempId(const std::string& temp_id,
                        const std::string& server_id) {
  temp_ids_[temp_id] = server_id;
}

// Renames of whole lists are only passed on; AddIndex does not apply them to the names it is
// given.
void Changes::AddIndexTempId(const std::string& old_name,
                             const std::string& new_name) {
  index_temp_ids_[old_name] = new_name;
}

void Changes::AddParcel(const Parcel& parcel) {
  payload_->add_parcels()->CopyFrom(parcel);
}

// Only a count per type is kept; unlike AddParcel, nothing enters the payload.
void Changes::AddPendingParcel(Parcel_Type type) {
  ++pending_parcel_counts_[type];
}

// Splits a session into the ids whose presence it affects, one set per kind. From the messaging
// map only the keys are used, and its values are dropped.
void Changes::AddSession(const Session& session) {
  if (session.has_user_id()) presence_user_ids_.insert(session.user_id());
  if (session.has_thread_id()) presence_thread_ids_.insert(session.thread_id());
  if (!session.messaging().empty()) {
    std::map<std::string, int64_t> messaging;
    Presence::ParseMessagingPresence(session.messaging(), &messaging);
    for (const auto& entry : messaging) {
      presence_messaging_ids_.insert(entry.first);
    }
  }
  if (session.has_folder_union()) {
    AddFolderUnionIds(session.folder_union(), &presence_folder_ids_);
  }
}

void Changes::AddUserPresence(const UserPresence& presence) {
  presence_user_ids_.insert(presence.user_id());
}

void Changes::AddCellChunk(const std::string& document_id,
                           const std::string& container_id,
                           const std::string& row_id) {
  cell_rows_[{document_id, container_id}].insert(row_id);
  // Counts reports, not distinct rows: the same row added twice appears once in the set but adds
  // two here and to the total in Description.
  ++cell_row_count_;
}

const std::set<std::string>& Changes::index_ids(const std::string& name) const {
  // Allocated once and never destroyed, so the returned reference stays valid even while the
  // process shuts down.
  static const std::set<std::string>* const kEmpty = new std::set<std::string>;
  auto it = index_ids_.find(name);
  return it == index_ids_.end() ? *kEmpty : it->second;
}

// Changes to lists, renames, presence or tombstones alone do not count as content, so such a step
// gives an empty Description and no log line, although the Serialize variants still write its
// list, rename and presence records.
bool Changes::HasContent() const {
  return !type_counts_.empty() || payload_->parcels_size() > 0 ||
         !pending_parcel_counts_.empty() || !cell_rows_.empty();
}

// Two threads and one cell row after 1500 microseconds, with label "X" and no roots, give "X: 2
// THREAD, 1 CELL ROW: 3 total in 1.5ms".
std::string Changes::Description(const std::string& label,
                                 bool with_roots) const {
  if (!HasContent()) return "";
  std::vector<std::string> parts;
  uint64_t total = 0;
  for (const auto& [type, count] : type_counts_) {
    // The type comes from the id text, so a value outside the enum is possible and gets a readable
    // name here.
    const std::string name = proto::id::Type_IsValid(type)
                                 ? proto::id::Type_Name(type)
                                 : std::string("UNKNOWN");
    parts.push_back(std::to_string(count) + " " + name);
    total += count;
  }
  if (cell_row_count_ != 0) {
    parts.push_back(std::to_string(cell_row_count_) + " CELL ROW");
    total += cell_row_count_;
  }
  if (payload_->parcels_size() > 0) {
    std::map<Parcel_Type, uint64_t> by_type;
    for (const Parcel& parcel : payload_->parcels()) ++by_type[parcel.type()];
    parts.push_back(std::to_string(payload_->parcels_size()) + " PARCEL (" +
                    ParcelCounts(by_type) + ")");
    total += payload_->parcels_size();
  }
  if (!pending_parcel_counts_.empty()) {
    uint64_t pending = 0;
    for (const auto& entry : pending_parcel_counts_) pending += entry.second;
    parts.push_back(std::to_string(pending) + " PENDING_PARCEL (" +
                    ParcelCounts(pending_parcel_counts_) + ")");
    total += pending;
  }

  std::ostringstream out;
  out << label;
  if (with_roots) {
    const std::vector<std::string> roots(root_ids_.begin(), root_ids_.end());
    out << " (" << JoinParts(roots, ", ") << ")";
  }
  out << ": " << JoinParts(parts, ", ") << ": " << total << " total in "
      << static_cast<double>(clock_->NowMicros() - created_usec_) / 1000.0
      << "ms";
  return out.str();
}

void Changes::Log(Source_Type source) const {
  if (!HasContent()) return;
  LOG(DATA) << Description(Source_Type_Name(source), false);
}

// Copies the payload, so this change set stays complete and can be serialized again.
void Changes::Serialize(ChangesData* changes_data) const {
  SerializeRecords(changes_data, false);
  changes_data->mutable_data()->CopyFrom(*payload_);
}

// Same as Serialize, except that lists are sent without the ids of their entries.
void Changes::SerializeForJs(ChangesData* changes_data) const {
  SerializeRecords(changes_data, true);
  changes_data->mutable_data()->CopyFrom(*payload_);
}

void Changes::MoveForJs(ChangesData* changes_data) {
  SerializeRecords(changes_data, true);
  // Handed over whole, not object by object.
  changes_data->set_allocated_data(payload_.release());
  payload_ = std::make_unique<Payload>();
}

// Appends to the repeated fields without clearing them, so the caller should pass an empty
// message.
void Changes::SerializeRecords(ChangesData* changes_data, bool for_js) const {
  CHECK(changes_data);
  changes_data->mutable_ids()->Reserve(static_cast<int>(ids_.size()));
  for (const std::string& id : ids_) changes_data->add_ids(id);
  for (const auto& [name, changed] : index_changed_) {
    ChangesData::Index* index = changes_data->add_indexes();
    index->set_index_id(name);
    // The map stores "changed" while the message stores "in place", hence the negation.
    index->set_in_place(!changed);
    if (!for_js) {
      for (const std::string& id : index_ids(name)) index->add_ids(id);
    }
  }
  for (const auto& [temp_id, real_id] : temp_ids_) {
    ChangesData::TempId* entry = changes_data->add_temp_ids();
    entry->set_temp_id(temp_id);
    entry->set_real_id(real_id);
  }
  for (const auto& [old_name, new_name] : index_temp_ids_) {
    ChangesData::TempId* entry = changes_data->add_index_temp_ids();
    entry->set_temp_id(old_name);
    entry->set_real_id(new_name);
  }
  // Users, threads, folders and messaging ids all go into one field, so the receiver cannot tell
  // from it which kind an id was.
  for (const std::string& id : presence_user_ids_) {
    changes_data->add_presence_ids(id);
  }
  for (const std::string& id : presence_thread_ids_) {
    changes_data->add_presence_ids(id);
  }
  for (const std::string& id : presence_folder_ids_) {
    changes_data->add_presence_ids(id);
  }
  for (const std::string& id : presence_messaging_ids_) {
    // A messaging id may also be a thread already written above; skipping it avoids listing that
    // thread twice.
    if (presence_thread_ids_.count(id) == 0) changes_data->add_presence_ids(id);
  }
  for (const auto& [key, rows] : cell_rows_) {
    ChangesData::CellSections* cells = changes_data->add_cell_sections();
    cells->set_document_id(key.first);
    cells->set_container_id(key.second);
    for (const std::string& row : rows) {
      cells->add_changed_rows()->set_row_id(row);
    }
  }
  // The flags are written only when true; otherwise the fields stay unset.
  if (unread_count_changed_) changes_data->set_unread_count_changed(true);
  if (write_error_) changes_data->set_leveldb_write_error(true);
}

}  // namespace syncer
