/*
 * Builds the base64 text of a LOAD_DATA answer followed by that of a change set, once through the
 * handlers and once from objects read straight from the database, and returns only the text's
 * length. AnsweredIds makes the same handler call and turns its answer into ids, the input RawRoad
 * takes. A failed call, read or parse ends in a CHECK.
 */
#include "bench/load_data_road.h"

#include <algorithm>

#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/base64.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/type.h"

namespace syncer {
namespace {

// Encodes inside `out`, with no second buffer: three bytes appended to a text of 10 characters
// make it 14. `bytes` must not be `*out` itself, which is resized before the copy.
void AppendBase64(const std::string& bytes, std::string* out) {
  const size_t start = out->size();
  out->resize(start + std::max(bytes.size(), Base64EncodedSize(bytes.size())));
  std::copy(bytes.begin(), bytes.end(), out->begin() + start);
  Base64EncodeInPlace(out->data() + start, bytes.size());
  out->resize(start + Base64EncodedSize(bytes.size()));
}

}  // namespace

size_t HandlerRoad(Handlers* handlers, const std::string& request) {
  std::string response;
  Changes changes(Changes::Source::CLIENT);
  CHECK(handlers->Call(proto::handlers::LOAD_DATA, request, &response,
                       &changes));
  ChangesData data;
  changes.SerializeForJs(&data);
  std::string script;
  AppendBase64(response, &script);
  AppendBase64(data.SerializeAsString(), &script);
  return script.size();
}

size_t RawRoad(Database* database, const std::vector<std::string>& ids) {
  proto::handlers::LoadData::Response response;
  Payload* payload =
      response.mutable_load_data_response()->mutable_objects();
  for (const std::string& id : ids) {
    // The object lives inside the response, so LoadObject fills the very message that is
    // serialized below.
    Object* object = Type::CreateObjectInPayload(payload, id);
    CHECK(database->LoadObject(id, object, true));
  }
  // Stays empty; it is serialized and encoded so that this road also pays for those steps.
  Changes changes(Changes::Source::CLIENT);
  ChangesData data;
  changes.SerializeForJs(&data);
  std::string script;
  AppendBase64(response.SerializeAsString(), &script);
  AppendBase64(data.SerializeAsString(), &script);
  return script.size();
}

std::vector<std::string> AnsweredIds(Handlers* handlers,
                                     const std::string& request) {
  std::string bytes;
  Changes changes(Changes::Source::CLIENT);
  CHECK(handlers->Call(proto::handlers::LOAD_DATA, request, &bytes, &changes));
  proto::handlers::LoadData::Response response;
  CHECK(response.ParseFromString(bytes));
  std::vector<std::string> ids;
  Type::Enumerate(response.load_data_response().objects(),
                  [&ids](const std::string& id, const Type&, const Object&) {
                    if (!id.empty()) ids.push_back(id);
                    return true;
                  });
  return ids;
}

}  // namespace syncer
