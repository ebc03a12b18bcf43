// A shell callback object that ignores everything, for benchmarks that run
// the engine without a shell.
//
// Thread contract: keeps no state; any thread may call it.

#ifndef BENCH_QUIET_DELEGATE_H_
#define BENCH_QUIET_DELEGATE_H_

#include <string>

#include "syncer/app/api/delegate.h"

namespace syncer {

class QuietDelegate : public Delegate {
 public:
  void ApplyChanges(const Changes&) override {}
  void ClientShouldSignOut(proto::api::SignOutReason_Code,
                           const std::string&) override {}
  void ShowNotifications(
      const google::protobuf::RepeatedPtrField<Notification>&) override {}
  void UpdateUnsavedChanges(const UnsavedChanges&) override {}
};

}  // namespace syncer

#endif  // BENCH_QUIET_DELEGATE_H_
