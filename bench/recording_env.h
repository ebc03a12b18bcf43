// A leveldb environment that keeps every write batch a database logs, so that
// a benchmark can write exactly the same records again with plain leveldb:
// the store's side of a comparison is captured, never rebuilt by hand.
//
// Batches are read back from the write-ahead log ("*.log") as leveldb
// appends it: each fragment comes as a 7-byte header (checksum 4, length 2,
// type 1) and then its payload; fewer than 7 bytes where a header would be
// are block padding. A batch is an 8-byte sequence, a 4-byte entry count and
// its entries (a tag, then length-prefixed key and, for puts, value).
//
// Thread contract: any thread; mu_ guards the captured batches. leveldb
// writes its log from the writing thread only.

#ifndef BENCH_RECORDING_ENV_H_
#define BENCH_RECORDING_ENV_H_

#include <cstddef>
#include <string>
#include <vector>

#include "leveldb/env.h"
#include "leveldb/write_batch.h"
#include "syncer/core/base/mutex.h"

namespace syncer {

// One logged batch, as the records it held.
struct LoggedBatch {
  leveldb::WriteBatch batch;
  size_t puts = 0;
  size_t deletes = 0;
};

class RecordingEnv : public leveldb::EnvWrapper {
 public:
  RecordingEnv();
  ~RecordingEnv() override;

  RecordingEnv(const RecordingEnv&) = delete;
  RecordingEnv& operator=(const RecordingEnv&) = delete;

  // Moves out the batches logged since the last call, in order.
  std::vector<LoggedBatch> TakeBatches();

  leveldb::Status NewWritableFile(const std::string& name,
                                  leveldb::WritableFile** result) override;

 private:
  class LogFile;

  // Called with the payload of each whole log record.
  void OnRecord(const std::string& record);

  Mutex mu_;
  std::vector<LoggedBatch> batches_;  // guarded by mu_
};

}  // namespace syncer

#endif  // BENCH_RECORDING_ENV_H_
