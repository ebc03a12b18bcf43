// The handlers that change the signed-in user's own record: the full and
// the limited settings update. Both are local writes the save cycle uploads.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <set>
#include <string>

#include "elements_common.pb.h"
#include "handlers.pb.h"
#include "navigation.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/log.h"
#include "users_common.pb.h"

namespace syncer {

namespace {

using google::protobuf::RepeatedField;
using google::protobuf::RepeatedPtrField;
using UpdateUserRequest = proto::handlers::UpdateUser::Request;

// Lists of recently used things are uploaded whole with every change, so
// they keep only their newest entries.
constexpr int kMaxRecentItems = 100;

// Drops the oldest entries beyond the cap; the last `request_items` entries
// are the request's own and always stay.
template <typename List>
void KeepNewest(int request_items, List* list) {
  // The cap is whichever is larger, the limit or the request's own count. With 100 stored and 1
  // new entry the list holds 101 and loses the first; with 5 stored and 120 new it holds 125, the
  // cap becomes 120 and just the 5 stored ones go.
  const int keep = std::max(kMaxRecentItems, request_items);
  // Entries are in oldest-first order, so the cut is at the front. The size check must come first:
  // on a shorter list `end() - keep` would point before `begin()`.
  if (list->size() > keep) list->erase(list->begin(), list->end() - keep);
}

// Puts back the stored items whose key the request does not name, then the
// request's items: a re-picked item moves to the end with its new copy.
template <typename T, typename KeyFn>
void MergeRecent(const RepeatedPtrField<T>& picked, RepeatedPtrField<T>* stored,
                 KeyFn key) {
  // The request's keys are collected before the stored list is walked, so each stored item needs a
  // single lookup. For stored red(1), blue(2) and a picked red(9), the set is {red}, blue is kept,
  // and the result is blue(2), red(9).
  std::set<std::string> keys;
  for (const T& item : picked) keys.insert(key(item));
  RepeatedPtrField<T> kept;
  // Items are moved out, which leaves `stored` holding emptied messages until the swap below.
  // Nothing may read `stored` in between.
  for (T& item : *stored) {
    if (keys.count(key(item)) == 0) kept.Add(std::move(item));
  }
  // The request's items are appended as they come. A key named twice in one request therefore ends
  // up in the list twice, because the set filters just the stored items.
  for (const T& item : picked) *kept.Add() = item;
  stored->Swap(&kept);
  // Trimming has to wait until the merged list is in place, since the cut is measured from its
  // end, where the request's items now sit.
  KeepNewest(picked.size(), stored);
}

// Milestones arrive as field names and are set through reflection, so a new bool field in the
// message works here without a code change. Names can turn a milestone on but not off, and
// repeating one has no further effect.
void SetMilestones(const RepeatedPtrField<std::string>& names,
                   proto::users::UsageMilestones* milestones) {
  const google::protobuf::Descriptor* descriptor = milestones->GetDescriptor();
  const google::protobuf::Reflection* reflection = milestones->GetReflection();
  for (const std::string& name : names) {
    const google::protobuf::FieldDescriptor* field =
        descriptor->FindFieldByName(name);
    // `SetBool` treats a repeated or non-bool field as a fatal usage error, so the type is checked
    // before the call. A name that matches no field gives a null descriptor and is passed over
    // without failing the request.
    if (field == nullptr || field->is_repeated() ||
        field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_BOOL) {
      continue;
    }
    reflection->SetBool(milestones, field, true);
  }
}

// Appends the request's seen locations; numbers outside the enumeration
// (the request carries plain integers) are skipped.
void AddSeenLocations(const RepeatedField<int32_t>& locations,
                      User::FeatureUsage* usage) {
  int skipped = 0;
  int added = 0;
  for (int32_t location : locations) {
    // The check comes before the cast, so just values the enumeration declares reach the stored
    // list. A location that is already stored is appended again; there is no merge by key here.
    if (!proto::navigation::NavigationLocation_IsValid(location)) {
      ++skipped;
      continue;
    }
    usage->add_scoped_search_nux_seen_locations(
        static_cast<proto::navigation::NavigationLocation>(location));
    ++added;
  }
  if (skipped > 0) {
    LOG(WARN) << "Skipped " << skipped << " unknown seen locations";
  }
  // The count passed is of the entries really appended, not of those requested. If 120 numbers
  // arrive and 20 are unknown, 100 are added and the cap stays 100; passing 120 would let 20 older
  // entries survive as well.
  KeepNewest(added, usage->mutable_scoped_search_nux_seen_locations());
  // This marks the list inside the nested usage message. The caller still has to mark the usage
  // field on the user, so a change here is recorded on two levels.
  usage->add_dirty(
      User::FeatureUsage::kScopedSearchNuxSeenLocationsFieldNumber);
}

void MergeRecentImages(const RepeatedPtrField<proto::users::RecentlyPickedImage>&
                           picked,
                       RepeatedPtrField<proto::users::RecentlyPickedImage>* stored) {
  // A stored image is dropped whether the request picks it again or marks it
  // deleted; either way the request's item follows.
  MergeRecent(picked, stored, [](const proto::users::RecentlyPickedImage& image) {
    // The hash of the original identifies an image, so images without a hash share one key and
    // replace each other.
    return image.original().hash();
  });
}

// Copies six chosen fields one by one; anything else the request's message carries, such as
// `show_in_inbox`, is ignored. A field the request leaves out keeps its stored value, which
// assigning the whole message would lose.
void CopyNotificationSettings(const proto::users::NotificationSettings& from,
                              User* user) {
  // This test has to precede `mutable_notification_settings()`, because that call creates the
  // message on the user even if nothing is then set in it.
  if (!from.has_mobile_settings() && !from.has_desktop_settings() &&
      !from.has_mobile_chat_settings() && !from.has_desktop_chat_settings() &&
      !from.has_mobile_notify_thread_opens() &&
      !from.has_desktop_notify_thread_opens()) {
    return;
  }
  proto::users::NotificationSettings* to = user->mutable_notification_settings();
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
  if (from.has_mobile_notify_thread_opens()) {
    to->set_mobile_notify_thread_opens(from.mobile_notify_thread_opens());
  }
  if (from.has_desktop_notify_thread_opens()) {
    to->set_desktop_notify_thread_opens(from.desktop_notify_thread_opens());
  }
}

// Takes over just the notification flag of an address the user already has. The addresses are
// compared byte by byte, so a different case does not match, and an unknown address changes
// nothing.
void ModifyEmail(const proto::users::Email& modified, User* user) {
  for (proto::users::Email& email : *user->mutable_emails()) {
    if (email.address() != modified.address()) continue;
    // The field is marked here and not by the caller, so a request that repeats the stored flag
    // leaves the dirty list as it was.
    if (email.send_notifications() != modified.send_notifications()) {
      email.set_send_notifications(modified.send_notifications());
      user->add_dirty(User::kEmailsFieldNumber);
    }
    // The search ends at the first match, whether or not the flag differed.
    return;
  }
}

// Looks through the unverified list alone, so naming a verified address removes nothing and marks
// nothing.
void RemoveUnverifiedEmail(const proto::users::Email& removed, User* user) {
  RepeatedPtrField<proto::users::Email>* emails =
      user->mutable_unverified_emails();
  for (int i = 0; i < emails->size(); ++i) {
    if (emails->Get(i).address() != removed.address()) continue;
    emails->DeleteSubrange(i, 1);
    user->add_dirty(User::kUnverifiedEmailsFieldNumber);
    // Returning right after the deletion also means the loop never goes on with an index that the
    // removal has shifted.
    return;
  }
}

// Notifications, local snapshots, country and language, and the email
// digests.
void ApplyAccountSettings(const UpdateUserRequest& request, User* user) {
  if (request.has_notification_settings()) {
    CopyNotificationSettings(request.notification_settings(), user);
    // The mark is set whenever the message is present, even if none of the six fields was in it
    // and the user's settings stayed untouched.
    user->add_dirty(User::kNotificationSettingsFieldNumber);
  }
  // Message fields such as this one are replaced whole: a subfield the request does not set is
  // lost from the stored copy.
  if (request.has_local_document_snapshots_request()) {
    *user->mutable_local_document_snapshots_request() =
        request.local_document_snapshots_request();
    user->add_dirty(User::kLocalDocumentSnapshotsRequestFieldNumber);
  }
  if (request.has_country()) {
    user->set_country(request.country());
    user->add_dirty(User::kCountryFieldNumber);
  }
  if (request.has_language()) {
    user->set_language(request.language());
    user->add_dirty(User::kLanguageFieldNumber);
  }
  // Presence is tested and not the value, so an explicit false is applied and marked like a true.
  if (request.has_digest_emails_enabled()) {
    user->set_digest_emails_enabled(request.digest_emails_enabled());
    user->add_dirty(User::kDigestEmailsEnabledFieldNumber);
  }
  if (request.has_signal_emails_enabled()) {
    user->set_signal_emails_enabled(request.signal_emails_enabled());
    user->add_dirty(User::kSignalEmailsEnabledFieldNumber);
  }
}

// A changed notification choice of an email address, and a removed
// unverified address.
void ApplyEmailChanges(const UpdateUserRequest& request, User* user) {
  // Both helpers set their own dirty marks, because only they know whether an address matched and
  // something changed.
  if (request.has_modified_email()) ModifyEmail(request.modified_email(), user);
  if (request.has_email_to_remove()) {
    RemoveUnverifiedEmail(request.email_to_remove(), user);
  }
}

// Pictures, preferences and the progress records the page keeps.
void ApplyProfileState(const UpdateUserRequest& request, User* user) {
  // A repeated field has no presence, so an empty list means that no pictures were sent. The
  // stored ones then stay, and a request cannot clear them this way.
  if (request.pictures_size() > 0) {
    *user->mutable_pictures() = request.pictures();
    user->add_dirty(User::kPicturesFieldNumber);
  }
  if (request.has_user_preferences()) {
    *user->mutable_user_preferences() = request.user_preferences();
    user->add_dirty(User::kUserPreferencesFieldNumber);
  }
  if (request.has_incentives()) {
    *user->mutable_incentives() = request.incentives();
    user->add_dirty(User::kIncentivesFieldNumber);
  }
  if (request.has_control_flow_states()) {
    *user->mutable_control_flow_states() = request.control_flow_states();
    user->add_dirty(User::kControlFlowStatesFieldNumber);
  }
  if (request.has_user_progress()) {
    *user->mutable_user_progress() = request.user_progress();
    user->add_dirty(User::kUserProgressFieldNumber);
  }
  if (request.has_surveys_progress()) {
    *user->mutable_surveys_progress() = request.surveys_progress();
    user->add_dirty(User::kSurveysProgressFieldNumber);
  }
  if (request.has_terms_update_status()) {
    *user->mutable_terms_update_status() = request.terms_update_status();
    user->add_dirty(User::kTermsUpdateStatusFieldNumber);
  }
  if (request.has_elements_explorer_seen_config_ids()) {
    *user->mutable_elements_explorer_seen_config_ids() =
        request.elements_explorer_seen_config_ids();
    user->add_dirty(User::kElementsExplorerSeenConfigIdsFieldNumber);
  }
}

void ApplyTaskSettings(const UpdateUserRequest& request, User* user) {
  if (request.has_tasks_hide_usec()) {
    user->set_tasks_hide_usec(request.tasks_hide_usec());
    user->add_dirty(User::kTasksHideUsecFieldNumber);
  }
  // The list is replaced, not extended, and empty ids are dropped on the way. A request with ""
  // and "x" stores just "x"; one holding a single "" passes the size test and leaves the list
  // empty but marked.
  if (request.personal_task_thread_ids_size() > 0) {
    user->clear_personal_task_thread_ids();
    for (const std::string& id : request.personal_task_thread_ids()) {
      if (!id.empty()) user->add_personal_task_thread_ids(id);
    }
    user->add_dirty(User::kPersonalTaskThreadIdsFieldNumber);
  }
}

// The game's high score and the newest banner dismissed.
void ApplyProgressMarks(const UpdateUserRequest& request, User* user) {
  // This and the sequence below are stored as sent, without a comparison to the value already
  // there.
  if (request.has_snake_high_score()) {
    user->set_snake_high_score(request.snake_high_score());
    user->add_dirty(User::kSnakeHighScoreFieldNumber);
  }
  if (request.has_banner_dismissed_sequence()) {
    user->set_banner_dismissed_sequence(request.banner_dismissed_sequence());
    user->add_dirty(User::kBannerDismissedSequenceFieldNumber);
  }
}

// The connected CRM organizations, and which of them is the default.
void ApplyCrmConnections(const UpdateUserRequest& request, User* user) {
  // Each connection's flag is rewritten, so choosing a new default also clears the old one. With
  // org1 as default and org2 requested, org1 turns false and org2 true; an id that matches none
  // leaves no default at all.
  if (request.has_default_org_id()) {
    for (User::OrrimantleAuthData& connection :
         *user->mutable_orrimantle_integration_data()) {
      connection.set_is_default(connection.organization_id() ==
                                request.default_org_id());
    }
    user->add_dirty(User::kOrrimantleIntegrationDataFieldNumber);
  }
  // A list in the same request comes after the default and overwrites the flags just set, so the
  // list's own flags count. The field number is then in the dirty list twice, as marks are
  // appended without a check for duplicates.
  if (request.orrimantle_integration_data_size() > 0) {
    *user->mutable_orrimantle_integration_data() =
        request.orrimantle_integration_data();
    user->add_dirty(User::kOrrimantleIntegrationDataFieldNumber);
  }
}

// Do-not-disturb, and the settings the user changes on this device (the
// formula helper, sounds); the server owns gender and disabled, which stay
// unapplied.
void ApplyPersonalSettings(const UpdateUserRequest& request, User* user) {
  // An empty but present message counts as sent and overwrites the stored one.
  if (request.has_do_not_disturb()) {
    *user->mutable_do_not_disturb() = request.do_not_disturb();
    user->add_dirty(User::kDoNotDisturbFieldNumber);
  }
  if (request.has_hide_formula_helper()) {
    user->set_hide_formula_helper(request.hide_formula_helper());
    user->add_dirty(User::kHideFormulaHelperFieldNumber);
  }
  if (request.has_myrtane_sounds_enabled()) {
    user->set_myrtane_sounds_enabled(request.myrtane_sounds_enabled());
    user->add_dirty(User::kMyrtaneSoundsEnabledFieldNumber);
  }
}

// Applies the full request's own fields, in the order the save cycle
// expects them.
void ApplyFullUpdate(const UpdateUserRequest& request, User* user) {
  // Each helper appends its field numbers as it runs, so the order of these calls is also the
  // order of the dirty list.
  ApplyAccountSettings(request, user);
  ApplyEmailChanges(request, user);
  ApplyProfileState(request, user);
  ApplyTaskSettings(request, user);
  ApplyProgressMarks(request, user);
  ApplyCrmConnections(request, user);
  ApplyPersonalSettings(request, user);
}

// Holds what the limited request has beyond the common fields. Do-not-disturb and sounds follow
// the same rules as in the full update, but are applied here separately, so a change to one place
// needs the other too.
void ApplyLimitedUpdate(
    const proto::handlers::UpdateUserLimited::Request& request, User* user) {
  if (request.has_selected_slide_layout_picker_tab_id()) {
    user->set_selected_slide_layout_picker_tab_id(
        request.selected_slide_layout_picker_tab_id());
    user->add_dirty(User::kSelectedSlideLayoutPickerTabIdFieldNumber);
  }
  if (request.has_template_adoption()) {
    // This one is merged while the other messages are replaced: stored subfields that the request
    // leaves unset survive. An empty message changes no value, yet the field is still marked.
    user->mutable_template_adoption()->MergeFrom(request.template_adoption());
    user->add_dirty(User::kTemplateAdoptionFieldNumber);
  }
  if (request.has_do_not_disturb()) {
    *user->mutable_do_not_disturb() = request.do_not_disturb();
    user->add_dirty(User::kDoNotDisturbFieldNumber);
  }
  if (request.has_myrtane_sounds_enabled()) {
    user->set_myrtane_sounds_enabled(request.myrtane_sounds_enabled());
    user->add_dirty(User::kMyrtaneSoundsEnabledFieldNumber);
  }
}

// Reads the signed-in user's record, changes it and writes it back; the
// write happens even when nothing changed.
template <typename ChangeFn>
bool ChangeOwnRecord(Handlers* owner, Changes* changes, ChangeFn change) {
  // The record lives on the stack for the whole read, change and write, and `change` edits it in
  // place.
  User user;
  if (!handlers::ReadTyped(owner->database(), proto::id::USER,
                           owner->user_id(), &user)) {
    LOG(ERROR) << "User record not found: " << owner->user_id();
    // Returning before `change` runs means a missing record is not created from the request's
    // fields, and `changes` is left untouched.
    return false;
  }
  change(&user);
  // The result of the write becomes the handler's result.
  return handlers::WriteObjects(owner->database(), {&user}, changes);
}

}  // namespace

void ServeUserHandlers(HandlerTable* table) {
  table->Serve<&Handlers::UpdateUser>();
  table->Serve<&Handlers::UpdateUserLimited>();
}

// One body serves both request types, which works as long as both have accessors of the same
// names. The two handlers below instantiate it; a call from another source file would not find the
// definition.
template <typename Request>
void Handlers::UpdateUserCommon(const Request& request, User* user) {
  if (request.has_seen_signals_usec()) {
    user->set_seen_signals_usec(request.seen_signals_usec());
    user->add_dirty(User::kSeenSignalsUsecFieldNumber);
  }
  if (request.has_read_signals_usec()) {
    user->set_read_signals_usec(request.read_signals_usec());
    user->add_dirty(User::kReadSignalsUsecFieldNumber);
  }
  if (request.usage_milestones_size() > 0) {
    // The mark that follows does not depend on the outcome: it is set even if no name matched a
    // milestone.
    SetMilestones(request.usage_milestones(), user->mutable_usage_milestones());
    user->add_dirty(User::kUsageMilestonesFieldNumber);
  }
  if (request.has_element_preferences()) {
    // The call fills two lists on the user, the preferences and the record of touched keys, but
    // only the preferences field gets a mark.
    UpdateElementPreferences(request.element_preferences(),
                             user->mutable_element_preferences(),
                             user->mutable_dirty_element_preferences());
    user->add_dirty(User::kElementPreferencesFieldNumber);
  }
  if (request.scoped_search_nux_seen_locations_size() > 0) {
    AddSeenLocations(request.scoped_search_nux_seen_locations(),
                     user->mutable_feature_usage());
    user->add_dirty(User::kFeatureUsageFieldNumber);
  }
  if (request.recent_task_searches_size() > 0) {
    // Searches are appended without a merge by key, so repeating a search stores it again.
    // Trimming after the loop counts the new entries as the request's own and drops older ones
    // first.
    for (const proto::users::RecentTaskSearch& search :
         request.recent_task_searches()) {
      *user->add_recent_task_searches() = search;
    }
    KeepNewest(request.recent_task_searches_size(),
               user->mutable_recent_task_searches());
    user->add_dirty(User::kRecentTaskSearchesFieldNumber);
  }
  if (request.recently_picked_colors_size() > 0) {
    MergeRecent(request.recently_picked_colors(),
                user->mutable_recently_picked_colors(),
                [](const proto::users::RecentlyPickedColor& item) {
                  return item.color();
                });
    user->add_dirty(User::kRecentlyPickedColorsFieldNumber);
  }
  if (request.recently_picked_stickers_size() > 0) {
    MergeRecent(request.recently_picked_stickers(),
                user->mutable_recently_picked_stickers(),
                [](const proto::users::RecentlyPickedSticker& item) {
                  return item.sticker().id();
                });
    user->add_dirty(User::kRecentlyPickedStickersFieldNumber);
  }
  if (request.recently_picked_emojis_size() > 0) {
    MergeRecent(request.recently_picked_emojis(),
                user->mutable_recently_picked_emojis(),
                [](const proto::users::RecentlyPickedEmoji& item) {
                  return item.emoji_name();
                });
    user->add_dirty(User::kRecentlyPickedEmojisFieldNumber);
  }
  if (request.recently_picked_images_size() > 0) {
    MergeRecentImages(request.recently_picked_images(),
                      user->mutable_recently_picked_images());
    user->add_dirty(User::kRecentlyPickedImagesFieldNumber);
  }
}

// Merges one app's preferences into its stored entry and records which keys the request touched.
// It works on the two lists alone and needs no handler object or database.
void Handlers::UpdateElementPreferences(
    const proto::elements::ElementPreferences& update,
    RepeatedPtrField<proto::elements::ElementPreferences>* preferences,
    RepeatedPtrField<proto::elements::DirtyElementPreference>* dirty) {
  proto::elements::ElementPreferences* entry = nullptr;
  for (proto::elements::ElementPreferences& candidate : *preferences) {
    if (candidate.element_config_id() == update.element_config_id()) {
      entry = &candidate;
      break;
    }
  }
  RepeatedPtrField<proto::elements::ElementPreferences::Pref> previous;
  if (entry != nullptr) {
    // Swapping empties the entry while keeping the old values at hand, so the entry can be rebuilt
    // with the request's preferences first and the untouched ones after them.
    previous.Swap(entry->mutable_prefs());
  } else {
    entry = preferences->Add();
    // Just the id is copied to a new entry. The update's `last_updated_usec` is not taken over,
    // here or for an existing entry.
    entry->set_element_config_id(update.element_config_id());
  }
  // Each call adds a record of its own, even when the list already has one for the same app.
  proto::elements::DirtyElementPreference* changed = dirty->Add();
  changed->set_element_config_id(update.element_config_id());
  std::set<std::string> keys;
  for (const proto::elements::ElementPreferences::Pref& pref : update.prefs()) {
    // An empty value removes the key.
    if (!pref.value().empty()) *entry->add_prefs() = pref;
    // The key is noted for a removal too. With a=0, b=0 stored and a=1, b="" requested, the set is
    // {a, b}: the entry becomes a=1, the old b is not carried over below, and both keys are
    // recorded as changed.
    keys.insert(pref.key());
    changed->add_keys(pref.key());
  }
  // Preferences the request did not name follow in their old order: a=0, b=0 with c=2 requested
  // gives c=2, a=0, b=0.
  for (proto::elements::ElementPreferences::Pref& pref : previous) {
    if (keys.count(pref.key()) == 0) *entry->add_prefs() = std::move(pref);
  }
}

bool Handlers::UpdateUser(const proto::handlers::UpdateUser::Request& request,
                          proto::handlers::UpdateUser::Response* /*response*/,
                          Changes* changes) {
  // The lambda runs before `ChangeOwnRecord` returns, so capturing the request by reference is
  // enough. The common fields go first, which puts their marks ahead of the full request's own.
  return ChangeOwnRecord(this, changes, [&](User* user) {
    UpdateUserCommon(request, user);
    ApplyFullUpdate(request, user);
  });
}

bool Handlers::UpdateUserLimited(
    const proto::handlers::UpdateUserLimited::Request& request,
    proto::handlers::UpdateUserLimited::Response* /*response*/,
    Changes* changes) {
  return ChangeOwnRecord(this, changes, [&](User* user) {
    UpdateUserCommon(request, user);
    ApplyLimitedUpdate(request, user);
  });
}

}  // namespace syncer
