// The start options of one window's web application: who the user is, the
// window's presence session, the client environment, the server and
// file-cache prefixes, the host, the rollout flags, and the seed: the
// objects of the first screen read from the local store, so the page can
// draw before its own first load.
//
// Fill runs on the main thread. AddSeedData returns at once; the seed is
// loaded on the account's operation queue (each seed writes only its own
// options) and the continuation runs on the main loop after the last
// write. The options must stay alive and untouched until then.
//
// Thread contract: Fill and AddSeedData on the main thread; BuildSeedRequest
// on any thread (the store's reads are snapshot reads).

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_START_OPTIONS_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_START_OPTIONS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "syncer.pb.h"

class Syncer;

namespace proto::handlers {
class LoadData_Request;
class LoadData_Response;
}  // namespace proto::handlers

namespace syncer {
class Database;
}  // namespace syncer

class StartOptions {
 public:
  static constexpr char kNavigationPrefix[] = "navigation:";
  static constexpr size_t kMinNavigationIdLength = 12;
  static constexpr char kCellSectionPrefix[] = "s:";
  static constexpr char kTempCellSectionPrefix[] = "temp:s:";
  static constexpr char kFlinqUrlScheme[] = "flinq";

  // Everything that needs no engine work, for window `window_index` of
  // `syncer`'s account; `build_number` 0 is a build without one.
  static void Fill(syncer::InitOptions* options, int64_t window_index, const Syncer& syncer,
                   bool user_is_employee, int build_number);

  // The seed request for the first object and secret path (either may be
  // absent), read from `database`; `initial_object_id` gets the resolved
  // first object, empty when there is none.
  static syncer::LoadData_Request BuildSeedRequest(syncer::Database* database,
                                                   const std::string& user_id,
                                                   const std::optional<std::string>& object_id,
                                                   const std::optional<std::string>& secret_path,
                                                   std::string* initial_object_id);

  // Moves the seed request that ran and its answer into `options` (the
  // answer can be large: it is moved, not copied).
  static void WriteSeed(proto::handlers::LoadData_Request* request,
                        proto::handlers::LoadData_Response* response,
                        syncer::InitOptions* options);

  // Loads the seed on `syncer`'s operation queue into `options`, then calls
  // `continuation` on the main loop. Nothing runs (and false is returned)
  // when the account's queues are stopped.
  static bool AddSeedData(const std::shared_ptr<Syncer>& syncer, syncer::InitOptions* options,
                          const std::optional<std::string>& object_id,
                          const std::optional<std::string>& secret_path,
                          std::function<void()> continuation);

  // A version-4 UUID, upper case, from the shared random source.
  static std::string NewRandomSeed();

 private:
  static void AddBulkLoadForObject(syncer::Database* database, const std::string& object_id,
                                   syncer::LoadData_Request* request);
  static void AddCellSectionLoad(syncer::Database* database, const std::string& object_id,
                                 syncer::LoadData_Request* request);
  static std::string ResolveObjectId(syncer::Database* database,
                                     const std::optional<std::string>& object_id,
                                     const std::optional<std::string>& secret_path);
};

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_START_OPTIONS_H_
