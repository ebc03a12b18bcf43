/*
 * Wraps a leveldb store behind the DB class and translates the project's option objects into
 * leveldb's. Put, Write, DeleteAll and Copy all end in Commit, which lets one write through at a
 * time and refuses further writes after the first failure. Reads and iterators do not pass that
 * gate. Failed reads and writes go to NoteFailure, and a damaged store is marked by a small file
 * in its directory. The free functions test, write and remove that mark, and destroy or repair a
 * directory once it is known not to belong to the other backend.
 */
#include "syncer/db/db.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "leveldb/db.h"
#include "leveldb/env.h"
#include "leveldb/filter_policy.h"
#include "leveldb/options.h"
#include "syncer/core/base/log.h"

namespace syncer::db {
namespace {

constexpr std::string_view kOtherBackendMarker = "OPTIONS-";

// Allocated once and never freed, so the reference stays valid during process exit, when static
// objects are being destroyed. The two functions of this kind below do the same.
const leveldb::Options& DefaultOptions() {
  static const leveldb::Options* const options = new leveldb::Options();
  return *options;
}

// Both the shared defaults and the private copy a ReadOptions makes start from these values, so a
// setter changes its one field and leaves the rest equal to the defaults.
leveldb::ReadOptions MakeDefaultReadOptions() {
  leveldb::ReadOptions options;
  options.verify_checksums = false;
  options.fill_cache = true;
  options.snapshot = nullptr;
  return options;
}

const leveldb::ReadOptions& DefaultReadOptions() {
  static const leveldb::ReadOptions* const options =
      new leveldb::ReadOptions(MakeDefaultReadOptions());
  return *options;
}

const leveldb::WriteOptions& DefaultWriteOptions() {
  static const leveldb::WriteOptions* const options =
      new leveldb::WriteOptions();
  return *options;
}

// The other backend keeps a file named "OPTIONS-<number>" in its directory;
// leveldb never does. A path that cannot be listed is not such a directory.
bool IsOtherBackendDirectory(const std::string& path, const Options& options) {
  leveldb::Env* env = options.leveldb_options().env;
  std::vector<std::string> children;
  if (!env->GetChildren(path, &children).ok()) return false;
  for (const std::string& child : children) {
    // A prefix test: "OPTIONS-000005" matches, while leveldb's own "MANIFEST-000002" and "CURRENT"
    // do not.
    if (std::string_view(child).starts_with(kOtherBackendMarker)) return true;
  }
  return false;
}

Status OtherBackendStatus(const std::string& path) {
  return Status::NotSupported("Directory of another database backend", path);
}

// The damage note: written whole and synced before it counts; its content is
// not read.
constexpr char kDamageNote[] = "/DAMAGED";

leveldb::Env* EnvOf(const Options& options) {
  leveldb::Env* env = options.leveldb_options().env;
  return env != nullptr ? env : leveldb::Env::Default();
}

// Returns OK only when append, sync and close all succeeded. NewWritableFile replaces an existing
// file, so writing the note again is harmless.
Status WriteDamageNote(leveldb::Env* env, const std::string& path) {
  leveldb::WritableFile* raw = nullptr;
  Status status = env->NewWritableFile(path + kDamageNote, &raw);
  if (!status.ok()) return status;
  std::unique_ptr<leveldb::WritableFile> file(raw);
  status = file->Append("damaged\n");
  if (status.ok()) status = file->Sync();
  const Status closed = file->Close();
  // The earliest error wins: if Sync fails and Close succeeds, the Sync error is returned. Close
  // runs in either case.
  return status.ok() ? closed : status;
}

}  // namespace

// Options ---------------------------------------------------------------------

Options::Options() = default;
Options::~Options() = default;

// The private record is created by the first setter; until then leveldb_options() answers with the
// shared defaults, which must not be modified.
leveldb::Options* Options::Mutable() {
  if (!options_) options_ = std::make_unique<leveldb::Options>();
  return options_.get();
}

void Options::set_create_if_missing(bool value) {
  Mutable()->create_if_missing = value;
}

void Options::set_max_open_files(int value) {
  Mutable()->max_open_files = value;
}

// leveldb is given a raw pointer while this object owns the policy. The Options must therefore
// outlive a store opened with it, and the policy must not be replaced while that store is open.
void Options::set_bloom_filter_policy(int bits_per_key) {
  bloom_bits_per_key_ = bits_per_key;
  // Install the new policy before dropping the old one so the record never
  // points at a deleted policy.
  std::unique_ptr<const leveldb::FilterPolicy> policy(
      leveldb::NewBloomFilterPolicy(bits_per_key));
  Mutable()->filter_policy = policy.get();
  filter_policy_ = std::move(policy);
}

// Keeps a plain pointer without taking ownership, so the environment must outlive the stores
// opened with it.
void Options::set_env(leveldb::Env* env) { Mutable()->env = env; }

void Options::set_paranoid_checks(bool value) {
  Mutable()->paranoid_checks = value;
}

const leveldb::Options& Options::leveldb_options() const {
  return options_ ? *options_ : DefaultOptions();
}

// ReadOptions -----------------------------------------------------------------

ReadOptions::ReadOptions() = default;
ReadOptions::~ReadOptions() = default;

void ReadOptions::set_fill_cache(bool value) {
  if (!options_) {
    options_ = std::make_unique<leveldb::ReadOptions>(MakeDefaultReadOptions());
  }
  options_->fill_cache = value;
}

// Copies only the leveldb handle out of the wrapper, so the snapshot must not be released before
// the reads that use these options have started and, for Get, finished.
void ReadOptions::set_snapshot(const Snapshot* snapshot) {
  CHECK(snapshot != nullptr);
  if (!options_) {
    options_ = std::make_unique<leveldb::ReadOptions>(MakeDefaultReadOptions());
  }
  options_->snapshot = snapshot->snapshot_;
}

const leveldb::ReadOptions& ReadOptions::leveldb_options() const {
  return options_ ? *options_ : DefaultReadOptions();
}

// leveldb's defaults leave sync off, so a successful write may still be lost if the machine goes
// down before the system flushes it.
const leveldb::WriteOptions& WriteOptions::leveldb_options() const {
  return DefaultWriteOptions();
}

// DB --------------------------------------------------------------------------

DB::DB(leveldb::DB* db, leveldb::Env* env, std::string path)
    : db_(db), env_(env), path_(std::move(path)) {}

DB::~DB() = default;

// On any failure *out is null, so a caller may delete it without checking the status first.
Status DB::Open(const Options& options, const std::string& path, DB** out,
                Type type, const std::string* /*encryption_key*/) {
  CHECK(out != nullptr);
  *out = nullptr;
  switch (type) {
    case Type::LEVELDB: {
      leveldb::DB* db = nullptr;
      Status status = leveldb::DB::Open(options.leveldb_options(), path, &db);
      if (!status.ok()) return status;
      *out = new DB(db, options.leveldb_options().env, path);
      return Status::OK();
    }
    // A known type that is refused, in agreement with HasRocksDBSupport() below.
    case Type::ROCKSDB:
      return Status::NotSupported("RocksDB not supported");
  }
  // Reached only by a value outside the enumerators handled above.
  return Status::NotSupported("Unknown DB type");
}

// Wraps the pair in a batch of one, so single writes obey the same lock and the same refusal rule
// as batches.
Status DB::Put(const WriteOptions& /*options*/, const Slice& key,
               const Slice& value) {
  CHECK(db_ && "Put");
  WriteBatch batch;
  batch.Put(key, value);
  return Commit(&batch);
}

Status DB::Get(const ReadOptions& options, const Slice& key,
               std::string* value) {
  CHECK(db_ && "Get");
  // leveldb clears the output before looking; keep the caller's value when
  // the key is absent.
  std::string found;
  Status status = db_->Get(options.leveldb_options(), key, &found);
  // The found value is swapped in only on success. Any other status goes to NoteFailure, and that
  // includes a plain missing key.
  if (status.ok()) {
    value->swap(found);
  } else {
    NoteFailure(status);
  }
  return status;
}

Status DB::Write(const WriteOptions& /*options*/, WriteBatch* batch) {
  CHECK(db_ && "Write");
  return Commit(batch);
}

// After one failed write, later ones are not passed to leveldb. If the first failed with "IO
// error: x", the next returns "IO error: refused after a failed write: IO error: x". Nothing in
// these methods resets write_error_.
Status DB::Commit(WriteBatch* batch) {
  MutexLock lock(&write_mu_);
  if (!write_error_.ok()) {
    return Status::IOError("refused after a failed write",
                           write_error_.ToString());
  }
  Status status = db_->Write(DefaultWriteOptions(), batch);
  if (!status.ok()) {
    // Set while write_mu_ is held, so a writer waiting for the lock already sees it. NoteFailure
    // also runs under the lock and must not call back into Commit.
    write_error_ = status;
    // A compaction that met a damaged block stops every write.
    NoteFailure(status);
  }
  return status;
}

// The caller owns the wrapper and must hand it to ReleaseSnapshot on the same DB; deleting it
// directly would leave leveldb's snapshot held.
const Snapshot* DB::GetSnapshot() {
  CHECK(db_ && "GetSnapshot");
  const leveldb::Snapshot* snapshot = db_->GetSnapshot();
  if (snapshot == nullptr) return nullptr;
  return new Snapshot(snapshot);
}

void DB::ReleaseSnapshot(const Snapshot* snapshot) {
  CHECK(db_ && "ReleaseSnapshot");
  CHECK(snapshot != nullptr && "ReleaseSnapshot");
  // Must come before the delete, which frees the wrapper holding the handle.
  db_->ReleaseSnapshot(snapshot->snapshot_);
  delete snapshot;
}

// The caller owns the iterator and must delete it before the store is closed.
Iterator* DB::NewIterator(const ReadOptions& options) {
  CHECK(db_ && "NewIterator");
  return db_->NewIterator(options.leveldb_options());
}

// Returns an iterator already placed on the first key, so callers loop on Valid() without seeking.
Iterator* DB::NewScanIterator() {
  const Snapshot* snapshot = GetSnapshot();
  ReadOptions options;
  // A walk over the whole store would otherwise push the blocks in regular use out of the cache.
  options.set_fill_cache(false);
  options.set_snapshot(snapshot);
  Iterator* it = NewIterator(options);
  it->SeekToFirst();
  // The iterator pins the state it reads; the handle is no longer needed.
  ReleaseSnapshot(snapshot);
  return it;
}

// Deletes the keys that existed when the scan began; a new key added meanwhile survives. Each key
// is its own commit, so other writers can get in between, and after a failure the keys already
// passed stay deleted.
Status DB::DeleteAll() {
  CHECK(db_ && "DeleteAll");
  std::unique_ptr<Iterator> it(NewScanIterator());
  for (; it->Valid(); it->Next()) {
    WriteBatch batch;
    batch.Delete(it->key());
    Status status = Commit(&batch);
    if (!status.ok()) return status;
  }
  // A read error ends the walk early; it must not pass for a finished wipe.
  return it->status();
}

// Not atomic: the target is emptied first and then filled in several writes, so a failure can
// leave it empty or partly filled.
Status DB::Copy(DB* source) {
  CHECK(source != nullptr);
  // Copying a store onto itself would wipe the source before it is read.
  CHECK(source != this && "Copy");
  Status status = DeleteAll();
  if (!status.ok()) return status;

  std::unique_ptr<Iterator> it(source->NewScanIterator());
  WriteOptions write_options;
  WriteBatch batch;
  for (; it->Valid(); it->Next()) {
    // The size is checked before a record is added, so a batch may pass the limit by one record.
    // With a limit of 100, a batch of 90 still takes a record of 50, and the resulting 140 is
    // written on the next pass.
    if (batch.ApproximateSize() > write_batch_max_size_) {
      status = Write(write_options, &batch);
      if (!status.ok()) return status;
      batch.Clear();
    }
    batch.Put(it->key(), it->value());
  }
  // A read error ends the walk early: report it, and write nothing more.
  status = it->status();
  if (!status.ok()) return status;
  // Writes the remainder that never reached the limit; for an empty source this is a batch without
  // records.
  return Write(write_options, &batch);
}

// Free functions ---------------------------------------------------------------

void DB::NoteDamage(const Status& status) {
  // The atomic exchange lets one caller through when several threads meet damage together; the
  // others return at once.
  if (damage_noted_.exchange(true)) return;
  LOG(ERROR) << "DB at " << path_ << " is damaged (" << status.ToString()
             << "); it is repaired at the next open";
  const Status noted = WriteDamageNote(env_, path_);
  if (!noted.ok()) {
    LOG(ERROR) << "Could not note the damage of " << path_ << ": "
               << noted.ToString();
    damage_noted_ = false;  // the next damaged read tries again
  }
}

// The backend check comes first because leveldb would otherwise work on files it did not write.
// The store must be closed.
Status DestroyDB(const std::string& path, const Options& options) {
  if (IsOtherBackendDirectory(path, options)) return OtherBackendStatus(path);
  return leveldb::DestroyDB(path, options.leveldb_options());
}

Status RepairDB(const std::string& path, const Options& options) {
  if (IsOtherBackendDirectory(path, options)) return OtherBackendStatus(path);
  return leveldb::RepairDB(path, options.leveldb_options());
}

// Looks only at whether the note exists, so it can be asked without opening the store.
bool RepairRequested(const std::string& path, const Options& options) {
  return EnvOf(options)->FileExists(path + kDamageNote);
}

Status RequestRepair(const std::string& path, const Options& options) {
  return WriteDamageNote(EnvOf(options), path);
}

Status ClearRepairRequest(const std::string& path, const Options& options) {
  leveldb::Env* env = EnvOf(options);
  const std::string name = path + kDamageNote;
  // A missing note counts as cleared, so the call can be repeated.
  if (!env->FileExists(name)) return Status::OK();
  return env->RemoveFile(name);
}

bool HasRocksDBSupport() { return false; }

}  // namespace syncer::db
