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
// id is of type `type`: an id naming another type counts as absent, so a
// thread is never read as a folder and written back under the thread's key.
bool ReadTyped(Database* database, proto::id::Type type, const std::string& id,
               Object* out);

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
// funnel, recording the changes in `changes`.
bool MergeFromServer(Engine* engine,
                     const proto::api::SyncerResponse& response,
                     Changes* changes,
                     Source_Type source = Source::USER_ACTION,
                     const std::string& root_id = "");

}  // namespace handlers
}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_HANDLER_ROUTINES_H_
