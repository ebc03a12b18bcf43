// The engine's only road to its per-account key-value database.
//
// A thin wrapper that chooses the storage backend when a database is opened
// and forwards every later call to it. Only leveldb is built in; asking for the
// other backend the selector names answers "RocksDB not supported". Keys and
// values are byte strings, statuses, iterators and write batches are leveldb's
// own. What the wrapper adds: option records with fixed defaults, writes
// that stop after a failed one, snapshot handles, deleting everything,
// copying a whole database in bounded batches, a note of damage found that
// asks the next open to repair, and a guard that keeps DestroyDB and RepairDB
// off a directory that belongs to the other backend.
//
// The wrapper is a library of its own (drux_db) below the rest of the engine:
// it needs only the foundation's checks. Headers that merely name slices,
// statuses or batches include names.h instead of this file.
//
// Thread contract: a DB may be used from any number of threads at once, as
// leveldb allows; its writes are serialised by one lock of the DB's own, so
// that a failed write is known before the next one starts. Options,
// ReadOptions and WriteOptions are not safe to change from two threads;
// callers build one per operation on the stack. The shared default option
// records are created once, thread-safely, on first use.

#ifndef SYNCER_DB_DB_H_
#define SYNCER_DB_DB_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "leveldb/iterator.h"
#include "leveldb/slice.h"
#include "leveldb/status.h"
#include "leveldb/write_batch.h"
#include "syncer/core/base/mutex.h"
#include "syncer/db/names.h"

namespace leveldb {
class DB;
class Env;
class FilterPolicy;
class Snapshot;
struct Options;
struct ReadOptions;
struct WriteOptions;
}  // namespace leveldb

namespace syncer::db {

using Iterator = leveldb::Iterator;

// The backend selector. No other value selects a backend.
enum class Type : int {
  LEVELDB = 1,
  ROCKSDB = 2,
};

// Open options. Until a setter runs, answers with one process-wide record of
// leveldb's defaults. Must outlive every database opened with it: leveldb
// keeps a pointer to the filter policy it owns.
class Options {
 public:
  Options();
  virtual ~Options();

  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  void set_create_if_missing(bool value);
  void set_max_open_files(int value);
  // Installs leveldb's Bloom filter with that many bits per key.
  void set_bloom_filter_policy(int bits_per_key);
  // Whether leveldb stops at an error it meets while recovering its log
  // instead of skipping the rest of the log (and deleting it once open).
  void set_paranoid_checks(bool value);
  // The file system leveldb runs on (not owned; must outlive the database).
  // Tests use it for in-memory and fault-injecting environments.
  void set_env(leveldb::Env* env);

  int bloom_filter_bits_per_key() const { return bloom_bits_per_key_; }
  const leveldb::Options& leveldb_options() const;

 private:
  leveldb::Options* Mutable();

  std::unique_ptr<leveldb::Options> options_;
  std::unique_ptr<const leveldb::FilterPolicy> filter_policy_;
  int bloom_bits_per_key_ = 0;
};

class Snapshot;

// Read options. Until a setter runs: checksums not verified, fill cache on,
// no snapshot.
class ReadOptions {
 public:
  ReadOptions();
  virtual ~ReadOptions();

  ReadOptions(const ReadOptions&) = delete;
  ReadOptions& operator=(const ReadOptions&) = delete;

  // Whether blocks read for this operation enter leveldb's block cache. Whole
  // scans turn it off so they do not evict the working set.
  void set_fill_cache(bool value);
  // Reads as of `snapshot`, which must not be null.
  void set_snapshot(const Snapshot* snapshot);

  const leveldb::ReadOptions& leveldb_options() const;

 private:
  std::unique_ptr<leveldb::ReadOptions> options_;
};

// Write options. Nothing is ever set: every write uses leveldb's defaults (no
// synchronous flush).
class WriteOptions {
 public:
  WriteOptions() = default;
  virtual ~WriteOptions() = default;

  WriteOptions(const WriteOptions&) = delete;
  WriteOptions& operator=(const WriteOptions&) = delete;

  const leveldb::WriteOptions& leveldb_options() const;
};

// A point-in-time view of a DB. Made by DB::GetSnapshot and freed by
// DB::ReleaseSnapshot on the same DB, before that DB is deleted.
class Snapshot {
 public:
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

 private:
  friend class DB;
  friend class ReadOptions;

  explicit Snapshot(const leveldb::Snapshot* snapshot) : snapshot_(snapshot) {}
  ~Snapshot() = default;

  const leveldb::Snapshot* const snapshot_;
};

// An open database; deleting it closes the database. Exists only open.
class DB {
 public:
  // The batch size cap Copy starts with.
  static constexpr uint64_t kDefaultWriteBatchMaxSize = 10 * 1024 * 1024;

  // Opens the database at `path` with the backend `type`. `*out` is null
  // unless the open succeeds. `encryption_key` (may be null) is meant for the
  // other backend and ignored by leveldb.
  static Status Open(const Options& options, const std::string& path,
                     DB** out, Type type,
                     const std::string* encryption_key = nullptr);

  virtual ~DB();

  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Once a write has failed, every later Put and Write fails without writing,
  // until the database is reopened: leveldb would go on appending after a
  // record it may have torn, and its recovery drops what follows a torn
  // record.
  Status Put(const WriteOptions& options, const Slice& key, const Slice& value);
  // An absent key answers leveldb's not-found status and leaves `value` as
  // it was.
  Status Get(const ReadOptions& options, const Slice& key, std::string* value);
  Status Write(const WriteOptions& options, WriteBatch* batch);

  // The caller releases the snapshot with ReleaseSnapshot on this DB.
  const Snapshot* GetSnapshot();
  void ReleaseSnapshot(const Snapshot* snapshot);

  // The caller deletes the iterator, before this DB.
  Iterator* NewIterator(const ReadOptions& options);

  // Deletes every key, one write per key, reading through a snapshot. The
  // first failed delete, or a failed read, ends the walk and is returned; the
  // keys before it are gone.
  Status DeleteAll();

  // Makes this database a copy of `source`: DeleteAll, then the source's
  // records in batches that are written whenever the batch has grown past the
  // cap (so a batch may exceed the cap by one record). A failed write or a
  // failed read of the source ends the copy and is returned; this database
  // then holds a part of the source and must not be taken for a copy.
  // `source` must be another database (a fatal check).
  Status Copy(DB* source);

  void SetWriteBatchMaxSize(uint64_t bytes) { write_batch_max_size_ = bytes; }

  // Notes a failed read or write of this database: leveldb's corruption
  // status (a damaged table, a record that fails its checks) cannot pass by
  // itself, so the first one leaves a damage note in the database's
  // directory, which asks the next open to repair it (RepairRequested).
  // Other statuses are left to the caller. Get, Write and ScanPrefix call it;
  // a caller that walks its own iterator passes the iterator's status.
  void NoteFailure(const Status& status) {
    if (status.IsCorruption()) NoteDamage(status);
  }

 private:
  DB(leveldb::DB* db, leveldb::Env* env, std::string path);

  void NoteDamage(const Status& status);

  // A snapshot-bound, fill-cache-off iterator positioned at the first key.
  Iterator* NewScanIterator();
  // Every write goes through here; see Put.
  Status Commit(WriteBatch* batch);

  std::unique_ptr<leveldb::DB> db_;
  Mutex write_mu_;
  Status write_error_;  // guarded by write_mu_; the first failed write
  uint64_t write_batch_max_size_ = kDefaultWriteBatchMaxSize;
  leveldb::Env* const env_;
  const std::string path_;
  std::atomic<bool> damage_noted_{false};
};

// The damage note NoteFailure leaves: whether the database at `path` was
// found damaged since it was last repaired, and its removal once the
// repaired store was made whole again. Both go through the options' file
// system.
bool RepairRequested(const std::string& path, const Options& options);
Status RequestRepair(const std::string& path, const Options& options);
Status ClearRepairRequest(const std::string& path, const Options& options);

// leveldb's destroy and repair. A directory that belongs to the other backend
// (it holds an entry named "OPTIONS-...") is left untouched and answers a
// not-supported status, so that the caller does not take it for wiped or
// repaired.
Status DestroyDB(const std::string& path, const Options& options);
Status RepairDB(const std::string& path, const Options& options);

bool HasRocksDBSupport();

}  // namespace syncer::db

#endif  // SYNCER_DB_DB_H_
