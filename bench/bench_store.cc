/*
 * Opens and initialises a Database in the benchmark's directory, and feeds payloads to a store as
 * sync answers.
 */
#include "bench/bench_store.h"

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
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

// Defaulted here, where Database is a complete type, as unique_ptr needs to delete it. database_
// goes before dir_.
BenchStore::~BenchStore() = default;

void BenchStore::Close() { database_.reset(); }

void ApplySyncAnswer(Database* database, Payload* payload) {
  proto::api::SyncerResponse response;
  // Swap takes the caller's contents and leaves the response's blank message in payload.
  response.mutable_payloads()->Swap(payload);
  Changes changes(Changes::Source::SYNC);
  CHECK(database->UpdateFromNetwork(response, &changes, Source::PARTIAL));
  payload->Clear();
}

}  // namespace syncer
