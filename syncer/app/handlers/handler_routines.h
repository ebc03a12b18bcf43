// The steps every handler is made of: a typed read of a request-named
// object, a list read from the store's indexes, one write of everything a
// call changes, dirty marks, and a server call whose answer is merged as a
// user action.
//
// Thread contract: stateless; callable from any handler thread. The store
// and the engine carry their own locks.

#ifndef SYNCER_APP_HANDLERS_HANDLER_ROUTINES_H_
#define SYNCER_APP_HANDLERS_HANDLER_ROUTINES_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/api/api.h"
#include "syncer/app/handlers/record_batch.h"
#include "syncer/app/runtime/engine.h"
#include "syncer/core/store/object.h"

namespace syncer {

class Changes;
class Database;

namespace handlers {

// Reads the object `id` names into `out`, following a temp id, only when the
// id is of type `type` and so is the object it resolves to: an id naming
// another type counts as absent, so a thread is never read as a folder and
// written back under the thread's key, and a temp id the servers mapped to an
// object of another type reads nothing.
bool ReadTyped(Database* database, proto::id::Type type, const std::string& id,
               Object* out);
// The same without following a temp id, for the steps that must see the
// record under exactly the id given.
bool ReadTypedAsIs(Database* database, proto::id::Type type,
                   const std::string& id, Object* out);

// Whether `id` may stand in a field that names an object of `type`: its own
// type is `type` and, when it resolves to a stored object (a temp id through
// the servers' mapping), so is that object's. An id naming nothing stored
// fits; an empty id does not. A temp id that resolves to another type is
// logged, with both ids.
bool NamesType(Database* database, proto::id::Type type, const std::string& id);

// Reads each object `ids` names as a `Record` of type `type` (as ReadTyped
// does), lets `change` change it, and adds it to `batch`; ids that read
// nothing are passed over.
template <typename Record, typename Ids, typename ChangeFn>
void ChangeEach(Database* database, proto::id::Type type, const Ids& ids,
                ChangeFn change, RecordBatch* batch) {
  for (const std::string& id : ids) {
    Record record;
    if (!ReadTyped(database, type, id, &record)) continue;
    change(&record);
    batch->Add(std::move(record));
  }
}

// The entries of `entries` in order, each key once: a request that names an
// id twice asks for it once, and the first occurrence wins. `key` gives an
// entry's id; the entries must outlive the answer.
template <typename Entry, typename KeyFn>
std::vector<const Entry*> FirstOfEach(
    const google::protobuf::RepeatedPtrField<Entry>& entries, KeyFn key) {
  std::vector<const Entry*> firsts;
  firsts.reserve(entries.size());
  std::unordered_set<std::string_view> seen;
  for (const Entry& entry : entries) {
    if (seen.insert(key(entry)).second) firsts.push_back(&entry);
  }
  return firsts;
}

// The ids of `ids` in order, each once.
std::vector<std::string> FirstOfEach(
    const google::protobuf::RepeatedPtrField<std::string>& ids);

// "a,b": ids joined by commas, in the order they are added. Empty only
// while nothing is added (an empty id still counts).
class IdList {
 public:
  void Add(const std::string& id) {
    if (!empty_) text_ += ',';
    text_ += id;
    empty_ = false;
  }
  bool empty() const { return empty_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool empty_ = true;
};

// Appends the ids of index list `name` (a prefix such as "Message/" followed
// by the owner's id). False when the store could not be read.
bool LoadList(Database* database, const std::string& name,
              std::vector<std::string>* ids);

// One local write of every object a call creates or changes.
bool WriteObjects(Database* database, const std::vector<const Object*>& objects,
                  Changes* changes);
bool WriteObjects(Database* database,
                  std::initializer_list<const Object*> objects,
                  Changes* changes);

// Records in `object`'s dirty list that field `field_number` changed, once.
void MarkDirty(Object* object, int field_number);

// Calls a server endpoint on the engine's API, synchronously. False without
// an engine or when the call fails.
template <typename Request, typename Response>
bool CallServer(Engine* engine,
                bool (API::*endpoint)(const Request&, Response*),
                const Request& request, Response* response) {
  if (engine == nullptr) return false;
  return (engine->api()->*endpoint)(request, response);
}

// Merges server data a handler's call brought back, through the engine's
// funnel, into a change set of the engine's own that its delegate hands to
// every window. The call's change set never holds it: it carries only the
// handler's own writes, so the page does not get the merge twice. False
// without an engine or when the merge failed.
bool MergeFromServer(Engine* engine, const proto::api::SyncerResponse& response,
                     Source_Type source = Source::USER_ACTION,
                     const std::string& root_id = "");

}  // namespace handlers
}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_HANDLER_ROUTINES_H_
