// Stored user defaults in memory for tests, with switches for a storage that
// refuses writes or holds data that cannot be read. The storage outlives the
// Defaults made on it, so a test can make new ones to see what a restart
// would read.
//
// Thread contract: mu_ guards everything; any thread may call.

#ifndef PLATFORM_FAKE_FAKE_DEFAULTS_STORAGE_H_
#define PLATFORM_FAKE_FAKE_DEFAULTS_STORAGE_H_

#include <memory>

#include "platform/defaults.h"
#include "syncer/core/base/mutex.h"

namespace platform {

class FakeDefaultsStorage {
 public:
  // A storage for one Defaults, backed by this object, which must outlive it.
  std::unique_ptr<DefaultsStorage> NewStorage();

  void set_fail_writes(bool fail_writes);
  // Loading fails (and logs ERROR) as with a damaged file.
  void set_corrupt(bool corrupt);

  DefaultsDictionary stored() const;
  int write_count() const;

 private:
  class Storage;

  mutable syncer::Mutex mu_;
  DefaultsDictionary stored_;  // guarded by mu_, as are the members below
  bool fail_writes_ = false;
  bool corrupt_ = false;
  int write_count_ = 0;
};

}  // namespace platform

#endif  // PLATFORM_FAKE_FAKE_DEFAULTS_STORAGE_H_
