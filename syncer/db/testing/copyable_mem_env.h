// A leveldb environment that keeps every file in memory and can be copied
// whole, cheaply: a world built once (a store opened, seeded and closed) is
// copied for each run of a fuzz target or model test, so that each run
// starts from the same files without seeding them again.
//
// Only the files live here; threads and time come from leveldb's default
// environment.
//
// Thread contract: any thread; leveldb's compaction thread writes through it
// concurrently with callers. mu_ guards the file table and each file its own
// contents. Copy must not race with writes: the copied store is closed.

#ifndef SYNCER_DB_TESTING_COPYABLE_MEM_ENV_H_
#define SYNCER_DB_TESTING_COPYABLE_MEM_ENV_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "leveldb/env.h"
#include "syncer/core/base/mutex.h"

namespace syncer::testing {

class CopyableMemEnv : public leveldb::EnvWrapper {
 public:
  CopyableMemEnv();
  ~CopyableMemEnv() override;

  CopyableMemEnv(const CopyableMemEnv&) = delete;
  CopyableMemEnv& operator=(const CopyableMemEnv&) = delete;

  // Every file as it stands now, in a new environment of its own.
  std::unique_ptr<CopyableMemEnv> Copy() const;
  // The bytes held in all files.
  uint64_t TotalBytes() const;
  // The bytes appended to files since this environment was made: a store
  // that wrote nothing between two looks left its files as they were.
  uint64_t AppendedBytes() const { return appended_.load(); }

  leveldb::Status NewSequentialFile(const std::string& name,
                                    leveldb::SequentialFile** result) override;
  leveldb::Status NewRandomAccessFile(
      const std::string& name, leveldb::RandomAccessFile** result) override;
  leveldb::Status NewWritableFile(const std::string& name,
                                  leveldb::WritableFile** result) override;
  leveldb::Status NewAppendableFile(const std::string& name,
                                    leveldb::WritableFile** result) override;
  bool FileExists(const std::string& name) override;
  leveldb::Status GetChildren(const std::string& dir,
                              std::vector<std::string>* result) override;
  leveldb::Status RemoveFile(const std::string& name) override;
  leveldb::Status CreateDir(const std::string& dir) override;
  leveldb::Status RemoveDir(const std::string& dir) override;
  leveldb::Status GetFileSize(const std::string& name, uint64_t* size) override;
  leveldb::Status RenameFile(const std::string& from,
                             const std::string& to) override;
  leveldb::Status LockFile(const std::string& name,
                           leveldb::FileLock** lock) override;
  leveldb::Status UnlockFile(leveldb::FileLock* lock) override;
  leveldb::Status GetTestDirectory(std::string* path) override;
  leveldb::Status NewLogger(const std::string& name,
                            leveldb::Logger** result) override;

  // One file's bytes; shared by the handles open on it, so a removed file
  // stays readable to them.
  struct File {
    mutable Mutex mu;
    std::string data;  // guarded by mu
  };

 private:
  std::shared_ptr<File> Find(const std::string& name) const;

  mutable Mutex mu_;
  std::map<std::string, std::shared_ptr<File>> files_;  // guarded by mu_
  std::set<std::string> locked_;                        // guarded by mu_
  std::atomic<uint64_t> appended_{0};
};

}  // namespace syncer::testing

#endif  // SYNCER_DB_TESTING_COPYABLE_MEM_ENV_H_
