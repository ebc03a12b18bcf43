/*
 * Checks that a new invitation has a temporary id of the right type, points to its company and
 * holds nothing else.
 */
#include "syncer/app/handlers/invite_company_member.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;

TEST(NewInviteCompanyMemberTest, StartsAClientMadeInvitationIntoTheCompany) {
  const std::string kCompany = "abcAc000001";
  const std::shared_ptr<InvitedCompanyMember> first =
      NewInviteCompanyMember(kCompany);
  // Made for the same company, to show that the id does not depend on the company alone.
  const std::shared_ptr<InvitedCompanyMember> second =
      NewInviteCompanyMember(kCompany);
  for (const auto& member : {first, second}) {
    EXPECT_TRUE(ID::IsTempId(member->id())) << member->id();
    EXPECT_EQ(ID::Type(member->id()), proto::id::INVITED_COMPANY_MEMBER);
    EXPECT_EQ(member->company_id(), kCompany);
    EXPECT_EQ(member->root_id(), kCompany);
    EXPECT_THAT(member->dirty(), ElementsAre(1));
    // Nothing of the invitee yet.
    InvitedCompanyMember bare;
    // Rebuilds the record from the expected fields only; equal bytes then prove that no further
    // field was set.
    bare.set_id(member->id());
    bare.add_dirty(1);
    bare.set_company_id(kCompany);
    bare.set_root_id(kCompany);
    EXPECT_EQ(member->SerializeAsString(), bare.SerializeAsString());
  }
  EXPECT_NE(first->id(), second->id());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
