/*
 * Keeps leveldb's files as a map from full path to a shared byte buffer. Opening a path looks it
 * up under the table's mutex and returns a handle that shares the buffer; from then on reads and
 * appends take just the buffer's own mutex. Removing, replacing or renaming a path therefore
 * changes the table and not the handles already open. Where both mutexes are held, the table's is
 * taken first. Directories are not stored: they exist as prefixes of file names.
 */
#include "syncer/db/testing/copyable_mem_env.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace syncer::testing {
namespace {

using File = CopyableMemEnv::File;

// An IOError, so IsNotFound() is false for it.
leveldb::Status NotFound(const std::string& name) {
  return leveldb::Status::IOError(name, "no such file");
}

// Copies up to `n` bytes at `offset` into `scratch`.
size_t ReadAt(const File& file, uint64_t offset, size_t n, char* scratch) {
  MutexLock lock(&file.mu);
  // Also keeps the unsigned subtraction below from wrapping when the offset lies past the end.
  if (offset >= file.data.size()) return 0;
  // With 10 bytes in the file, offset 8 and n 4, this copies 2: a short read, not an error.
  const size_t count = std::min<uint64_t>(n, file.data.size() - offset);
  // Copied under the lock because an append may reallocate the string; the caller's slice must not
  // point into it.
  std::memcpy(scratch, file.data.data() + offset, count);
  return count;
}

// Each handle has its own position, so two handles on one file advance independently.
class SequentialFile : public leveldb::SequentialFile {
 public:
  explicit SequentialFile(std::shared_ptr<File> file)
      : file_(std::move(file)) {}

  leveldb::Status Read(size_t n, leveldb::Slice* result,
                       char* scratch) override {
    const size_t count = ReadAt(*file_, position_, n, scratch);
    position_ += count;
    *result = leveldb::Slice(scratch, count);
    // At the end of the file the result is an empty slice with an OK status, which is how leveldb
    // recognises it.
    return leveldb::Status::OK();
  }

  leveldb::Status Skip(uint64_t n) override {
    // Skipping past the end is accepted; the next read then returns nothing.
    position_ += n;
    return leveldb::Status::OK();
  }

 private:
  const std::shared_ptr<File> file_;
  uint64_t position_ = 0;
};

class RandomAccessFile : public leveldb::RandomAccessFile {
 public:
  explicit RandomAccessFile(std::shared_ptr<File> file)
      : file_(std::move(file)) {}

  // Keeps no position, so threads may share one handle.
  leveldb::Status Read(uint64_t offset, size_t n, leveldb::Slice* result,
                       char* scratch) const override {
    *result = leveldb::Slice(scratch, ReadAt(*file_, offset, n, scratch));
    return leveldb::Status::OK();
  }

 private:
  const std::shared_ptr<File> file_;
};

// Holds a pointer to the environment's byte counter, so the environment must outlive it.
class WritableFile : public leveldb::WritableFile {
 public:
  WritableFile(std::shared_ptr<File> file, std::atomic<uint64_t>* appended)
      : file_(std::move(file)), appended_(appended) {}

  leveldb::Status Append(const leveldb::Slice& data) override {
    MutexLock lock(&file_->mu);
    file_->data.append(data.data(), data.size());
    // This counter does not fall when files go: append 100 bytes and remove the file, and
    // AppendedBytes stays 100 while TotalBytes returns to 0.
    appended_->fetch_add(data.size());
    return leveldb::Status::OK();
  }
  // Close, Flush and Sync have nothing to do: readers can see the bytes as soon as Append returns.
  leveldb::Status Close() override { return leveldb::Status::OK(); }
  leveldb::Status Flush() override { return leveldb::Status::OK(); }
  leveldb::Status Sync() override { return leveldb::Status::OK(); }

 private:
  const std::shared_ptr<File> file_;
  std::atomic<uint64_t>* const appended_;
};

class NoLogger : public leveldb::Logger {
 public:
  void Logv(const char* /*format*/, std::va_list /*ap*/) override {}
};

// Carries the name so that UnlockFile knows which entry to free.
class NamedLock : public leveldb::FileLock {
 public:
  explicit NamedLock(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  const std::string name_;
};

}  // namespace

CopyableMemEnv::CopyableMemEnv() : EnvWrapper(leveldb::Env::Default()) {}

CopyableMemEnv::~CopyableMemEnv() = default;

std::unique_ptr<CopyableMemEnv> CopyableMemEnv::Copy() const {
  auto copy = std::make_unique<CopyableMemEnv>();
  MutexLock lock(&mu_);
  for (const auto& [name, file] : files_) {
    auto copied = std::make_shared<File>();
    MutexLock file_lock(&file->mu);
    // Copies the bytes, not the pointer, so that writes in one environment cannot show up in the
    // other.
    copied->data = file->data;
    copy->files_.emplace(name, std::move(copied));
  }
  // Held locks and the appended count are not carried over: the copy starts unlocked and at zero.
  return copy;
}

uint64_t CopyableMemEnv::TotalBytes() const {
  MutexLock lock(&mu_);
  uint64_t total = 0;
  for (const auto& [name, file] : files_) {
    MutexLock file_lock(&file->mu);
    total += file->data.size();
  }
  return total;
}

// The returned pointer keeps the file alive after mu_ is released, even if another thread removes
// the name.
std::shared_ptr<File> CopyableMemEnv::Find(const std::string& name) const {
  MutexLock lock(&mu_);
  const auto it = files_.find(name);
  return it == files_.end() ? nullptr : it->second;
}

leveldb::Status CopyableMemEnv::NewSequentialFile(
    const std::string& name, leveldb::SequentialFile** result) {
  std::shared_ptr<File> file = Find(name);
  if (file == nullptr) {
    *result = nullptr;
    return NotFound(name);
  }
  *result = new SequentialFile(std::move(file));
  return leveldb::Status::OK();
}

leveldb::Status CopyableMemEnv::NewRandomAccessFile(
    const std::string& name, leveldb::RandomAccessFile** result) {
  std::shared_ptr<File> file = Find(name);
  if (file == nullptr) {
    *result = nullptr;
    return NotFound(name);
  }
  *result = new RandomAccessFile(std::move(file));
  return leveldb::Status::OK();
}

leveldb::Status CopyableMemEnv::NewWritableFile(
    const std::string& name, leveldb::WritableFile** result) {
  auto file = std::make_shared<File>();
  {
    MutexLock lock(&mu_);
    // Replaces the entry instead of emptying the old file, so handles open on the old one keep its
    // bytes.
    files_[name] = file;
  }
  *result = new WritableFile(std::move(file), &appended_);
  return leveldb::Status::OK();
}

leveldb::Status CopyableMemEnv::NewAppendableFile(
    const std::string& name, leveldb::WritableFile** result) {
  std::shared_ptr<File> file;
  {
    MutexLock lock(&mu_);
    std::shared_ptr<File>& slot = files_[name];
    // A new name gives a null slot; it is filled before mu_ is released, so Find cannot meet it.
    if (slot == nullptr) slot = std::make_shared<File>();
    file = slot;
  }
  *result = new WritableFile(std::move(file), &appended_);
  return leveldb::Status::OK();
}

bool CopyableMemEnv::FileExists(const std::string& name) {
  return Find(name) != nullptr;
}

leveldb::Status CopyableMemEnv::GetChildren(const std::string& dir,
                                            std::vector<std::string>* result) {
  result->clear();
  const std::string prefix = dir + "/";
  MutexLock lock(&mu_);
  for (const auto& [name, file] : files_) {
    // For "/test/db", the file "/test/db/a" is listed as "a". "/test/db/sub/a" is left out for its
    // further slash, and "/test/db2/a" because the prefix ends in one.
    if (name.size() > prefix.size() && name.starts_with(prefix) &&
        name.find('/', prefix.size()) == std::string::npos) {
      result->push_back(name.substr(prefix.size()));
    }
  }
  return leveldb::Status::OK();
}

leveldb::Status CopyableMemEnv::RemoveFile(const std::string& name) {
  MutexLock lock(&mu_);
  return files_.erase(name) > 0 ? leveldb::Status::OK() : NotFound(name);
}

leveldb::Status CopyableMemEnv::CreateDir(const std::string& /*dir*/) {
  return leveldb::Status::OK();
}

leveldb::Status CopyableMemEnv::RemoveDir(const std::string& /*dir*/) {
  return leveldb::Status::OK();
}

leveldb::Status CopyableMemEnv::GetFileSize(const std::string& name,
                                            uint64_t* size) {
  std::shared_ptr<File> file = Find(name);
  if (file == nullptr) return NotFound(name);
  MutexLock lock(&file->mu);
  *size = file->data.size();
  return leveldb::Status::OK();
}

leveldb::Status CopyableMemEnv::RenameFile(const std::string& from,
                                           const std::string& to) {
  MutexLock lock(&mu_);
  const auto it = files_.find(from);
  if (it == files_.end()) return NotFound(from);
  // Taken out before the target is assigned, so renaming a file to its own name keeps it. An
  // existing target is replaced, which leveldb relies on when it switches its CURRENT file.
  std::shared_ptr<File> file = std::move(it->second);
  files_.erase(it);
  files_[to] = std::move(file);
  return leveldb::Status::OK();
}

leveldb::Status CopyableMemEnv::LockFile(const std::string& name,
                                         leveldb::FileLock** lock) {
  MutexLock guard(&mu_);
  // Locks are names in a set; no file of that name needs to exist.
  if (!locked_.insert(name).second) {
    *lock = nullptr;
    return leveldb::Status::IOError(name, "already locked");
  }
  *lock = new NamedLock(name);
  return leveldb::Status::OK();
}

leveldb::Status CopyableMemEnv::UnlockFile(leveldb::FileLock* lock) {
  auto* named = static_cast<NamedLock*>(lock);
  {
    MutexLock guard(&mu_);
    locked_.erase(named->name());
  }
  // Deleted last, since the erase above reads the name from it.
  delete named;
  return leveldb::Status::OK();
}

leveldb::Status CopyableMemEnv::GetTestDirectory(std::string* path) {
  *path = "/test";
  return leveldb::Status::OK();
}

leveldb::Status CopyableMemEnv::NewLogger(const std::string& /*name*/,
                                          leveldb::Logger** result) {
  *result = new NoLogger();
  return leveldb::Status::OK();
}

}  // namespace syncer::testing
