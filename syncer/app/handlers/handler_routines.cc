#include "syncer/app/handlers/handler_routines.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/storage.h"

namespace syncer::handlers {

bool ReadTyped(Database* database, proto::id::Type type, const std::string& id,
               Object* out) {
  if (id.empty() || ID::Type(db::Slice(id)) != type) return false;
  return database->storage()->Read(id, out, /*follow_temp_ids=*/true);
}

bool LoadList(Database* database, const std::string& name,
              std::vector<std::string>* ids) {
  return database->index()->Load(name, ids);
}

bool WriteObjects(Database* database, const std::vector<const Object*>& objects,
                  Changes* changes) {
  return database->storage()->Write(objects, changes);
}

bool WriteObjects(Database* database,
                  std::initializer_list<const Object*> objects,
                  Changes* changes) {
  return WriteObjects(database, std::vector<const Object*>(objects), changes);
}

void MarkDirty(Object* object, int field_number) {
  // Every object type keeps its dirty list at the same header number.
  const google::protobuf::FieldDescriptor* dirty =
      object->GetDescriptor()->FindFieldByNumber(Thread::kDirtyFieldNumber);
  CHECK(dirty != nullptr && dirty->is_repeated() &&
        dirty->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_INT32);
  const google::protobuf::Reflection* reflection = object->GetReflection();
  const int size = reflection->FieldSize(*object, dirty);
  for (int i = 0; i < size; ++i) {
    if (reflection->GetRepeatedInt32(*object, dirty, i) == field_number) return;
  }
  reflection->AddInt32(object, dirty, field_number);
}

bool MergeFromServer(Engine* engine,
                     const proto::api::SyncerResponse& response,
                     Changes* changes, Source_Type source,
                     const std::string& root_id) {
  if (engine == nullptr) return false;
  return engine->UpdateFromNetwork(response, source, root_id, changes);
}

}  // namespace syncer::handlers
