// A leveldb environment that makes writes and reads fail on demand, for
// testing the store's failure paths on a real leveldb.
//
// Every file written through it can be made to fail: with an I/O error, or as
// a full disk does. A fault can also be armed to strike at a chosen write-ahead
// log record, so that the first writes of a sequence land and a later one
// fails. Reads of table, log and manifest files (random-access and
// sequential) can be made to fail after a number of reads, so that a walk
// breaks off half-way. leveldb keeps table blocks in its block cache and
// recent writes in memory: a read fault only strikes reads that reach a
// file, so tests flush their data to tables (reopen the database) and read
// with fill cache off. Log writes can also be held back until released, to
// test what readers see while a write is under way, and background work
// (compactions) can be deferred until the test runs it. The environment also
// records, for every record appended to a write-ahead log ("*.log"), how many
// entries its write batch held: that is how tests observe the batches a
// database write path produced.
//
// Like a real file system, and unlike leveldb's in-memory environment, it
// lets one database at a time hold a directory's lock: a second open of the
// same directory fails as it does on disk ("lock ...: already held by
// process"). As on disk, that failed attempt also drops the holder's lock
// as other processes see it (the system's lock goes with the descriptor the
// attempt opened and closed): HoldsSystemLock tells whether it still holds.
//
// The log records are recognised from leveldb's documented log format (7-byte
// headers, records split into fragments at 32 KiB block boundaries) and the
// write-batch layout (8-byte sequence, 4-byte little-endian entry count).
//
// Thread contract: any thread. mu_ guards the fault settings and the records;
// leveldb's compaction thread writes through it concurrently with callers.

#ifndef SYNCER_DB_TESTING_FAULT_INJECTION_ENV_H_
#define SYNCER_DB_TESTING_FAULT_INJECTION_ENV_H_

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "leveldb/env.h"
#include "syncer/core/base/mutex.h"

namespace syncer::testing {

class FaultInjectionEnv : public leveldb::EnvWrapper {
 public:
  enum class Fault {
    kNone,
    kIOError,   // "injected write failure"
    kDiskFull,  // "No space left on device"
  };

  // `base` is not owned and must outlive this environment.
  explicit FaultInjectionEnv(leveldb::Env* base);
  ~FaultInjectionEnv() override;

  // From now on every write, flush, sync and file creation fails with
  // `fault`; kNone lets them through again.
  void SetFault(Fault fault);
  // Lets `records` more write-ahead log records through, then sets `fault` as
  // SetFault does, at the start of the next record.
  void SetFaultAfterLogRecords(int records, Fault fault);

  // From now on every append to a write-ahead log waits until ReleaseWrites,
  // so that a test can observe what happens while a database write is under
  // way. WaitForHeldWrite returns once a write is waiting.
  void HoldWrites();
  void WaitForHeldWrite();
  void ReleaseWrites();

  // Lets `reads` more file reads through, then fails every read with an I/O
  // error ("injected read failure") until ClearReadFault.
  void FailReadsAfter(int64_t reads);
  void ClearReadFault();
  // File reads made through this environment so far (counted also while no
  // fault is armed, so that a test can place its fault half-way).
  int64_t file_reads() const;

  // The entry counts of the write batches logged so far, in order.
  std::vector<uint32_t> logged_batches() const;
  void ClearLoggedBatches();

  // From now on leveldb's background work (compactions) waits for
  // RunBackgroundWork instead of running on leveldb's thread, so that it
  // never meets a fault armed for a foreground call and comes at the same
  // point of every run. A database waits for its scheduled work when it
  // closes: run it first.
  void DeferBackgroundWork();
  // Runs the deferred work, and whatever it schedules in turn, on the
  // calling thread.
  void RunBackgroundWork();

  // Whether the lock of `name` taken through this environment still keeps
  // other processes out.
  bool HoldsSystemLock(const std::string& name) const;

  void Schedule(void (*function)(void*), void* arg) override;

  leveldb::Status NewWritableFile(const std::string& name,
                                  leveldb::WritableFile** result) override;
  leveldb::Status NewAppendableFile(const std::string& name,
                                    leveldb::WritableFile** result) override;
  leveldb::Status NewSequentialFile(const std::string& name,
                                    leveldb::SequentialFile** result) override;
  leveldb::Status NewRandomAccessFile(
      const std::string& name, leveldb::RandomAccessFile** result) override;
  leveldb::Status LockFile(const std::string& name,
                           leveldb::FileLock** lock) override;
  leveldb::Status UnlockFile(leveldb::FileLock* lock) override;

 private:
  class File;
  class HeldLock;
  class SequentialFile;
  class RandomAccessFile;

  // Waits while writes are held.
  void MaybeHoldWrite();
  // Counts one read of `name`; the read fault as a status (OK when none).
  leveldb::Status OnRead(const std::string& name);

  // The fault currently in force, as a status (OK when none).
  leveldb::Status CurrentFault(const std::string& name) const;
  // Called at the start of each log record; may arm the pending fault.
  leveldb::Status OnLogRecordStart(const std::string& name);
  void OnLogBatch(uint32_t entries);

  mutable Mutex mu_;
  CondVar held_cv_{&mu_};  // signalled when hold_writes_ or held_writes_ change
  Fault fault_ = Fault::kNone;           // guarded by mu_
  int records_until_fault_ = -1;         // guarded by mu_; -1: nothing armed
  Fault pending_fault_ = Fault::kNone;   // guarded by mu_
  std::vector<uint32_t> logged_batches_;  // guarded by mu_
  bool hold_writes_ = false;              // guarded by mu_
  int held_writes_ = 0;                   // guarded by mu_; waiting now
  int64_t file_reads_ = 0;                // guarded by mu_
  int64_t reads_until_fault_ = -1;        // guarded by mu_; -1: none armed
  bool defer_background_work_ = false;    // guarded by mu_
  std::set<std::string> locked_;          // guarded by mu_
  // Locked, but no longer against other processes; guarded by mu_.
  std::set<std::string> system_lock_dropped_;
  // Guarded by mu_.
  std::vector<std::pair<void (*)(void*), void*>> background_work_;
};

}  // namespace syncer::testing

#endif  // SYNCER_DB_TESTING_FAULT_INJECTION_ENV_H_
