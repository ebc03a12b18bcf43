/*
 * Tests the company handlers, the profile edit and the member lookup against a seeded store. Each
 * test seeds its objects, makes the call, then reads either the shared change set or the stored
 * object, including the dirty list that records which fields changed. Profile edits go to a
 * scripted fake server, while the company edits are local. The change set keeps growing within a
 * test, so checks after repeated calls compare counts or use fresh ids.
 */
#include <functional>
#include <string>
#include <vector>

#include "api.pb.h"
#include "elements_common.pb.h"
#include "files.pb.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "syncer/app/runtime/testing/metric_events.h"
#include "teams_common.pb.h"
#include "users_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
using testing::Dirty;
using testing::MetricEvents;

// The url serves as a tag: two images of the same size can be told apart, which the replacement
// row relies on.
proto::files::Image LogoImage(int width, int height, const std::string& url) {
  proto::files::Image image;
  image.set_width(width);
  image.set_height(height);
  image.set_url(url);
  return image;
}

class CompanyHandlersTest : public testing::HandlersFixture {
 protected:
  void SetUp() override {
    // The base setup must run first, since Seed below works on what the fixture prepares.
    HandlersFixture::SetUp();
    Company company;
    company.set_id(kCompany);
    company.set_sequence(1);
    company.set_name("Acme");
    Seed({&company});
  }

  // A company with its own id for one table row: a written company is dirty
  // and a later seed would not replace it.
  Company SeedCompany(int n, std::function<void(Company*)> fill) {
    Company company;
    company.set_id(ServerId('c', n));
    company.set_sequence(1);
    // Runs after the id is set and before seeding, so what it fills in is part of the stored
    // starting state and carries no dirty mark unless fill adds one.
    fill(&company);
    Seed({&company});
    return company;
  }

  // The member always belongs to kCompany; n gives its own id and is independent of the user's
  // number.
  CompanyMember SeedMember(int n, const std::string& user_id) {
    CompanyMember member;
    member.set_id(ServerId('d', n));
    member.set_sequence(1);
    member.set_company_id(kCompany);
    member.set_user_id(user_id);
    Seed({&member});
    return member;
  }

  InvitedCompanyMember SeedInvitation(int n) {
    InvitedCompanyMember invitation;
    invitation.set_id(ServerId('h', n));
    invitation.set_sequence(1);
    invitation.set_company_id(kCompany);
    Seed({&invitation});
    return invitation;
  }

  const std::string kCompany = ServerId('c', 1);
};

// One request exercises each list together, mixing known and unknown ids, so the test also shows
// that an unknown id neither fails the call nor stops the rest.
TEST_F(CompanyHandlersTest, UpdateCompanyMembers) {
  const CompanyMember ann = SeedMember(1, ServerId('E', 1));
  const CompanyMember bo = SeedMember(2, ServerId('E', 2));
  const InvitedCompanyMember pending = SeedInvitation(1);
  const InvitedCompanyMember forgotten = SeedInvitation(2);
  MetricEvents events(handlers()->metrics());

  ph::UpdateCompanyMembers::Request request;
  request.set_company_id(kCompany);
  request.add_member_ids_to_remove(ann.id());
  request.add_member_ids_to_remove(ServerId('d', 9));  // unknown
  request.add_member_ids_to_readd(bo.id());
  // Two addresses and a phone number in one contact show which value wins: the first address fills
  // email, and the phone number fills contact_info.
  proto::users::AddressBookContact* both = request.add_contacts_to_add();
  both->add_emails("first@example.com");
  both->add_emails("second@example.com");
  both->add_phone_numbers("+15550100");
  both->set_name("Cy");
  both->set_suppress_invite_notification(true);
  request.add_contacts_to_add();  // neither e-mail nor phone
  request.add_user_ids_to_add(ServerId('E', 3));
  request.add_user_ids_to_remove(ServerId('E', 1));  // has no effect
  request.add_invited_ids_to_remove(pending.id());
  request.add_invited_ids_to_remove(ServerId('h', 9));  // unknown
  request.add_invited_ids_to_remind(forgotten.id());
  ASSERT_TRUE(Call(ph::UPDATE_COMPANY_MEMBERS, request, nullptr));

  const Payload& written = changes_.payload();
  // Three ids were given for removal or readding, but one is unknown, so two members are written:
  // the removed one first, then the readded one.
  ASSERT_EQ(written.company_members_size(), 2);
  EXPECT_TRUE(written.company_members(0).disabled());
  EXPECT_FALSE(written.company_members(1).disabled());
  // The flag must be present and false. The check above alone would also pass if it had never been
  // set.
  EXPECT_TRUE(written.company_members(1).has_disabled());
  for (const CompanyMember& member : written.company_members()) {
    // 11 is the field number of disabled; no other field may be marked.
    EXPECT_EQ(Dirty(member), std::vector<int>{11});
  }
  // Metrics only for the members read.
  EXPECT_EQ(events.Arguments("disable_company_member", "user_id"),
            std::vector<std::string>{ServerId('E', 1)});
  EXPECT_EQ(events.Arguments("disable_company_member", "company_id"),
            std::vector<std::string>{kCompany});
  EXPECT_EQ(events.Arguments("enable_company_member", "user_id"),
            std::vector<std::string>{ServerId('E', 2)});

  // Three new invitations, then the two stored ones changed.
  ASSERT_EQ(written.invited_company_members_size(), 5);
  const InvitedCompanyMember& contact = written.invited_company_members(0);
  // A new invitation gets a client-made id, recognisable by "temp:" and the type char h.
  EXPECT_EQ(contact.id().substr(0, 6), "temp:h");
  EXPECT_EQ(contact.company_id(), kCompany);
  EXPECT_EQ(contact.root_id(), kCompany);
  EXPECT_EQ(contact.email(), "first@example.com");
  EXPECT_EQ(contact.phone(), "+15550100");
  EXPECT_EQ(contact.contact_info(), "+15550100");
  EXPECT_EQ(contact.name(), "Cy");
  EXPECT_TRUE(contact.suppress_notification());
  // New invitations are marked with field 1 alone, although several fields were filled in.
  EXPECT_EQ(Dirty(contact), std::vector<int>{1});
  const InvitedCompanyMember& bare = written.invited_company_members(1);
  // The second contact was empty. Its invitation is still made, but the fields stay unset instead
  // of being filled with defaults.
  EXPECT_FALSE(bare.has_contact_info());
  EXPECT_FALSE(bare.has_name());
  EXPECT_FALSE(bare.has_suppress_notification());
  EXPECT_EQ(written.invited_company_members(2).user_id(), ServerId('E', 3));
  const InvitedCompanyMember& removed = written.invited_company_members(3);
  EXPECT_EQ(removed.id(), pending.id());
  EXPECT_EQ(removed.level(), proto::teams::InvitedCompanyMemberEnum::REMOVED);
  // 9 is the field number of level, the one field that a removal changes.
  EXPECT_EQ(Dirty(removed), std::vector<int>{9});
  const InvitedCompanyMember& reminded = written.invited_company_members(4);
  EXPECT_EQ(reminded.id(), forgotten.id());
  EXPECT_TRUE(reminded.send_reminder());
  // 13 is the field number of send_reminder.
  EXPECT_EQ(Dirty(reminded), std::vector<int>{13});
}

TEST_F(CompanyHandlersTest, UpdateCompanyMembersWithoutWork) {
  ph::UpdateCompanyMembers::Request request;
  request.set_company_id(kCompany);
  // An empty request for a known company has nothing to write and still succeeds.
  EXPECT_TRUE(Call(ph::UPDATE_COMPANY_MEMBERS, request, nullptr));

  // An unknown company, or an id of another type, is refused before any
  // member is touched.
  const CompanyMember ann = SeedMember(1, ServerId('E', 1));
  MetricEvents events(handlers()->metrics());
  // The first id is of the right type but not stored; the second is stored but names a member.
  // Both have to be refused at the company lookup.
  for (const std::string& id : {ServerId('c', 9), ann.id()}) {
    SCOPED_TRACE(id);
    request.set_company_id(id);
    // The request is reused, so the second turn names the same member twice; it makes no
    // difference, because the call must fail before the list is read.
    request.add_member_ids_to_remove(ann.id());
    EXPECT_FALSE(Call(ph::UPDATE_COMPANY_MEMBERS, request, nullptr));
  }
  EXPECT_EQ(changes_.payload().company_members_size(), 0);
  // Metrics are recorded as members are read, so their absence shows that the refusal came before
  // any member was handled.
  EXPECT_TRUE(events.Named("disable_company_member").empty());
}

TEST_F(CompanyHandlersTest, UpdateCompany) {
  // Renders each image as size and tag, such as "200x50:n", so a single comparison covers order,
  // size and which image survived.
  auto widths = [](const Company& company) {
    std::vector<std::string> out;
    for (const auto& image : company.logo().images()) {
      out.push_back(std::to_string(image.width()) + "x" +
                    std::to_string(image.height()) + ":" + image.url());
    }
    return out;
  };
  auto with_logo = [](Company* company) {
    *company->mutable_logo()->add_images() = LogoImage(100, 100, "a");
    *company->mutable_logo()->add_images() = LogoImage(300, 300, "b");
    Company::FlinqTeam* team = company->add_flinq_teams();
    team->set_team_id("T1");
    // Set to true so that a reset to the default, false, can be told from settings that were left
    // alone.
    team->mutable_settings()->set_auto_join(true);
  };
  struct Case {
    const char* name;
    std::function<void(ph::UpdateCompany::Request*)> request;
    // Expected field numbers in the order in which the handler marks them.
    std::vector<int> dirty;
    std::function<void(const Company&)> check;
  };
  const Case kCases[] = {
      {"nothing given still writes", [](auto*) {}, {},
       [&](const Company& c) { EXPECT_EQ(widths(c).size(), 2u); }},
      {"an image goes in width order",
       [](auto* r) { *r->mutable_logo_image() = LogoImage(200, 50, "n"); },
       {25},
       [&](const Company& c) {
         // The width 200 falls between 100 and 300. The height of 50 is smaller than both, which
         // shows that height does not affect the order.
         EXPECT_EQ(widths(c), (std::vector<std::string>{"100x100:a", "200x50:n",
                                                        "300x300:b"}));
       }},
      {"an image of the same size is replaced in place",
       [](auto* r) { *r->mutable_logo_image() = LogoImage(300, 300, "n"); },
       {25},
       [&](const Company& c) {
         // Still two images: the new 300x300 takes the place of the old one, as the tag n shows.
         EXPECT_EQ(widths(c),
                   (std::vector<std::string>{"100x100:a", "300x300:n"}));
       }},
      {"the widest image goes last",
       [](auto* r) { *r->mutable_logo_image() = LogoImage(900, 10, "n"); },
       {25},
       [&](const Company& c) { EXPECT_EQ(widths(c).back(), "900x10:n"); }},
      {"a whole logo wins over an image",
       [](auto* r) {
         *r->mutable_logo()->add_images() = LogoImage(10, 10, "w");
         *r->mutable_logo_image() = LogoImage(200, 50, "n");
       },
       {25},
       [&](const Company& c) {
         // The seeded images are gone as well, so a given logo replaces the stored one and is not
         // merged into it.
         EXPECT_EQ(widths(c), std::vector<std::string>{"10x10:w"});
       }},
      {"name and subdomain",
       [](auto* r) {
         r->set_name("Acme 2");
         r->set_subdomain("acme");
       },
       {6, 24},
       [](const Company& c) {
         EXPECT_EQ(c.name(), "Acme 2");
         EXPECT_EQ(c.subdomain(), "acme");
       }},
      {"a linked team takes the request's settings, or the defaults",
       [](auto* r) { r->mutable_flinq_team()->set_team_id("T1"); },
       {38},
       [](const Company& c) {
         // The request named the team without settings. They are present but at their defaults, so
         // the seeded auto_join of true is lost.
         EXPECT_TRUE(c.flinq_teams(0).has_settings());
         EXPECT_FALSE(c.flinq_teams(0).settings().auto_join());
       }},
      {"an unmatched team changes nothing",
       [](auto* r) {
         r->mutable_flinq_team()->set_team_id("T9");
         r->mutable_flinq_team()->mutable_settings()->set_auto_join(false);
       },
       {},
       [](const Company& c) {
         // The request asked for false on a team that is not linked, so the linked team T1 must
         // keep its true.
         EXPECT_TRUE(c.flinq_teams(0).settings().auto_join());
       }},
      {"live-app preferences merge into the company's lists",
       [](auto* r) {
         proto::elements::ElementPreferences* update =
             r->mutable_element_preferences();
         update->set_element_config_id("app");
         auto* pref = update->add_prefs();
         pref->set_key("k");
         pref->set_value("v");
       },
       {60},
       [](const Company& c) {
         ASSERT_EQ(c.element_preferences_size(), 1);
         EXPECT_EQ(c.element_preferences(0).prefs(0).value(), "v");
         // The changed key is listed in the company's dirty preferences, in addition to the mark
         // on field 60.
         ASSERT_EQ(c.dirty_element_preferences_size(), 1);
         EXPECT_EQ(c.dirty_element_preferences(0).keys(0), "k");
       }},
  };
  // Ids start at 11, which keeps them clear of kCompany, number 1.
  int n = 10;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Company company = SeedCompany(++n, with_logo);
    // changes_ collects the companies of all rows, so each row checks the difference. It must be
    // exactly one, also for the row that changes nothing.
    const int written_before = changes_.payload().companies_size();
    ph::UpdateCompany::Request request;
    request.set_company_id(company.id());
    request.set_domain_setting(proto::teams::CompanyDomainEnum::OPEN);  // not read
    // Applied last, so a row can override what was set above.
    c.request(&request);
    ASSERT_TRUE(Call(ph::UPDATE_COMPANY, request, nullptr));
    EXPECT_EQ(changes_.payload().companies_size() - written_before, 1);
    Company stored;
    ASSERT_TRUE(Load(company.id(), &stored));
    EXPECT_EQ(Dirty(stored), c.dirty);
    c.check(stored);
  }

  ph::UpdateCompany::Request unknown;
  unknown.set_company_id(ServerId('c', 99));
  // A change is given, so the refusal must come from the unknown company and not from a lack of
  // work.
  unknown.set_name("x");
  EXPECT_FALSE(Call(ph::UPDATE_COMPANY, unknown, nullptr));
}

TEST_F(CompanyHandlersTest, EditProfile) {
  const std::string kUpdated = ServerId('O', 1);
  struct Case {
    const char* name;
    bool has_name;
    bool has_job_title;
    // Makes the server fail with status 500, in which case the error columns have no effect.
    bool call_fails;
    bool error;
    const char* error_message;  // null: the error carries none
    bool result;
    std::string response_message;
    // Whether the folder in the answer is expected in the store afterwards.
    bool merged;
  };
  const Case kCases[] = {
      {.name = "both fields",
       .has_name = true,
       .has_job_title = true,
       .call_fails = false,
       .error = false,
       .error_message = nullptr,
       .result = true,
       .response_message = "",
       .merged = true},
      {.name = "no field still calls, without edit_profile",
       .has_name = false,
       .has_job_title = false,
       .call_fails = false,
       .error = false,
       .error_message = nullptr,
       .result = true,
       .response_message = "",
       .merged = true},
      {.name = "failed call",
       .has_name = true,
       .has_job_title = false,
       .call_fails = true,
       .error = false,
       .error_message = nullptr,
       .result = false,
       .response_message = "",
       .merged = false},
      {.name = "error with a message is reported",
       .has_name = false,
       .has_job_title = true,
       .call_fails = false,
       .error = true,
       .error_message = "taken",
       .result = true,
       .response_message = "taken",
       .merged = false},
      {.name = "error without a message fails",
       .has_name = true,
       .has_job_title = false,
       .call_fails = false,
       .error = true,
       .error_message = nullptr,
       .result = false,
       .response_message = "",
       .merged = false},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    api_.Reset();
    // A fresh folder per row, so a folder merged by an earlier row cannot make a later check pass
    // or fail.
    const std::string folder_id = ServerId('O', ++n);
    proto::api::AccountResponse answer;
    *answer.mutable_updates()->mutable_payloads()->add_folders() =
        MakeFolder(folder_id, "f");
    // The folder update stays in the answer beside the error, so the row can show that updates are
    // not merged when an error is present.
    if (c.error) {
      proto::api::Error* error = answer.mutable_error();
      if (c.error_message != nullptr) error->set_message(c.error_message);
    }
    if (c.call_fails) {
      api_.Fail("account", 500);
    } else {
      api_.Answer("account", answer);
    }
    ph::EditProfile::Request request;
    if (c.has_name) request.set_name("Ann");
    if (c.has_job_title) request.set_job_title("");
    ph::EditProfile::Response response;
    EXPECT_EQ(Call(ph::EDIT_PROFILE, request, &response), c.result);
    EXPECT_EQ(response.error_message(), c.response_message);
    Folder merged;
    // Load tells whether the folder is in the store, which happens only through the merge of the
    // answer.
    EXPECT_EQ(Load(folder_id, &merged), c.merged);

    const auto sent = api_.Requests<proto::api::AccountRequest>("account");
    // Exactly one request is expected even when the call fails, so a retry would be noticed. The
    // assertion also guards the index below.
    ASSERT_EQ(sent.size(), 1u);
    // The submessage must be absent when neither field was given, not merely empty.
    EXPECT_EQ(sent[0].has_edit_profile(), c.has_name || c.has_job_title);
    EXPECT_EQ(sent[0].edit_profile().has_name(), c.has_name);
    EXPECT_EQ(sent[0].edit_profile().has_job_title(), c.has_job_title);
  }
}

TEST_F(CompanyHandlersTest, GetCompanyMemberFindsTheUsersMembership) {
  // Another user's membership is stored too, so the lookup has to compare users and cannot just
  // take any member of the company.
  SeedMember(1, ServerId('E', 1));
  const CompanyMember bo = SeedMember(2, ServerId('E', 2));
  CompanyMember found;
  ASSERT_TRUE(handlers()->GetCompanyMember(kCompany, ServerId('E', 2), &found));
  EXPECT_EQ(found.id(), bo.id());
  EXPECT_FALSE(
      handlers()->GetCompanyMember(kCompany, ServerId('E', 7), &found));
  // found still held the match from the first lookup, and the failed search must clear it, so no
  // stale membership is left for the caller.
  EXPECT_EQ(found.ByteSizeLong(), 0u);
  // The user has a membership, but in another company, so the search must stay within the company
  // asked for.
  EXPECT_FALSE(
      handlers()->GetCompanyMember(ServerId('c', 5), ServerId('E', 2), &found));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
