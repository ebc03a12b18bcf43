// A syncer::Delegate for the runtime's tests: records every call, and lets a
// test wait until the record satisfies a condition.
//
// Thread contract: every operation may be called from any thread; mu_ guards
// the record. A wait's condition runs under mu_ and must not call back into
// the delegate.

#ifndef SYNCER_APP_API_TESTING_RECORDING_DELEGATE_H_
#define SYNCER_APP_API_TESTING_RECORDING_DELEGATE_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "syncer/app/api/delegate.h"
#include "syncer/core/base/mutex.h"
#include "syncer/core/store/changes.h"

namespace syncer::testing {

class RecordingDelegate : public Delegate {
 public:
  // Every call so far, in order per kind.
  struct Calls {
    Calls();
    ~Calls();
    Calls(const Calls& other);
    Calls& operator=(const Calls& other);

    std::vector<Changes> applied;
    std::vector<std::pair<proto::api::SignOutReason_Code, std::string>>
        sign_outs;
    std::vector<bool> saving;
    std::vector<std::vector<Notification>> notifications;
    std::vector<UnsavedChanges> unsaved;
  };
  using Condition = std::function<bool(const Calls& calls)>;

  static constexpr double kWaitSeconds = 20;

  RecordingDelegate();
  ~RecordingDelegate() override;

  void ApplyChanges(const Changes& changes) override;
  void ClientShouldSignOut(proto::api::SignOutReason_Code reason,
                           const std::string& user_id) override;
  void SavingPayloadsChanged(bool saving) override;
  void ShowNotifications(const google::protobuf::RepeatedPtrField<Notification>&
                             notifications) override;
  void UpdateUnsavedChanges(const UnsavedChanges& unsaved) override;

  // A copy of the record.
  Calls calls() const;
  // Waits until `condition` holds for the record; false at the time-out.
  bool WaitFor(const Condition& condition,
               double timeout_seconds = kWaitSeconds) const;

 private:
  mutable Mutex mu_;
  mutable CondVar changed_;
  Calls calls_;  // guarded by mu_
};

}  // namespace syncer::testing

#endif  // SYNCER_APP_API_TESTING_RECORDING_DELEGATE_H_
