// The shell's engine delegate: the engine reports through it, from any of
// its threads, the changes it applied, sign-out requests, notifications to
// show and unsaved-change summaries. It copies or serializes each report
// on the reporting thread and posts the rest to the main loop, where the
// account's windows, its Spotlight indexer and the application delegate
// hear of it. One per account, made and owned by the account's Syncer.
//
// A sign-out request acts on the reporting account only: an invalid token
// signs it out and wipes its store, any other code signs it out and keeps
// the store (an expired token also keeps the windows' layout for the next
// sign-in). With that account alone signed in, every account is signed out
// and the sign-in window shown.
//
// A notification is shown only when its recipient is the reporting
// account: it opens and answers as its recipient, so one the account was
// not sent for is dropped with a WARN line.
//
// Thread contract: the syncer::Delegate operations may run on any thread at
// once; they touch no shell object. Everything else runs on the main loop,
// reaching the owner through a weak reference taken before posting, never
// through this object, which may be gone by then; no report keeps a
// released owner alive.

#ifndef DESKTOP_MAC_DESKTOP_CORE_DELEGATE_H_
#define DESKTOP_MAC_DESKTOP_CORE_DELEGATE_H_

#include <memory>
#include <string>

#include "syncer/app/api/delegate.h"

class AccountsDelegate;
class Syncer;

namespace platform {
class MainLoop;
}  // namespace platform

namespace syncer {
class ChangesData;
}  // namespace syncer

class Delegate : public syncer::Delegate {
 public:
  // `owner` is held weakly; `user_id` is the owner's account.
  Delegate(std::weak_ptr<Syncer> owner, std::string user_id,
           AccountsDelegate* accounts_delegate);

  Delegate(const Delegate&) = delete;
  Delegate& operator=(const Delegate&) = delete;

  // syncer::Delegate.
  void ApplyChanges(const syncer::Changes& changes) override;
  void ClientShouldSignOut(proto::api::SignOutReason_Code reason,
                           const std::string& user_id) override;
  void ShowNotifications(const google::protobuf::RepeatedPtrField<
                         syncer::Notification>& notifications) override;
  void UpdateUnsavedChanges(const syncer::UnsavedChanges& unsaved) override;

  // Whether the page would get nothing from `data`.
  static bool NothingForWindows(const syncer::ChangesData& data);

  // On the main loop: signs the account out for `reason` as above, with
  // `signed_in` accounts signed in.
  static void SignOut(AccountsDelegate* accounts_delegate,
                      proto::api::SignOutReason_Code reason,
                      const std::string& user_id, size_t signed_in);

 private:
  const std::weak_ptr<Syncer> owner_;
  const std::string user_id_;
  AccountsDelegate* const accounts_delegate_;
  platform::MainLoop* const main_loop_;
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_DELEGATE_H_
