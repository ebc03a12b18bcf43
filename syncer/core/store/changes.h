// The change set of one step that changes the local store.
//
// One handler call, one merge of a server response, one pass of a background
// loop or one maintenance job collects here what it changed: the ids of the
// objects written, the lists whose entries changed, temporary ids that got
// server ids, parcels, presence, changed spreadsheet rows, and copies of the
// written objects that the user interface needs (which ones is the payload
// mode). At the end of the step its owner logs it and hands it on; the shell
// sends SerializeForJs's syncer.ChangesData to every window of the account.
//
// Thread contract: no lock. A change set is filled by one thread at a time
// (under the store's write mutex during a write, under the in-memory indexes'
// mutex there) and is never shared between threads while it is being filled.
// Copies are independent of the original.

#ifndef SYNCER_CORE_STORE_CHANGES_H_
#define SYNCER_CORE_STORE_CHANGES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "syncer/core/store/object.h"

namespace proto::id {
enum Type : int;
}  // namespace proto::id

namespace proto::rollouts {
class RolloutState;
}  // namespace proto::rollouts

namespace syncer {

class ChangesData;
class Clock;
class Parcel;
class Payload;
class Session;
class Type;
class UserPresence;
enum Parcel_Type : int;
enum Source_Type : int;

class Changes {
 public:
  // The kind of step. Not the same enumeration as syncer.Source.Type, whose
  // value 2 means CHECKSUM; a distinct type keeps them apart.
  enum class Source : int32_t {
    SYNC = 1,    // server data and the background machinery
    CLIENT = 2,  // steps made on the client
  };

  // Which recorded objects are copied into the payload.
  enum class PayloadMode : int32_t {
    // Objects of the primed types, and dirty objects.
    PRIMED_AND_DIRTY = 0,
    // Every object except sections, which follow PRIMED_AND_DIRTY.
    ALL_BUT_SECTIONS = 1,
    ALL = 2,
  };

  // Reads the construction time from `clock` (not owned; Clock::Wall()
  // when null), which must outlive the change set and its copies.
  explicit Changes(Source source, const Clock* clock = nullptr);
  ~Changes();

  Changes(const Changes& other);
  Changes& operator=(const Changes& other);

  // Records a written object once per change set: its id, root and type
  // count; with `mark_indexes` the type's MarkIndexes; and a copy in the
  // payload list of its class when the payload mode asks for it. Cell
  // sections are refused with a warning (they travel through AddCellChunk);
  // an object not of `type`'s class, or whose id names a type of another
  // class, is refused with an error.
  void AddObject(const Type& type, const Object& object, bool mark_indexes);

  // Ids removed by group tombstones; kept and copied, not serialized.
  void AddTombstones(const std::vector<std::string>& ids);
  void AddTombstones(const std::set<std::string>& ids);

  void SetRolloutState(const proto::rollouts::RolloutState& state);

  // Reports an entry of a list. A list stays "in place" while every report
  // of it is in place; once AddIndexId or a changed entry recorded it as
  // changed, it stays changed. A temporary id mapped by AddTempId is recorded
  // as its server id.
  void AddIndex(const std::string& name, const std::string& id, bool in_place);
  // Reports that a whole list changed (it is never in place afterwards).
  void AddIndexId(const std::string& name);

  void AddTempId(const std::string& temp_id, const std::string& server_id);
  void AddIndexTempId(const std::string& old_name, const std::string& new_name);

  void AddParcel(const Parcel& parcel);
  void AddPendingParcel(Parcel_Type type);

  // Record whose presence changed.
  void AddSession(const Session& session);
  void AddUserPresence(const UserPresence& presence);

  void AddCellChunk(const std::string& document_id,
                    const std::string& container_id, const std::string& row_id);

  // The ids reported for the list; empty when none.
  const std::set<std::string>& index_ids(const std::string& name) const;

  // One DATA line naming `source` when the change set has content.
  void Log(Source_Type source) const;
  // label[ (roots)]: parts: total total in <ms>ms; "" without content.
  std::string Description(const std::string& label, bool with_roots) const;
  // Whether there is anything to log: objects, parcels, pending parcels or
  // cell rows.
  bool HasContent() const;

  void Serialize(ChangesData* changes_data) const;
  // The user interface's form: lists without their entry ids.
  void SerializeForJs(ChangesData* changes_data) const;
  // SerializeForJs for a change set that is done with: the payload moves
  // into `changes_data` instead of being copied, and this change set's
  // payload is empty afterwards.
  void MoveForJs(ChangesData* changes_data);

  Source source() const { return source_; }
  int64_t created_usec() const { return created_usec_; }
  PayloadMode payload_mode() const { return payload_mode_; }
  void set_payload_mode(PayloadMode mode) { payload_mode_ = mode; }
  bool unread_count_changed() const { return unread_count_changed_; }
  void set_unread_count_changed() { unread_count_changed_ = true; }
  bool write_error() const { return write_error_; }
  void set_write_error() { write_error_ = true; }

  const std::set<std::string>& ids() const { return ids_; }
  const std::set<std::string>& tombstones() const { return tombstones_; }
  const std::set<std::string>& root_ids() const { return root_ids_; }
  const std::map<std::string, bool>& index_changed() const {
    return index_changed_;
  }
  const std::map<std::string, std::string>& temp_ids() const {
    return temp_ids_;
  }
  const std::map<std::string, std::string>& index_temp_ids() const {
    return index_temp_ids_;
  }
  const std::map<proto::id::Type, uint64_t>& type_counts() const {
    return type_counts_;
  }
  const Payload& payload() const { return *payload_; }

 private:
  // Everything but the payload.
  void SerializeRecords(ChangesData* changes_data, bool for_js) const;

  Source source_;
  const Clock* clock_;
  int64_t created_usec_;
  std::set<std::string> ids_;
  std::set<std::string> tombstones_;
  // true: the list changed other than in place.
  std::map<std::string, bool> index_changed_;
  std::map<std::string, std::set<std::string>> index_ids_;
  // The lists reported last: writes report a few lists over and over (a
  // thread's messages, its top-level messages), so most reports skip the
  // two tree searches. Iterators of std::map stay valid on insertion.
  struct ListSlot {
    std::map<std::string, bool>::iterator changed;
    std::map<std::string, std::set<std::string>>::iterator ids;
  };
  ListSlot recent_lists_[2];
  int recent_list_count_ = 0;
  int next_recent_list_ = 0;
  // (document id, container id) -> row ids.
  std::map<std::pair<std::string, std::string>, std::set<std::string>>
      cell_rows_;
  int32_t cell_row_count_ = 0;
  std::map<std::string, std::string> temp_ids_;
  std::map<std::string, std::string> index_temp_ids_;
  std::map<proto::id::Type, uint64_t> type_counts_;
  std::set<std::string> root_ids_;
  std::map<Parcel_Type, uint64_t> pending_parcel_counts_;
  std::set<std::string> presence_user_ids_;
  std::set<std::string> presence_thread_ids_;
  std::set<std::string> presence_folder_ids_;
  std::set<std::string> presence_messaging_ids_;
  bool unread_count_changed_ = false;
  bool write_error_ = false;
  std::unique_ptr<Payload> payload_;
  PayloadMode payload_mode_ = PayloadMode::PRIMED_AND_DIRTY;
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_CHANGES_H_
