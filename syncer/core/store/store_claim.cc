#include "syncer/core/store/store_claim.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <string>
#include <tuple>

#include "leveldb/env.h"
#include "syncer/core/base/mutex.h"

namespace syncer {
namespace {

Mutex& ClaimsMutex() {
  static Mutex* const mutex = new Mutex();
  return *mutex;
}

using Key = std::tuple<const leveldb::Env*, uint64_t, uint64_t, std::string>;

// Guarded by ClaimsMutex().
std::set<Key>& Claims() {
  static auto* const claims = new std::set<Key>();
  return *claims;
}

// The directory's parent resolved, so that "/d//u.2.0", "/d/./u.2.0" and a
// link to /d name one store. A parent that does not resolve (not made yet,
// or a file system of the tests') is kept as written.
std::string CanonicalPath(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  const std::string parent =
      slash == std::string::npos ? "." : trimmed.substr(0, slash + 1);
  const std::string leaf =
      slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  char resolved[PATH_MAX];
  if (realpath(parent.c_str(), resolved) == nullptr) return trimmed;
  return std::string(resolved) + "/" + leaf;
}

}  // namespace

std::unique_ptr<StoreClaim> StoreClaim::Take(const leveldb::Env* env,
                                             const std::string& path) {
  const leveldb::Env* named = env != nullptr ? env : leveldb::Env::Default();
  struct stat info;
  Key key = stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)
                ? Key(named, static_cast<uint64_t>(info.st_dev),
                      static_cast<uint64_t>(info.st_ino), std::string())
                : Key(named, 0, 0, CanonicalPath(path));
  MutexLock lock(&ClaimsMutex());
  if (!Claims().insert(key).second) return nullptr;
  return std::unique_ptr<StoreClaim>(new StoreClaim(std::move(key)));
}

StoreClaim::~StoreClaim() {
  MutexLock lock(&ClaimsMutex());
  Claims().erase(key_);
}

}  // namespace syncer
