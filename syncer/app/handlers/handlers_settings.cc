// The twin handlers that change one folder's or one thread's settings:
// titles, notification choices, link sharing, colours, inheritance, and the
// thread-only fields. Both are local writes the save cycle uploads.

#include <map>
#include <string>

#include "access.pb.h"
#include "folders_common.pb.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/edit_builders.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/record_batch.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"
#include "threads_common.pb.h"
#include "users_common.pb.h"

namespace syncer {

namespace {

using proto::access::LinkSettings;
using proto::access::Mode;
using proto::folders::FolderEnum;

// Who may open an object through its link besides guests: a folder's link
// is scoped to a company, a thread's to a workgroup.
enum class LinkScope { kCompany, kWorkgroup };

// Writes the mode and the id that names its scope as a pair, so a scoped link carries both. For
// kCompany the workgroup pair is left as stored, and the other way round.
void SetScope(LinkScope scope, Mode mode, const std::string& id,
              LinkSettings* link) {
  if (scope == LinkScope::kCompany) {
    link->set_company_mode(mode);
    link->set_company_id(id);
  } else {
    link->set_workgroup_mode(mode);
    link->set_workgroup_id(id);
  }
}

// Counterpart of SetScope: mode and id are dropped together, so no id outlives its mode. The
// fields end up unset rather than holding a zero value.
void ClearScope(LinkScope scope, LinkSettings* link) {
  if (scope == LinkScope::kCompany) {
    link->clear_company_mode();
    link->clear_company_id();
  } else {
    link->clear_workgroup_mode();
    link->clear_workgroup_id();
  }
}

// Applies link sharing mode `mode`. `scope_id` is the request's scope id, or
// null when not given. False when the link would be enabled for its scope
// without naming it.
bool ApplyLinkRule(Mode mode, bool outside_domain, const std::string* scope_id,
                   LinkScope scope, LinkSettings* link) {
  // Opening to guests moves the mode into guest_mode and drops the scope's own pair, so the link
  // is open either to guests or to its scope. No scope id is needed here, so a null scope_id is
  // accepted. With VIEW and outside_domain true the link gets allow_guests true, guest_mode VIEW
  // and no mode or id for the scope.
  if (mode != proto::access::NONE && outside_domain) {
    link->set_allow_guests(true);
    link->set_guest_mode(mode);
    ClearScope(scope, link);
  } else if (mode != proto::access::NONE) {
    // Tested before the first write of this branch, so a refused link is left exactly as it was.
    if (scope_id == nullptr) return false;
    // Guest access is stated outright as NONE and false here, while the branch that turns the link
    // off leaves both fields unset.
    link->set_guest_mode(proto::access::NONE);
    link->set_allow_guests(false);
    SetScope(scope, mode, *scope_id, link);
  } else {
    // NONE turns the link off whatever outside_domain says. View settings and the request-access
    // choice are not touched, so they are still there when the link is opened again.
    link->clear_allow_guests();
    link->clear_guest_mode();
    ClearScope(scope, link);
  }
  return true;
}

// The link metric's name, by the request's mode and the link as it was
// stored before the request.
const char* LinkMetricName(bool has_mode, Mode mode, const LinkSettings& before) {
  const bool enabling = has_mode && mode != proto::access::NONE;
  const bool scoped = before.workgroup_mode() != proto::access::NONE;
  // The stored state has to come from a copy made before the edit. VIEW on a link whose stored
  // workgroup_mode was NONE gives "enable_link"; VIEW on one that already had a workgroup mode
  // gives "edit_link".
  if (enabling) return scoped ? "edit_link" : "enable_link";
  return scoped ? "disable_link" : "edit_link";
}

std::string Flag(bool value) { return value ? "1" : "0"; }

// A field becomes an argument when the request carries it, so an absent choice can be told from
// false, which is recorded as "0". The mode is recorded as its enum number.
void LogFolderLinkSharingMetric(Metrics* metrics,
                                const proto::handlers::UpdateFolder::Request& request,
                                const std::string& name,
                                const std::string& folder_id) {
  std::map<std::string, std::string> arguments = {{"folder_id", folder_id}};
  if (request.has_link_sharing_mode()) {
    arguments["link_sharing_mode"] = std::to_string(request.link_sharing_mode());
  }
  if (request.has_allow_access_outside_domain()) {
    arguments["allow_access_outside_domain"] =
        Flag(request.allow_access_outside_domain());
  }
  metrics->Record(name, arguments);
}

// Follows the same presence rule as the folder metric, with the view settings flattened into one
// argument per choice. View settings that are present but have no inner field set add no argument.
void LogLinkSharingMetric(Metrics* metrics,
                          const proto::handlers::UpdateThread::Request& request,
                          const std::string& name, const std::string& thread_id) {
  std::map<std::string, std::string> arguments = {{"thread_id", thread_id}};
  if (request.has_view_settings()) {
    const LinkSettings::ViewSettings& view = request.view_settings();
    if (view.has_show_conversation()) {
      arguments["show_conversation"] = Flag(view.show_conversation());
    }
    if (view.has_show_diffs()) arguments["show_diff"] = Flag(view.show_diffs());
    if (view.has_allow_messages()) {
      arguments["allow_messages"] = Flag(view.allow_messages());
    }
    if (view.has_allow_comments()) {
      arguments["allow_comments"] = Flag(view.allow_comments());
    }
  }
  if (request.has_enable_request_access()) {
    arguments["enable_request_access"] = Flag(request.enable_request_access());
  }
  if (request.has_link_sharing_mode()) {
    arguments["link_sharing_mode"] = std::to_string(request.link_sharing_mode());
  }
  if (request.has_allow_access_outside_domain()) {
    arguments["allow_access_outside_domain"] =
        Flag(request.allow_access_outside_domain());
  }
  metrics->Record(name, arguments);
}

// The folder's own settings before its link: title, notification choices.
void ApplyFolderHead(const proto::handlers::UpdateFolder::Request& request,
                     Folder* folder) {
  // An empty title in the request means "remove the title", so the field is unset instead of being
  // stored empty. Both cases mark the field dirty, because clearing is an edit too.
  if (request.has_title()) {
    if (request.title().empty()) {
      folder->clear_title();
    } else {
      folder->set_title(request.title());
    }
    folder->add_dirty(Folder::kTitleFieldNumber);
  }
  if (request.has_notification_level()) {
    folder->set_notification_level(request.notification_level());
    folder->add_dirty(Folder::kNotificationLevelFieldNumber);
  }
  // Merged choice by choice: one that is missing from the request keeps its stored value. A
  // request with only show_in_inbox leaves the mobile and desktop settings alone. The chat and
  // broadcast choices are not carried over to a folder. The dirty mark covers the whole message,
  // not the single choice.
  if (request.has_notification_settings()) {
    const proto::users::NotificationSettings& from =
        request.notification_settings();
    if (from.has_mobile_settings()) {
      folder->mutable_notification_settings()->set_mobile_settings(
          from.mobile_settings());
    }
    if (from.has_desktop_settings()) {
      folder->mutable_notification_settings()->set_desktop_settings(
          from.desktop_settings());
    }
    if (from.has_show_in_inbox()) {
      folder->mutable_notification_settings()->set_show_in_inbox(
          from.show_in_inbox());
    }
    folder->add_dirty(Folder::kNotificationSettingsFieldNumber);
  }
}

// The same merge as for a folder, with the chat and broadcast choices added. It sets no dirty
// mark, so the caller has to mark the field after the copy.
void CopyMemberNotificationSettings(const proto::users::NotificationSettings& from,
                                    proto::users::NotificationSettings* to) {
  if (from.has_mobile_settings()) to->set_mobile_settings(from.mobile_settings());
  if (from.has_desktop_settings()) {
    to->set_desktop_settings(from.desktop_settings());
  }
  if (from.has_mobile_chat_settings()) {
    to->set_mobile_chat_settings(from.mobile_chat_settings());
  }
  if (from.has_desktop_chat_settings()) {
    to->set_desktop_chat_settings(from.desktop_chat_settings());
  }
  if (from.has_show_in_inbox()) to->set_show_in_inbox(from.show_in_inbox());
  if (from.has_mute_broadcast()) to->set_mute_broadcast(from.mute_broadcast());
}

// The request's link-sharing mode on `selected`, the link the request's link
// type names; `before` is that link as stored. A link newly opened for
// viewing gets the default view settings, and a personal thread whose link
// opens is personal no more. False when the link cannot take the mode.
bool ApplyThreadLinkMode(const proto::handlers::UpdateThread::Request& request,
                         bool editor_link, const LinkSettings& before,
                         LinkSettings* selected, Thread* thread) {
  // Read without a presence check, so the caller must have seen has_link_sharing_mode first.
  const Mode mode = request.link_sharing_mode();
  const std::string* workgroup_id =
      request.has_link_workgroup_id() ? &request.link_workgroup_id() : nullptr;
  // A refusal here travels up through ApplyThreadLinkSharing to UpdateThread, which returns before
  // its write, so the edits made so far exist in memory only and are dropped.
  if (!ApplyLinkRule(mode, request.allow_access_outside_domain(), workgroup_id,
                     LinkScope::kWorkgroup, selected)) {
    return false;
  }
  // The view link and the editor link are separate thread fields, so the mark has to follow the
  // one that was edited.
  thread->add_dirty(editor_link ? Thread::kEditLinkSettingsFieldNumber
                                : Thread::kLinkSettingsFieldNumber);
  // Defaults are filled in only if neither the request nor the stored link has view settings, so
  // an earlier choice by the user is never overwritten. Modes other than VIEW get no defaults.
  if (mode == proto::access::VIEW && !request.has_view_settings() &&
      !before.has_view_settings()) {
    // An editor link is given no default view settings. As the caller has already refused an
    // editor request that brings its own, VIEW on an editor link works only if view settings were
    // stored before.
    if (editor_link) return false;
    LinkSettings::ViewSettings* view = selected->mutable_view_settings();
    view->set_show_conversation(false);
    view->set_show_diffs(true);
    view->set_allow_messages(true);
    view->set_allow_comments(true);
  }
  // NONE is left out because closing a link does not open the thread to anyone, so a personal
  // thread stays personal.
  if (thread->personal() && mode != proto::access::NONE) {
    thread->set_personal(false);
    thread->add_dirty(Thread::kPersonalFieldNumber);
  }
  return true;
}

// The request's link-sharing fields on the thread's view link or, by the
// request's link type, its editor link, and the link metric. False when the
// selected link cannot take them.
bool ApplyThreadLinkSharing(
    const proto::handlers::UpdateThread::Request& request, Metrics* metrics,
    Thread* thread) {
  const bool editor_link = request.link_type() == LinkSettings::EDITOR_LINK;
  // View settings and request access are written to the view link below, so a request that
  // combines them with the editor link is refused before anything is changed.
  if (editor_link &&
      (request.has_view_settings() || request.has_enable_request_access())) {
    return false;
  }
  // `link` is the view link in either case; `selected` is the same object unless the request names
  // the editor link. The mutable accessors create the message if the thread has none yet.
  LinkSettings* link = thread->mutable_link_settings();
  LinkSettings* selected =
      editor_link ? thread->mutable_edit_link_settings() : link;
  // This must be a copy, not a reference: `selected` is edited next, while the check for default
  // view settings and the metric name both need the stored values.
  const LinkSettings before = *selected;
  if (request.has_link_sharing_mode() &&
      !ApplyThreadLinkMode(request, editor_link, before, selected, thread)) {
    return false;
  }
  // Replaces the view settings as a whole, unlike the notification settings, which are merged. A
  // choice the request leaves out ends up unset, even if it was stored before.
  if (request.has_view_settings()) {
    *link->mutable_view_settings() = request.view_settings();
    thread->add_dirty(Thread::kLinkSettingsFieldNumber);
  }
  if (request.has_enable_request_access()) {
    link->set_enable_request_access(request.enable_request_access());
    thread->add_dirty(Thread::kLinkSettingsFieldNumber);
  }
  // Recorded after the steps above that can refuse the request, so a link change turned down here
  // leaves no metric.
  LogLinkSharingMetric(metrics, request,
                       LinkMetricName(request.has_link_sharing_mode(),
                                      request.link_sharing_mode(), before),
                       thread->id());
  return true;
}

// The thread fields after the link metric that need no member record.
void ApplyThreadTitleAndAvatar(const proto::handlers::UpdateThread::Request& request,
                               Thread* thread) {
  // The inbox shows an effective title that has to follow the thread's title. Setting "Plan"
  // stores "Plan" in both; an empty title unsets the thread's own and falls back to the names of
  // the other users.
  if (request.has_title()) {
    Thread::InboxRecord* inbox = thread->mutable_inbox_record();
    if (request.title().empty()) {
      thread->clear_title();
      inbox->set_effective_title(inbox->title_from_other_user_names());
    } else {
      thread->set_title(request.title());
      inbox->set_effective_title(request.title());
    }
    thread->add_dirty(Thread::kTitleFieldNumber);
  }
  // The icon decides: an empty one removes the colour as well, even if the request names a colour.
  // Otherwise both are replaced together, so a new icon does not keep the colour of the old one.
  if (request.has_avatar()) {
    proto::threads::ChatThreadAvatar* avatar = thread->mutable_avatar();
    if (request.avatar().icon().empty()) {
      avatar->clear_icon();
      avatar->clear_color();
    } else {
      avatar->set_icon(request.avatar().icon());
      avatar->set_color(request.avatar().color());
    }
    thread->add_dirty(Thread::kAvatarFieldNumber);
  }
}

// None of these steps can fail. Their order matters for the thread updates: a new list is put in
// place first, so a removal in the same request acts on the new list.
void ApplyThreadTail(const proto::handlers::UpdateThread::Request& request,
                     const std::string& user_id, int64_t now_usec,
                     Thread* thread) {
  // A repeated field has no presence, so an empty list cannot be told from an absent one. It
  // leaves the stored updates as they are and cannot be used to clear them.
  if (request.thread_updates_size() > 0) {
    *thread->mutable_thread_updates() = request.thread_updates();
    thread->add_dirty(Thread::kThreadUpdatesFieldNumber);
  }
  // Entries are matched by their serialized bytes, so every field must agree. Only the first match
  // goes: removing B from A, B, B leaves A, B. Without a match the thread is neither changed nor
  // marked. The break also matters because the deletion shifts later entries down, and going on
  // would skip one.
  if (request.has_thread_update_to_remove()) {
    const std::string removed = request.thread_update_to_remove().SerializeAsString();
    auto* updates = thread->mutable_thread_updates();
    for (int i = 0; i < updates->size(); ++i) {
      if (updates->Get(i).SerializeAsString() != removed) continue;
      updates->DeleteSubrange(i, 1);
      thread->add_dirty(Thread::kThreadUpdatesFieldNumber);
      break;
    }
  }
  // Repeating the current mode does nothing, so a request sent again does not replace the recorded
  // draft creator.
  if (request.has_template_mode() &&
      request.template_mode() != thread->template_mode()) {
    // The creator is overwritten each time the thread enters DRAFT, but the time is set once. A
    // thread marked at 100, moved to another mode and made a draft again at 200 keeps 100.
    if (request.template_mode() == proto::threads::DRAFT) {
      thread->set_draft_template_creator_id(user_id);
      thread->add_dirty(Thread::kDraftTemplateCreatorIdFieldNumber);
      if (!thread->has_template_marked_usec()) {
        thread->set_template_marked_usec(now_usec);
        thread->add_dirty(Thread::kTemplateMarkedUsecFieldNumber);
      }
    }
    thread->set_template_mode(request.template_mode());
    thread->add_dirty(Thread::kTemplateModeFieldNumber);
  }
  // Replaced as a whole under the same rule as the thread updates: an empty list leaves the stored
  // layouts alone.
  if (request.kwob_record_layouts_size() > 0) {
    *thread->mutable_kwob_record_layouts() = request.kwob_record_layouts();
    thread->add_dirty(Thread::kKwobRecordLayoutsFieldNumber);
  }
}

}  // namespace

void ServeSettingsHandlers(HandlerTable* table) {
  table->Serve<&Handlers::UpdateFolder>();
  table->Serve<&Handlers::UpdateThread>();
}

// The folder is edited inside the batch and everything is written by the single Write at the end,
// so each refusal before it leaves the store untouched.
bool Handlers::UpdateFolder(const proto::handlers::UpdateFolder::Request& request,
                            proto::handlers::UpdateFolder::Response* /*response*/,
                            Changes* changes) {
  RecordBatch batch;
  // The batch holds the folder and the code edits it through this pointer, also after further
  // records have been added. Records in the batch must therefore keep their address.
  Folder* folder = batch.Add(Folder());
  if (!handlers::ReadTyped(database(), proto::id::FOLDER, request.folder_id(),
                           folder)) {
    return false;
  }
  // Copied before any edit, because the metric name depends on the link as it was stored.
  const LinkSettings before = folder->link_settings();
  LinkSettings* link = folder->mutable_link_settings();
  ApplyFolderHead(request, folder);
  if (request.has_link_sharing_mode()) {
    const std::string* company_id =
        request.has_link_company_id() ? &request.link_company_id() : nullptr;
    // Refused if the mode is not NONE, access outside the domain is not allowed and the request
    // names no company. NONE and guest access need no company id.
    if (!ApplyLinkRule(request.link_sharing_mode(),
                       request.allow_access_outside_domain(), company_id,
                       LinkScope::kCompany, link)) {
      return false;
    }
    folder->add_dirty(Folder::kLinkSettingsFieldNumber);
  }
  const int64_t now_usec = database()->clock()->NowMicros();
  bool member_added = false;
  // Needed only when a private folder is being opened; closing a link, or opening one on a folder
  // of another type, skips it. ShareFolder gets the folder by pointer and returns a record for the
  // batch, which member_added counts as the user's membership.
  if (request.has_link_sharing_mode() &&
      request.link_sharing_mode() != proto::access::NONE &&
      folder->folder_type() == FolderEnum::PRIVATE) {
    // A folder shared by link stands alone: no longer inside its parent.
    batch.Add(ShareFolder(folder, user_id(), now_usec));
    member_added = true;
  }
  LogFolderLinkSharingMetric(
      metrics(), request,
      LinkMetricName(request.has_link_sharing_mode(), request.link_sharing_mode(),
                     before),
      folder->id());
  if (request.has_color()) {
    folder->set_color(request.color());
    folder->add_dirty(Folder::kColorFieldNumber);
  }
  // With RESET and no link change, the membership is added here. With RESET on a private folder
  // that is opened by link in the same request, ShareFolder's record already serves.
  if (request.has_inherit_mode()) {
    folder->set_inherit_mode(request.inherit_mode());
    folder->add_dirty(Folder::kInheritModeFieldNumber);
    // One request makes the user a member once.
    if (request.inherit_mode() == FolderEnum::RESET && !member_added) {
      batch.Add(AddFolderMember(folder->id(), user_id(), now_usec));
    }
  }
  return batch.Write(database(), changes);
}

// Works on copies of the thread and the user's membership, and stores them with one write at the
// end. A step that returns false therefore leaves both stored records unchanged.
bool Handlers::UpdateThread(const proto::handlers::UpdateThread::Request& request,
                            proto::handlers::UpdateThread::Response* /*response*/,
                            Changes* changes) {
  Thread thread;
  if (!handlers::ReadTyped(database(), proto::id::THREAD, request.thread_id(),
                           &thread)) {
    return false;
  }
  // The user's own membership, found once at the first step that needs it.
  ThreadMember member;
  // Turns true when the membership is found and stays true. A second lookup would overwrite edits
  // already made to `member`, such as a notification level set before the notification settings. A
  // missing membership and a failed lookup both leave it false, and the step that asked refuses
  // the request.
  bool member_read = false;
  auto need_member = [&]() {
    if (!member_read) {
      member_read = GetThreadMember(database(), thread.id(), user_id(),
                                    &member) == Lookup::kFound;
    }
    return member_read;
  };

  // The level is kept on the membership and mirrored on the thread, so both are set and marked
  // together to stay in step.
  if (request.has_notification_level()) {
    if (!need_member()) return false;
    member.set_notification_level(request.notification_level());
    member.add_dirty(ThreadMember::kNotificationLevelFieldNumber);
    thread.set_notification_level(request.notification_level());
    thread.add_dirty(Thread::kNotificationLevelFieldNumber);
  }

  if (!ApplyThreadLinkSharing(request, metrics(), &thread)) return false;
  ApplyThreadTitleAndAvatar(request, &thread);
  // The request is merged into the membership first and the full result is then copied to the
  // thread. Copying the request straight to the thread would lose the choices it leaves out.
  if (request.has_notification_settings()) {
    if (!need_member()) return false;
    CopyMemberNotificationSettings(request.notification_settings(),
                                   member.mutable_notification_settings());
    member.add_dirty(ThreadMember::kNotificationSettingsFieldNumber);
    *thread.mutable_notification_settings() = member.notification_settings();
    thread.add_dirty(Thread::kNotificationSettingsFieldNumber);
  }
  ApplyThreadTail(request, user_id(), database()->clock()->NowMicros(), &thread);
  // The membership is written only if a step above needed it, and those steps edit it as well. A
  // request that changes just the title writes the thread alone.
  if (member_read) {
    return handlers::WriteObjects(database(), {&thread, &member}, changes);
  }
  return handlers::WriteObjects(database(), {&thread}, changes);
}

}  // namespace syncer
