// The engine's callbacks toward the shell, one object per account.
//
// The shell's per-account engine owner implements this and hands it to the
// engine's top object and to the server API; the engine never owns it.
//
// Thread contract: every operation may be called from any engine thread
// (loops, workers, handler calls, the API's callers), concurrently; callers
// hold none of their own locks while calling. Implementations re-post to their
// own queue.

#ifndef SYNCER_APP_API_DELEGATE_H_
#define SYNCER_APP_API_DELEGATE_H_

#include <string>

namespace google::protobuf {
template <typename T>
class RepeatedPtrField;
}  // namespace google::protobuf

namespace proto::api {
enum SignOutReason_Code : int;
}  // namespace proto::api

namespace syncer {

class Changes;
class Notification;
class UnsavedChanges;

class Delegate {
 public:
  virtual ~Delegate() = default;

  // A change set of server data or of a save, for the windows to show.
  virtual void ApplyChanges(const Changes& changes) = 0;

  // The servers refused the account's token; `user_id` names the account.
  virtual void ClientShouldSignOut(proto::api::SignOutReason_Code reason,
                                   const std::string& user_id) = 0;

  // True when uploading local edits starts, false when it ends.
  virtual void SavingPayloadsChanged(bool /*saving*/) {}

  virtual void ShowNotifications(
      const google::protobuf::RepeatedPtrField<Notification>& notifications) = 0;

  // Edits the servers did not accept, or an empty summary once saving works.
  virtual void UpdateUnsavedChanges(const UnsavedChanges& unsaved) = 0;
};

}  // namespace syncer

#endif  // SYNCER_APP_API_DELEGATE_H_
