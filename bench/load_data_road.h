// The user interface's data load as the script bridge runs it, for
// benchmarks: request bytes through Handlers::Call with LOAD_DATA, the change
// set serialized for the page, and the base64 text of both; and its
// yardstick, the same objects read one by one with Database::LoadObject and
// serialized alike.
//
// Thread contract: any thread that may call the handlers and the store.

#ifndef BENCH_LOAD_DATA_ROAD_H_
#define BENCH_LOAD_DATA_ROAD_H_

#include <cstddef>
#include <string>
#include <vector>

namespace syncer {

class Database;
class Handlers;

// Each returns the size of the script text it built.
size_t HandlerRoad(Handlers* handlers, const std::string& request);
size_t RawRoad(Database* database, const std::vector<std::string>& ids);

// The ids of every object the handler answers for `request`.
std::vector<std::string> AnsweredIds(Handlers* handlers,
                                     const std::string& request);

}  // namespace syncer

#endif  // BENCH_LOAD_DATA_ROAD_H_
