#include "bench/bench_store.h"

#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"

namespace syncer {

BenchStore::BenchStore(const std::string& name, const std::string& user_id,
                       const std::string& api_url)
    : dir_(name), database_(std::make_unique<Database>()) {
  CHECK(database_->Open(user_id, dir_.path(), api_url, /*wipe=*/false,
                        /*create_if_missing=*/true, /*migrate=*/false, nullptr,
                        nullptr));
  CHECK(database_->Initialize());
}

BenchStore::~BenchStore() = default;

void BenchStore::Close() { database_.reset(); }

}  // namespace syncer
