// Company administration (members, invitations, logo, name, chat-service
// teams, live-app preferences) and the signed-in user's profile.

#include <memory>
#include <string>
#include <vector>

#include "api.pb.h"
#include "elements_common.pb.h"
#include "files.pb.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/edit_builders.h"
#include "syncer/app/handlers/handler_routines.h"
#include "syncer/app/handlers/handler_table.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/invite_company_member.h"
#include "syncer/app/handlers/record_batch.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/database.h"
#include "teams_common.pb.h"
#include "users_common.pb.h"

namespace syncer {

namespace {

// Reads each member and sets its disabled flag, recording the metric of
// each member read.
template <typename Ids>
void SetMembersDisabled(Handlers* owner, const Company& company, const Ids& ids,
                        bool disabled, RecordBatch* batch) {
  // Edits are gathered in the batch, and the caller decides when to write them. The ids must name
  // company members; one that cannot be read never reaches the lambda, so it gets neither a change
  // nor a metric.
  handlers::ChangeEach<CompanyMember>(
      owner->database(), proto::id::COMPANY_MEMBER, ids,
      [&](CompanyMember* member) {
        member->set_disabled(disabled);
        // A protobuf setter does not record the change, so each edit needs its own dirty entry.
        member->add_dirty(CompanyMember::kDisabledFieldNumber);
        // Recorded while the member is being changed, before the batch is written, so the metric
        // alone does not prove that the write succeeded.
        owner->metrics()->Record(
            disabled ? "disable_company_member" : "enable_company_member",
            {{"company_id", company.id()}, {"user_id", member->user_id()}});
      },
      batch);
}

// The company's logo images with `image` put in width order; an image of
// the same size is replaced.
proto::files::Images InsertLogoImage(const proto::files::Images& logo,
                                     const proto::files::Image& image) {
  // Expects the existing images in ascending width. With widths 100 and 300, an image of 200 is
  // added just before the 300 one, giving 100, 200, 300.
  proto::files::Images result;
  bool inserted = false;
  for (const proto::files::Image& existing : logo.images()) {
    // Equal width also triggers the insertion, so a replacement lands in the place of the image it
    // replaces. An image of equal width but other height stays and follows the new one.
    if (!inserted && existing.width() >= image.width()) {
      *result.add_images() = image;
      inserted = true;
    }
    // Both dimensions must match for an old image to be dropped. This comes after the insertion,
    // so the new image is already in place when the old one is left out.
    if (existing.width() == image.width() && existing.height() == image.height()) {
      continue;
    }
    *result.add_images() = existing;
  }
  // Reached when the logo was empty or every existing image is narrower, so the new image goes
  // last.
  if (!inserted) *result.add_images() = image;
  return result;
}

// Replaces the settings of the first linked team with the same id. They are copied whole, so a
// request that gives a team but no settings resets them to the defaults. With no match, neither
// the company nor its dirty list changes; a team is never linked here.
void UpdateFlinqTeam(const Company::FlinqTeam& team, Company* company) {
  for (Company::FlinqTeam& linked : *company->mutable_flinq_teams()) {
    if (linked.team_id() != team.team_id()) continue;
    *linked.mutable_settings() = team.settings();
    company->add_dirty(Company::kFlinqTeamsFieldNumber);
    return;
  }
}

}  // namespace

// Registers the request handlers. GetCompanyMember is a direct lookup with a different signature,
// so it is not served through the table.
void ServeCompanyHandlers(HandlerTable* table) {
  table->Serve<&Handlers::EditProfile>();
  table->Serve<&Handlers::UpdateCompanyMembers>();
  table->Serve<&Handlers::UpdateCompany>();
}

// Gathers every edit in one batch and writes it at the end. The order of the steps shows in the
// change set: removed members, readded members, invitations for contacts, invitations for users,
// then the stored invitations that were changed.
bool Handlers::UpdateCompanyMembers(
    const proto::handlers::UpdateCompanyMembers::Request& request,
    proto::handlers::UpdateCompanyMembers::Response* /*response*/,
    Changes* changes) {
  Company company;
  // Checks the type of the id as well as its presence, so a member's id given as the company is
  // refused too. It has to come first, because changing members records metrics.
  if (!handlers::ReadTyped(database(), proto::id::COMPANY, request.company_id(),
                           &company)) {
    LOG(WARN) << "Company not found: " << request.company_id();
    return false;
  }
  RecordBatch batch;
  SetMembersDisabled(this, company, request.member_ids_to_remove(), true,
                     &batch);
  // A member or user named twice is added once.
  SetMembersDisabled(this, company,
                     handlers::FirstOfEach(request.member_ids_to_readd()),
                     false, &batch);
  // Contacts have no id to compare, so each one gives an invitation, even one without an e-mail
  // address or phone number.
  for (const proto::users::AddressBookContact& contact :
       request.contacts_to_add()) {
    std::shared_ptr<InvitedCompanyMember> invitation =
        NewInviteCompanyMember(company.id());
    FillInvitationContact(contact, invitation.get());
    batch.Add(*invitation);
  }
  for (const std::string& id :
       handlers::FirstOfEach(request.user_ids_to_add())) {
    std::shared_ptr<InvitedCompanyMember> invitation =
        NewInviteCompanyMember(company.id());
    invitation->set_user_id(id);
    batch.Add(*invitation);
  }
  // Removing an invitation sets its level and keeps the object, so the removal is written as an
  // ordinary change.
  handlers::ChangeEach<InvitedCompanyMember>(
      database(), proto::id::INVITED_COMPANY_MEMBER,
      request.invited_ids_to_remove(),
      [](InvitedCompanyMember* invitation) {
        invitation->set_level(proto::teams::InvitedCompanyMemberEnum::REMOVED);
        invitation->add_dirty(InvitedCompanyMember::kLevelFieldNumber);
      },
      &batch);
  handlers::ChangeEach<InvitedCompanyMember>(
      database(), proto::id::INVITED_COMPANY_MEMBER,
      request.invited_ids_to_remind(),
      [](InvitedCompanyMember* invitation) {
        invitation->set_send_reminder(true);
        invitation->add_dirty(InvitedCompanyMember::kSendReminderFieldNumber);
      },
      &batch);
  // The one point where the collected changes reach the database. A request with no work still
  // succeeds.
  return batch.Write(database(), changes);
}

// Applies the given fields to a loaded copy and writes the company once, even when no field was
// given. Presence decides what is applied, and each applied field is marked dirty in the order of
// the steps below.
bool Handlers::UpdateCompany(
    const proto::handlers::UpdateCompany::Request& request,
    proto::handlers::UpdateCompany::Response* /*response*/, Changes* changes) {
  Company company;
  if (!handlers::ReadTyped(database(), proto::id::COMPANY, request.company_id(),
                           &company)) {
    LOG(WARN) << "Company not found: " << request.company_id();
    return false;
  }
  // A whole logo replaces the stored one and takes precedence; a single image sent along with it
  // is then not looked at.
  if (request.has_logo()) {
    *company.mutable_logo() = request.logo();
    company.add_dirty(Company::kLogoFieldNumber);
  } else if (request.has_logo_image()) {
    *company.mutable_logo() = InsertLogoImage(company.logo(), request.logo_image());
    company.add_dirty(Company::kLogoFieldNumber);
  }
  if (request.has_name()) {
    company.set_name(request.name());
    company.add_dirty(Company::kNameFieldNumber);
  }
  if (request.has_subdomain()) {
    company.set_subdomain(request.subdomain());
    company.add_dirty(Company::kSubdomainFieldNumber);
  }
  // The helper marks the field itself, and only when a team matched, so no dirty entry is added
  // here.
  if (request.has_flinq_team()) UpdateFlinqTeam(request.flinq_team(), &company);
  // Preferences are tracked in finer detail: the changed keys go into a separate dirty list, and
  // the field as a whole is marked as well.
  if (request.has_element_preferences()) {
    UpdateElementPreferences(request.element_preferences(),
                             company.mutable_element_preferences(),
                             company.mutable_dirty_element_preferences());
    company.add_dirty(Company::kElementPreferencesFieldNumber);
  }
  return handlers::WriteObjects(database(), {&company}, changes);
}

// Writes nothing to the store itself. The edit is sent to the server, and the new profile comes
// back as updates that are merged through the engine, which is why the change set is unused.
bool Handlers::EditProfile(const proto::handlers::EditProfile::Request& request,
                           proto::handlers::EditProfile::Response* response,
                           Changes* /*changes*/) {
  proto::api::AccountRequest server_request;
  // Calling mutable_edit_profile creates the submessage, so it is touched only for a given field.
  // With neither field the request still goes out, without edit_profile.
  if (request.has_name()) {
    server_request.mutable_edit_profile()->set_name(request.name());
  }
  if (request.has_job_title()) {
    server_request.mutable_edit_profile()->set_job_title(request.job_title());
  }
  proto::api::AccountResponse answer;
  if (!handlers::CallServer(engine(), &API::Account, server_request,
                            &answer)) {
    return false;
  }
  // An error with a message counts as a handled call, and the text goes to the caller in the
  // response. An error without one has nothing to show and fails the call. Either way the return
  // comes before the merge, so updates in such an answer are ignored.
  if (answer.has_error()) {
    if (!answer.error().has_message()) return false;
    response->set_error_message(answer.error().message());
    return true;
  }
  handlers::MergeFromServer(engine(), answer.updates());
  return true;
}

// Looks through the company's member list for the given user and leaves the match in member.
bool Handlers::GetCompanyMember(const std::string& company_id,
                                const std::string& user_id,
                                CompanyMember* member) {
  std::vector<std::string> ids;
  // A failed load is logged and falls through to the loop; with no ids it ends as not found.
  if (!handlers::LoadList(database(), "CompanyMember/" + company_id, &ids)) {
    LOG(ERROR) << "Could not list the members of company " << company_id;
  }
  for (const std::string& id : ids) {
    // Each read reuses member as its buffer, so after a non-matching read it holds someone else's
    // membership. That is why it is cleared before returning false.
    if (handlers::ReadTyped(database(), proto::id::COMPANY_MEMBER, id, member) &&
        member->user_id() == user_id) {
      return true;
    }
  }
  member->Clear();
  return false;
}

}  // namespace syncer
