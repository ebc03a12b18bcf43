#include "syncer/app/api/testing/recording_delegate.h"

#include <google/protobuf/repeated_ptr_field.h>

#include "api.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/wait_until.h"

namespace syncer::testing {

RecordingDelegate::Calls::Calls() = default;
RecordingDelegate::Calls::~Calls() = default;
RecordingDelegate::Calls::Calls(const Calls& other) = default;
RecordingDelegate::Calls& RecordingDelegate::Calls::operator=(
    const Calls& other) = default;

RecordingDelegate::RecordingDelegate() : changed_(&mu_) {}

RecordingDelegate::~RecordingDelegate() = default;

void RecordingDelegate::ApplyChanges(const Changes& changes) {
  MutexLock lock(&mu_);
  calls_.applied.push_back(changes);
  changed_.SignalAll();
}

void RecordingDelegate::ClientShouldSignOut(
    proto::api::SignOutReason_Code reason, const std::string& user_id) {
  MutexLock lock(&mu_);
  calls_.sign_outs.emplace_back(reason, user_id);
  changed_.SignalAll();
}

void RecordingDelegate::SavingPayloadsChanged(bool saving) {
  MutexLock lock(&mu_);
  calls_.saving.push_back(saving);
  changed_.SignalAll();
}

void RecordingDelegate::ShowNotifications(
    const google::protobuf::RepeatedPtrField<Notification>& notifications) {
  MutexLock lock(&mu_);
  calls_.notifications.emplace_back(notifications.begin(), notifications.end());
  changed_.SignalAll();
}

void RecordingDelegate::UpdateUnsavedChanges(const UnsavedChanges& unsaved) {
  MutexLock lock(&mu_);
  calls_.unsaved.push_back(unsaved);
  changed_.SignalAll();
}

RecordingDelegate::Calls RecordingDelegate::calls() const {
  MutexLock lock(&mu_);
  return calls_;
}

bool RecordingDelegate::WaitFor(const Condition& condition,
                                double timeout_seconds) const {
  MutexLock lock(&mu_);
  return WaitUntil(
      &changed_, [&] { return condition(calls_); }, timeout_seconds);
}

}  // namespace syncer::testing
