// The servers' side of the store's randomized model: every version of every
// object and spreadsheet cell, which user edits uploads applied, and the
// answers built from them. It follows the rules the store relies on: an
// upload applies the fields its copy lists as dirty or pending; every change
// makes a new version with a higher sequence; a client-made object keeps one
// server id however often it is uploaded; an answer carries each uploaded
// object's version after the whole upload. Someone else's changes and
// withdrawals are made here too, and the model delivers them.
//
// Field values are compared as text (FieldText); string fields naming a temp
// id compare as the server id it became.
//
// Thread contract: the test's thread.

#ifndef SYNCER_CORE_STORE_TESTING_MODEL_SERVER_H_
#define SYNCER_CORE_STORE_TESTING_MODEL_SERVER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "syncer.pb.h"
#include "syncer/core/store/object.h"

namespace syncer {
class Type;
}  // namespace syncer

namespace syncer::testing {

class ModelServer;

// Field `number` of `object` as text: a string as it is, with a temp id the
// servers renamed read as its server id when `server` is given; any other
// field as the text form of a message holding only it. Empty when unset.
std::string FieldText(const Object& object, int number,
                      const ModelServer* server = nullptr);
// Copies field `number` of `from` over that of `to`, set or not.
void CopyField(const Object& from, int number, Object* to);

class ModelServer {
 public:
  // A user's value that an upload applied, and the version that took it.
  struct Applied {
    std::string value;
    int64_t sequence = 0;
  };
  // Where a cell lives.
  struct CellPlace {
    std::string thread_id;
    std::string document_id;
  };

  ModelServer();
  ~ModelServer();

  ModelServer(const ModelServer&) = delete;
  ModelServer& operator=(const ModelServer&) = delete;

  // --- Objects ---

  // Stores `object` (its id set) as the next version and returns it, with
  // its sequence and part checksum.
  const Object& Put(const Object& object);
  // The current version; null when there is none or it was withdrawn.
  const Object* Current(const std::string& id) const;
  // The version `id` had at `sequence`; null when none.
  const Object* Version(const std::string& id, int64_t sequence) const;
  // The sequences of `id`'s versions, oldest first.
  std::vector<int64_t> Sequences(const std::string& id) const;
  // The ids of the current objects of `type`, in order.
  std::vector<std::string> Ids(proto::id::Type type) const;
  void Withdraw(const std::string& id);

  // --- Cells ---

  const Section& PutCell(const Section& cell, const CellPlace& place);
  const Section* CurrentCell(const std::string& id) const;
  const Section* CellVersion(const std::string& id, int64_t sequence) const;
  std::vector<int64_t> CellSequences(const std::string& id) const;
  std::vector<std::string> CellIds() const;
  const CellPlace* Place(const std::string& cell_id) const;
  void WithdrawCell(const std::string& id);

  // --- Uploads ---

  // Applies an upload and returns the complete answer. `renames` maps temp
  // ids to the ids the servers choose for them instead of new ones (for
  // malformed answers). An object naming a thread only a temp id the servers
  // never saw stands for is refused: neither applied nor answered.
  Payload Apply(const Payload& request,
                const std::map<std::string, std::string>& renames = {});
  // The user value of `field` that an upload last applied to `id` (a
  // server id or a cell id); null when none.
  const Applied* AppliedEdit(const std::string& id, int field) const;
  // The server id a temp id became; `id` itself when it became none.
  std::string Canonical(const std::string& id) const;
  // The temp id a server id was made for; empty when none.
  std::string TempIdOf(const std::string& server_id) const;
  const std::map<std::string, std::string>& temp_ids() const {
    return temp_ids_;
  }

  // A new server id of `type` in the shard (three characters).
  std::string NewId(proto::id::Type type, const std::string& shard);

 private:
  struct History {
    std::map<int64_t, std::shared_ptr<const Object>> versions;
    bool withdrawn = false;
  };

  // The id an uploaded object is applied to; empty when it is refused.
  std::string TargetId(const Type& type, const Object& upload,
                       const std::map<std::string, std::string>& renames);
  void ApplyObject(const Type& type, const Object& upload,
                   const std::string& target);
  void ApplyCell(const Section& upload, const CellPlace& place);
  // Replaces temp ids the servers renamed in the reference fields.
  void CanonicalizeReferences(Object* object) const;
  int64_t NextSequence() { return ++sequence_; }

  int64_t sequence_ = 0;
  int next_id_ = 0;
  std::map<std::string, History> objects_;
  std::map<std::string, History> cells_;
  std::map<std::string, CellPlace> places_;
  std::map<std::string, std::string> temp_ids_;  // temp id -> server id
  std::map<std::pair<std::string, int>, Applied> applied_;
};

}  // namespace syncer::testing

#endif  // SYNCER_CORE_STORE_TESTING_MODEL_SERVER_H_
