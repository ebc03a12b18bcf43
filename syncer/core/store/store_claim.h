// A process's claim on one store directory, held while a Database has it
// open (or is wiping it).
//
// leveldb's lock on a store is an fcntl lock on its LOCK file, and such locks
// belong to the process: when leveldb is asked to lock a file this process
// already holds, it opens the file, finds the lock taken and closes the
// descriptor again, and closing any descriptor of a file drops every lock the
// process holds on it. A second open (or a destroy) of a held store inside
// the process must therefore never reach leveldb, or every other process may
// then open the store beside the holder. The claims keep that out: a store
// is named by its file system (the leveldb environment) and its directory's
// identity (device and inode), so that every spelling of one directory (a
// link to it or to a parent, a bind mount) is one store. A directory that
// does not exist yet (or lives on a file system of the tests') is named by
// its path, its parent resolved; the opener creates a store's directory
// before claiming it, so that a claim never names a store by a path it will
// be reached through once it exists.
//
// Thread contract: any thread; a process-wide mutex guards the claimed set.

#ifndef SYNCER_CORE_STORE_STORE_CLAIM_H_
#define SYNCER_CORE_STORE_STORE_CLAIM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

namespace leveldb {
class Env;
}  // namespace leveldb

namespace syncer {

class StoreClaim {
 public:
  // Claims the store at `path` on `env` (null: the real file system); null
  // when this process holds it already.
  static std::unique_ptr<StoreClaim> Take(const leveldb::Env* env,
                                          const std::string& path);
  ~StoreClaim();

  StoreClaim(const StoreClaim&) = delete;
  StoreClaim& operator=(const StoreClaim&) = delete;

 private:
  // The environment, then the directory's device and inode, or, where it
  // has none, its path.
  using Key = std::tuple<const leveldb::Env*, uint64_t, uint64_t, std::string>;
  explicit StoreClaim(Key key) : key_(std::move(key)) {}

  const Key key_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_STORE_STORE_CLAIM_H_
