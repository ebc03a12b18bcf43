// The record a company invitation starts from, shared by the handlers that
// invite people into a company.
//
// Thread contract: stateless; callable from any thread.

#ifndef SYNCER_APP_HANDLERS_INVITE_COMPANY_MEMBER_H_
#define SYNCER_APP_HANDLERS_INVITE_COMPANY_MEMBER_H_

#include <memory>
#include <string>

namespace syncer {

class InvitedCompanyMember;

// A new invitation into `company_id`: a client-made id, `dirty` [1], and the
// company as both `company_id` and `root_id`. The caller fills the invitee
// and writes it.
std::shared_ptr<InvitedCompanyMember> NewInviteCompanyMember(
    const std::string& company_id);

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_INVITE_COMPANY_MEMBER_H_
