/*
 * Builds the unsaved starting record of a company invitation, with a fresh temporary id on each
 * call.
 */
#include "syncer/app/handlers/invite_company_member.h"

#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"

namespace syncer {

std::shared_ptr<InvitedCompanyMember> NewInviteCompanyMember(
    const std::string& company_id) {
  auto member = std::make_shared<InvitedCompanyMember>();
  member->set_id(ID::TempId(proto::id::INVITED_COMPANY_MEMBER));
  // Marks only the id, though the company fields are set too.
  member->add_dirty(InvitedCompanyMember::kIdFieldNumber);
  member->set_company_id(company_id);
  member->set_root_id(company_id);
  return member;
}

}  // namespace syncer
