/*
 * Wraps the files of a base environment so that each append, flush, sync and read first asks this
 * environment whether to fail. An append to a log file goes through three steps: it waits while
 * writes are held, checks the fault in force, then has its fragment parsed, which may trigger an
 * armed fault or record a batch's entry count. Reads of all files share one countdown. The
 * wrappers point back to the environment, which must outlive them. Its mutex is released before
 * any call into the base environment or deferred work, as those may block or call back.
 */
#include "syncer/db/testing/fault_injection_env.h"

#include <algorithm>
#include <memory>
#include <string_view>

namespace syncer::testing {
namespace {

// leveldb's log format: a 7-byte header (checksum 4, length 2, type 1) ahead
// of every fragment; fragments of one record are FULL, or FIRST, MIDDLE...,
// LAST.
constexpr size_t kLogHeaderSize = 7;
constexpr uint8_t kFullType = 1;
constexpr uint8_t kFirstType = 2;
// A write batch begins with an 8-byte sequence and a 4-byte entry count.
constexpr size_t kBatchHeaderSize = 12;

bool IsLogFile(const std::string& name) {
  return std::string_view(name).ends_with(".log");
}

// Reads through unsigned char because a signed char of 0x80 or more would spread its sign into the
// higher bytes. Bytes 2C 01 00 00 give 44 + 256 = 300.
uint32_t DecodeLittleEndian32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace

// Forwards to the base file unless a fault is in force; on log files it
// follows the record structure of what is appended.
class FaultInjectionEnv::File : public leveldb::WritableFile {
 public:
  File(FaultInjectionEnv* env, std::string name, leveldb::WritableFile* base)
      : env_(env), name_(std::move(name)), base_(base),
        is_log_(IsLogFile(name_)) {}
  ~File() override { delete base_; }

  leveldb::Status Append(const leveldb::Slice& data) override {
    // The wait comes before the fault check, so a fault set while the write is held strikes it on
    // release.
    if (is_log_) env_->MaybeHoldWrite();
    leveldb::Status status = env_->CurrentFault(name_);
    // Parsed only when no fault is in force, so a batch refused by an earlier fault is not
    // recorded.
    if (status.ok() && is_log_) status = Observe(data);
    if (!status.ok()) return status;
    return base_->Append(data);
  }
  // Closing goes through even under a fault.
  leveldb::Status Close() override { return base_->Close(); }
  leveldb::Status Flush() override {
    leveldb::Status status = env_->CurrentFault(name_);
    return status.ok() ? base_->Flush() : status;
  }
  leveldb::Status Sync() override {
    leveldb::Status status = env_->CurrentFault(name_);
    return status.ok() ? base_->Sync() : status;
  }

 private:
  // leveldb appends each fragment as two calls, header then payload; block
  // padding (fewer than 7 zero bytes) comes where a header would.
  leveldb::Status Observe(const leveldb::Slice& data) {
    if (!expect_payload_) {
      // Any size other than 7 here is block padding, which is at most 6 bytes.
      if (data.size() != kLogHeaderSize) return leveldb::Status::OK();
      const auto type = static_cast<uint8_t>(data[kLogHeaderSize - 1]);
      // MIDDLE and LAST continue a record already counted. A 70000-byte record begun on a fresh
      // 32768-byte block becomes fragments of 32761, 32761 and 4478 bytes, yet counts once.
      if (type == kFullType || type == kFirstType) {
        leveldb::Status status = env_->OnLogRecordStart(name_);
        if (!status.ok()) return status;  // leveldb skips the payload too
        in_record_ = true;
        batch_header_.clear();
      }
      // Not reached when the fault strikes, so the next append is again read as a header.
      expect_payload_ = true;
      return leveldb::Status::OK();
    }
    // Cleared for an empty payload too: leveldb writes one when exactly 7 bytes of a block remain.
    expect_payload_ = false;
    if (in_record_) {
      // The 12 bytes may span fragments. If 12 bytes of a block remain, the first fragment carries
      // 5 of them after its own header and the next supplies the other 7.
      const size_t wanted = kBatchHeaderSize - batch_header_.size();
      batch_header_.append(data.data(), std::min(wanted, data.size()));
      if (batch_header_.size() == kBatchHeaderSize) {
        env_->OnLogBatch(DecodeLittleEndian32(batch_header_.data() + 8));
        // Later fragments of this record are ignored, so it adds one count.
        in_record_ = false;
      }
    }
    return leveldb::Status::OK();
  }

  FaultInjectionEnv* const env_;
  const std::string name_;
  leveldb::WritableFile* const base_;  // owned
  // Must stay declared after name_, from which the constructor computes it.
  const bool is_log_;
  bool expect_payload_ = false;
  bool in_record_ = false;
  std::string batch_header_;
};

// Forwards reads to the base file unless the read fault strikes.
class FaultInjectionEnv::SequentialFile : public leveldb::SequentialFile {
 public:
  SequentialFile(FaultInjectionEnv* env, std::string name,
                 std::unique_ptr<leveldb::SequentialFile> base)
      : env_(env), name_(std::move(name)), base_(std::move(base)) {}

  leveldb::Status Read(size_t n, leveldb::Slice* result,
                       char* scratch) override {
    // One call counts as one read whatever its size. On failure the base file is not touched, so
    // its position stays put.
    leveldb::Status status = env_->OnRead(name_);
    if (!status.ok()) return status;
    return base_->Read(n, result, scratch);
  }
  // Skips are not counted and do not meet the read fault.
  leveldb::Status Skip(uint64_t n) override { return base_->Skip(n); }

 private:
  FaultInjectionEnv* const env_;
  const std::string name_;
  const std::unique_ptr<leveldb::SequentialFile> base_;
};

// Reads may come from several threads at once; the environment's mutex keeps their shared count
// exact.
class FaultInjectionEnv::RandomAccessFile : public leveldb::RandomAccessFile {
 public:
  RandomAccessFile(FaultInjectionEnv* env, std::string name,
                   std::unique_ptr<leveldb::RandomAccessFile> base)
      : env_(env), name_(std::move(name)), base_(std::move(base)) {}

  leveldb::Status Read(uint64_t offset, size_t n, leveldb::Slice* result,
                       char* scratch) const override {
    leveldb::Status status = env_->OnRead(name_);
    if (!status.ok()) return status;
    return base_->Read(offset, n, result, scratch);
  }

 private:
  FaultInjectionEnv* const env_;
  const std::string name_;
  const std::unique_ptr<leveldb::RandomAccessFile> base_;
};

// A lock held through this environment, with the one of the base beneath.
class FaultInjectionEnv::HeldLock : public leveldb::FileLock {
 public:
  HeldLock(std::string name, leveldb::FileLock* base)
      : name_(std::move(name)), base_(base) {}

  const std::string& name() const { return name_; }
  leveldb::FileLock* base() const { return base_; }

 private:
  const std::string name_;
  // Not freed here: UnlockFile hands it back to the base environment.
  leveldb::FileLock* const base_;
};

FaultInjectionEnv::FaultInjectionEnv(leveldb::Env* base)
    : leveldb::EnvWrapper(base) {}

FaultInjectionEnv::~FaultInjectionEnv() = default;

void FaultInjectionEnv::SetFault(Fault fault) {
  MutexLock lock(&mu_);
  fault_ = fault;
  // Cancels an armed countdown, which could otherwise replace this fault later.
  records_until_fault_ = -1;
}

// With 2, two records land and the third fails; 0 strikes the next record, and a negative count
// arms nothing. A fault already in force stays in force.
void FaultInjectionEnv::SetFaultAfterLogRecords(int records, Fault fault) {
  MutexLock lock(&mu_);
  records_until_fault_ = records;
  pending_fault_ = fault;
}

void FaultInjectionEnv::HoldWrites() {
  MutexLock lock(&mu_);
  hold_writes_ = true;
}

// Returns at once if a write is already waiting, and blocks for as long as none arrives.
void FaultInjectionEnv::WaitForHeldWrite() {
  MutexLock lock(&mu_);
  while (held_writes_ == 0) held_cv_.Wait();
}

void FaultInjectionEnv::ReleaseWrites() {
  MutexLock lock(&mu_);
  hold_writes_ = false;
  // Held appends and WaitForHeldWrite share this condition variable, so waking a single thread
  // could wake the wrong one.
  held_cv_.SignalAll();
}

void FaultInjectionEnv::MaybeHoldWrite() {
  MutexLock lock(&mu_);
  if (!hold_writes_) return;
  ++held_writes_;
  // Tells WaitForHeldWrite that a write has arrived. The wait below gives up mu_, which lets
  // ReleaseWrites in.
  held_cv_.SignalAll();
  while (hold_writes_) held_cv_.Wait();
  --held_writes_;
}

void FaultInjectionEnv::FailReadsAfter(int64_t reads) {
  MutexLock lock(&mu_);
  reads_until_fault_ = reads;
}

void FaultInjectionEnv::ClearReadFault() {
  MutexLock lock(&mu_);
  reads_until_fault_ = -1;
}

int64_t FaultInjectionEnv::file_reads() const {
  MutexLock lock(&mu_);
  return file_reads_;
}

leveldb::Status FaultInjectionEnv::OnRead(const std::string& name) {
  MutexLock lock(&mu_);
  // Counted before the fault is decided, so failed reads are included.
  ++file_reads_;
  if (reads_until_fault_ < 0) return leveldb::Status::OK();
  if (reads_until_fault_ > 0) {
    --reads_until_fault_;
    return leveldb::Status::OK();
  }
  // The countdown rests at 0, so the failure persists: after FailReadsAfter(2), reads one and two
  // pass and every later one fails until the fault is cleared or set anew.
  return leveldb::Status::IOError(name, "injected read failure");
}

std::vector<uint32_t> FaultInjectionEnv::logged_batches() const {
  MutexLock lock(&mu_);
  return logged_batches_;
}

void FaultInjectionEnv::ClearLoggedBatches() {
  MutexLock lock(&mu_);
  logged_batches_.clear();
}

// Nothing turns this off again; work scheduled later waits for another RunBackgroundWork.
void FaultInjectionEnv::DeferBackgroundWork() {
  MutexLock lock(&mu_);
  defer_background_work_ = true;
}

void FaultInjectionEnv::RunBackgroundWork() {
  for (;;) {
    std::pair<void (*)(void*), void*> work;
    {
      MutexLock lock(&mu_);
      if (background_work_.empty()) return;
      // Taken from the front, so work runs in the order it was scheduled. The queue is checked
      // again after each item.
      work = background_work_.front();
      background_work_.erase(background_work_.begin());
    }
    // Without mu_: the work takes the database's own lock and may schedule
    // more.
    work.first(work.second);
  }
}

void FaultInjectionEnv::Schedule(void (*function)(void*), void* arg) {
  {
    MutexLock lock(&mu_);
    if (defer_background_work_) {
      background_work_.emplace_back(function, arg);
      return;
    }
  }
  target()->Schedule(function, arg);
}

leveldb::Status FaultInjectionEnv::CurrentFault(const std::string& name) const {
  MutexLock lock(&mu_);
  switch (fault_) {
    case Fault::kNone:
      return leveldb::Status::OK();
    case Fault::kIOError:
      return leveldb::Status::IOError(name, "injected write failure");
    // The text a POSIX system gives for ENOSPC, so code that looks for it in the message sees a
    // full disk.
    case Fault::kDiskFull:
      return leveldb::Status::IOError(name, "No space left on device");
  }
  // Reached only for a value outside the enumerators.
  return leveldb::Status::OK();
}

leveldb::Status FaultInjectionEnv::OnLogRecordStart(const std::string& name) {
  {
    MutexLock lock(&mu_);
    if (records_until_fault_ < 0) return leveldb::Status::OK();
    if (records_until_fault_ > 0) {
      --records_until_fault_;
      return leveldb::Status::OK();
    }
    fault_ = pending_fault_;
    // Disarms the countdown, while the fault itself stays in force until SetFault changes it.
    records_until_fault_ = -1;
  }
  // CurrentFault takes mu_ itself, hence the inner scope above.
  return CurrentFault(name);
}

void FaultInjectionEnv::OnLogBatch(uint32_t entries) {
  MutexLock lock(&mu_);
  logged_batches_.push_back(entries);
}

leveldb::Status FaultInjectionEnv::NewWritableFile(
    const std::string& name, leveldb::WritableFile** result) {
  *result = nullptr;
  // Checked before the base is called, so a refused creation neither creates nor truncates a file.
  leveldb::Status status = CurrentFault(name);
  if (!status.ok()) return status;
  leveldb::WritableFile* base = nullptr;
  status = target()->NewWritableFile(name, &base);
  if (status.ok()) *result = new File(this, name, base);
  return status;
}

leveldb::Status FaultInjectionEnv::NewAppendableFile(
    const std::string& name, leveldb::WritableFile** result) {
  *result = nullptr;
  leveldb::Status status = CurrentFault(name);
  if (!status.ok()) return status;
  leveldb::WritableFile* base = nullptr;
  status = target()->NewAppendableFile(name, &base);
  if (status.ok()) *result = new File(this, name, base);
  return status;
}

// Opening for reading succeeds even under a fault; the read fault strikes at the first Read.
leveldb::Status FaultInjectionEnv::NewSequentialFile(
    const std::string& name, leveldb::SequentialFile** result) {
  *result = nullptr;
  leveldb::SequentialFile* base = nullptr;
  leveldb::Status status = target()->NewSequentialFile(name, &base);
  if (status.ok()) {
    *result = new SequentialFile(
        this, name, std::unique_ptr<leveldb::SequentialFile>(base));
  }
  return status;
}

leveldb::Status FaultInjectionEnv::NewRandomAccessFile(
    const std::string& name, leveldb::RandomAccessFile** result) {
  *result = nullptr;
  leveldb::RandomAccessFile* base = nullptr;
  leveldb::Status status = target()->NewRandomAccessFile(name, &base);
  if (status.ok()) {
    *result = new RandomAccessFile(
        this, name, std::unique_ptr<leveldb::RandomAccessFile>(base));
  }
  return status;
}


leveldb::Status FaultInjectionEnv::LockFile(const std::string& name,
                                            leveldb::FileLock** lock) {
  *lock = nullptr;
  {
    MutexLock hold(&mu_);
    // The name is reserved before the base is asked, so of two threads racing for it one is
    // refused here.
    if (!locked_.insert(name).second) {
      system_lock_dropped_.insert(name);
      return leveldb::Status::IOError("lock " + name,
                                      "already held by process");
    }
  }
  leveldb::FileLock* base = nullptr;
  const leveldb::Status status = target()->LockFile(name, &base);
  if (!status.ok()) {
    MutexLock hold(&mu_);
    // Gives the reservation back, or the name would stay locked with no lock object to release it.
    locked_.erase(name);
    return status;
  }
  *lock = new HeldLock(name, base);
  return status;
}

bool FaultInjectionEnv::HoldsSystemLock(const std::string& name) const {
  MutexLock hold(&mu_);
  return locked_.count(name) > 0 && system_lock_dropped_.count(name) == 0;
}

leveldb::Status FaultInjectionEnv::UnlockFile(leveldb::FileLock* lock) {
  // Accepts only locks made by LockFile above. The wrapper is freed on return, after its base lock
  // has been passed on.
  std::unique_ptr<HeldLock> held(static_cast<HeldLock*>(lock));
  {
    MutexLock hold(&mu_);
    locked_.erase(held->name());
    // Forgets the dropped mark, so that the next lock on this name counts as held again.
    system_lock_dropped_.erase(held->name());
  }
  return target()->UnlockFile(held->base());
}

}  // namespace syncer::testing
