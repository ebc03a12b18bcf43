#include "syncer/core/store/local_indexes.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "id.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/storage.h"
#include "syncer/db/testing/test_db.h"
#include "users_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using proto::users::AddressBookContact;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

constexpr char kMe[] = "abcAEme0000";
constexpr char kCompany[] = "abcAccompny";
constexpr char kOtherCompany[] = "abcAcother0";

using Ids = std::vector<std::string>;

AddressBookContact MakeContact(const std::string& name, const Ids& emails,
                               const Ids& phones = {}, double affinity = 0) {
  AddressBookContact contact;
  contact.set_name(name);
  for (const std::string& email : emails) contact.add_emails(email);
  for (const std::string& phone : phones) contact.add_phone_numbers(phone);
  contact.set_affinity(affinity);
  return contact;
}

LocalIndexes::SharedIdList List(const Ids& ids) {
  return std::make_shared<const Ids>(ids);
}

// The list names reported to the change set.
Ids Reported(const Changes& changes) {
  Ids names;
  for (const auto& [name, changed] : changes.index_changed()) {
    names.push_back(name);
  }
  return names;
}

class LocalIndexesTest : public testing::MemDBTest {
 protected:
  void SetUp() override { Reset(); }

  // A fresh database and fresh indexes, for each case of a table.
  void Reset() {
    storage_.reset();
    indexes_.reset();
    MemDBTest::SetUp();
    indexes_ =
        std::make_unique<LocalIndexes>(kMe, proto::rollouts::RolloutState());
    storage_ =
        std::make_unique<Storage>(db(), nullptr, indexes_.get(), nullptr);
  }

  template <typename M>
  void Put(proto::id::Type type, const M& object) {
    test_db_->Put(ObjectKey(type, object.id()), object.SerializeAsString());
  }

  // The own user, in the company `company_id` when not empty.
  void PutMe(const std::string& company_id) {
    User me;
    me.set_id(kMe);
    if (!company_id.empty()) {
      me.set_company_id(company_id);
      me.mutable_company_data()->set_id(company_id);
    }
    Put(proto::id::USER, me);
  }

  void PutCompany(const std::string& id, const std::string& domain,
                  const Ids& additional_domains) {
    Company company;
    company.set_id(id);
    if (!domain.empty()) company.set_domain(domain);
    for (const std::string& d : additional_domains) {
      company.add_additional_domains(d);
    }
    Put(proto::id::COMPANY, company);
  }

  Ids Load(const std::string& name) {
    Ids ids;
    EXPECT_TRUE(indexes_->LoadIndex(name, &ids)) << name;
    return ids;
  }

  void SaveDevice(const std::vector<AddressBookContact>& contacts,
                  Changes* changes = nullptr) {
    std::vector<LocalIndexes::SharedContact> shared;
    for (const AddressBookContact& c : contacts) {
      shared.push_back(std::make_shared<const AddressBookContact>(c));
    }
    indexes_->SaveDeviceContacts(shared, storage_.get(), changes);
  }

  void SaveImports(const std::vector<ServiceImport>& imports,
                   Changes* changes = nullptr) {
    std::vector<LocalIndexes::SharedServiceImport> shared;
    for (const ServiceImport& i : imports) {
      shared.push_back(std::make_shared<const ServiceImport>(i));
    }
    indexes_->SaveServiceImports(shared, storage_.get(), changes);
  }

  std::unique_ptr<LocalIndexes> indexes_;
  std::unique_ptr<Storage> storage_;
};

// --- Named lists -------------------------------------------------------------

TEST_F(LocalIndexesTest, SaveIndexReportsOnlyChanges) {
  struct Case {
    const char* label;
    std::optional<Ids> held;
    Ids saved;
    bool reported;
  };
  const Case cases[] = {
      {"new list", std::nullopt, {"a", "b"}, true},
      {"same ids", Ids{"a", "b"}, {"a", "b"}, false},
      {"same empty list", Ids{}, {}, false},
      {"new order", Ids{"a", "b"}, {"b", "a"}, true},
      {"one more", Ids{"a"}, {"a", "b"}, true},
      {"emptied", Ids{"a"}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LocalIndexes indexes(kMe, proto::rollouts::RolloutState());
    if (c.held) indexes.SaveIndex("Contact/recent", List(*c.held), nullptr);
    Changes changes(Changes::Source::SYNC);
    indexes.SaveIndex("Contact/recent", List(c.saved), &changes);
    EXPECT_EQ(Reported(changes), c.reported ? Ids{"Contact/recent"} : Ids{});
    Ids loaded = {"stale"};
    ASSERT_TRUE(indexes.LoadIndex("Contact/recent", &loaded));
    EXPECT_EQ(loaded, c.saved);
  }
}

TEST_F(LocalIndexesTest, MissingListsLeaveTheOutputAlone) {
  Ids ids = {"kept"};
  EXPECT_FALSE(indexes_->LoadIndex("Contact/recent", &ids));
  EXPECT_THAT(ids, ElementsAre("kept"));

  // Sort values are served for the unread notifications only.
  indexes_->SaveIndex("Contact/recent", List({"a"}), nullptr);
  std::vector<std::pair<std::string, std::string>> entries = {{"kept", "x"}};
  EXPECT_FALSE(indexes_->LoadIndexWithSortValues("Contact/recent", &entries));
  EXPECT_FALSE(indexes_->LoadIndexWithSortValues("Signal/unread", &entries));
  EXPECT_THAT(entries, ElementsAre(Pair("kept", "x")));
}

// --- Address book ------------------------------------------------------------

TEST_F(LocalIndexesTest, AddressBookMerges) {
  struct Case {
    const char* label;
    std::vector<ServiceImport> imports;
    std::vector<AddressBookContact> device;
    Ids affinity;
    // Keys and the merged contact each must find.
    std::vector<std::pair<std::string, AddressBookContact>> found;
    Ids not_found;
  };
  ServiceImport known;
  known.set_id("abcAttimport");
  known.add_existing_contact_emails("known@x.example");
  *known.add_contacts() = MakeContact("Imported", {"imp@x.example"}, {}, 2);

  ServiceImport shared_email;
  shared_email.set_id("abcAtimport2");
  *shared_email.add_contacts() = MakeContact("Al", {"al@x.example"}, {}, 5);

  const Case cases[] = {
      {"an address the user already has drops the contact",
       {known},
       {MakeContact("Known", {"known@x.example"}),
        MakeContact("Partly known", {"new@x.example", "known@x.example"})},
       {"imp@x.example"},
       {},
       {"known@x.example", "new@x.example"}},
      {"a shared phone number merges contacts without e-mail",
       {},
       {MakeContact("Bo", {}, {"+1 555"}),
        MakeContact("Bo Berg", {}, {"+1 556", "+1 555"})},
       {"+1 555"},
       {{"+1 556", MakeContact("Bo Berg", {}, {"+1 555", "+1 556"})}},
       {}},
      {"an e-mail address merges an import with a device contact",
       {shared_email},
       {MakeContact("Alma Lind", {"alma@y.example", "al@x.example"}, {"+2"},
                    1)},
       {"al@x.example"},
       {{"alma@y.example",
         MakeContact("Alma Lind", {"al@x.example", "alma@y.example"}, {"+2"},
                     5)},
        {"+2", MakeContact("Alma Lind", {"al@x.example", "alma@y.example"},
                           {"+2"}, 5)}},
       {}},
      {"contacts without a name or any address are dropped",
       {},
       {MakeContact("", {"anon@x.example"}), MakeContact("Nobody", {})},
       {},
       {},
       {"anon@x.example"}},
      {"higher affinity first, then names in byte order",
       {},
       {MakeContact("b", {"b@x.example"}, {}, 1),
        MakeContact("a", {"a@x.example"}, {}, 1),
        MakeContact("C", {}, {"+3"}, 1),
        MakeContact("z", {"z@x.example"}, {}, 9)},
       {"z@x.example", "+3", "a@x.example", "b@x.example"},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Reset();
    SaveImports(c.imports);
    SaveDevice(c.device);
    EXPECT_EQ(Load(LocalIndexes::kAddressBookAffinity), c.affinity);
    for (const auto& [key, expected] : c.found) {
      AddressBookContact merged;
      ASSERT_TRUE(indexes_->GetAddressBookContact(key, &merged)) << key;
      EXPECT_EQ(merged.name(), expected.name()) << key;
      EXPECT_THAT(merged.emails(), ElementsAreArray(expected.emails())) << key;
      EXPECT_THAT(merged.phone_numbers(),
                  ElementsAreArray(expected.phone_numbers()))
          << key;
      EXPECT_EQ(merged.affinity(), expected.affinity()) << key;
    }
    for (const std::string& key : c.not_found) {
      AddressBookContact merged;
      EXPECT_FALSE(indexes_->GetAddressBookContact(key, &merged)) << key;
    }
  }
}

TEST_F(LocalIndexesTest, AddressBookSiteListFollowsCompanyDomains) {
  const std::vector<AddressBookContact> device = {
      MakeContact("In", {"in@drux.example"}, {}, 4),
      MakeContact("Out", {"out@else.example"}, {}, 3),
      MakeContact("Sub", {"sub@corp.example.net"}, {}, 2),
      MakeContact("Phone", {}, {"+4"}, 1),
  };
  const Ids all = {"in@drux.example", "out@else.example",
                   "sub@corp.example.net", "+4"};
  struct Case {
    const char* label;
    bool store_company;
    std::string company_id;
    std::string domain;
    Ids additional;
    Ids site;
  };
  const Case cases[] = {
      {"domains match anywhere in the address",
       true,
       kCompany,
       "drux.example",
       {"corp.example"},
       {"in@drux.example", "sub@corp.example.net"}},
      {"a company without domains lists everyone", true, kCompany, "", {}, all},
      {"a user without a company lists everyone",
       true,
       "",
       "drux.example",
       {},
       all},
      {"a company not stored lists everyone",
       false,
       kCompany,
       "drux.example",
       {},
       all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Reset();
    PutMe(c.company_id);
    if (c.store_company) PutCompany(kCompany, c.domain, c.additional);
    Changes changes(Changes::Source::CLIENT);
    SaveDevice(device, &changes);
    EXPECT_EQ(Load(LocalIndexes::kAddressBookAffinity), all);
    EXPECT_EQ(Load(LocalIndexes::kAddressBookSite), c.site);
    EXPECT_THAT(Reported(changes),
                UnorderedElementsAre("AddressBookContact/affinity",
                                     "AddressBookContact/site"));
  }
}

TEST_F(LocalIndexesTest, AddressBookFeedsTheSearchIndexUnderEveryKey) {
  SaveDevice({MakeContact("Dana Holm", {"dana@x.example"}, {"+5"}, 1)});
  AddressBookContact merged;
  ASSERT_TRUE(indexes_->GetAddressBookContact("+5", &merged));
  EXPECT_EQ(merged.id(), "dana@x.example");
  std::string name;
  ASSERT_TRUE(indexes_->autocomplete()->GetNameForId("dana@x.example", &name));
  EXPECT_EQ(name, "Dana Holm");

  // Handing the contacts in again replaces them.
  SaveDevice({});
  EXPECT_FALSE(indexes_->GetAddressBookContact("+5", &merged));
  EXPECT_THAT(Load(LocalIndexes::kAddressBookAffinity), IsEmpty());
}

// --- Company contacts --------------------------------------------------------

class SiteContactsTest : public LocalIndexesTest {
 protected:
  void PutContact(const std::string& id, const std::string& user_id,
                  double affinity, bool deleted = false, bool disabled = false,
                  bool robot = false) {
    Contact contact;
    contact.set_id(id);
    contact.set_user_id(user_id);
    contact.set_affinity(affinity);
    contact.set_deleted(deleted);
    contact.set_disabled(disabled);
    contact.set_robot(robot);
    Put(proto::id::CONTACT, contact);
  }

  void AddMember(const std::string& user_id, const std::string& company_id) {
    CompanyMember member;
    member.set_id("abcAdm" + user_id.substr(5, 5));
    member.set_user_id(user_id);
    member.set_company_id(company_id);
    indexes_->UpdateCompanyMembership(member);
  }

  // Contacts of users u1-u6; u1, u2, u4-u6 are in the company.
  void PutContacts() {
    PutContact("abcAJcont001", "abcAEuser01", 0.5);
    PutContact("abcAJcont002", "abcAEuser02", 3);
    PutContact("abcAJcont003", "abcAEuser03", 2);  // outside, but known
    PutContact("abcAJcont004", "abcAEuser04", 9, /*deleted=*/true);
    PutContact("abcAJcont005", "abcAEuser05", 9, false, /*disabled=*/true);
    PutContact("abcAJcont006", "abcAEuser06", 9, false, false, /*robot=*/true);
    PutContact("abcAJcont007", "abcAEuser07", 0);  // outside, unknown
    for (const char* user : {"abcAEuser01", "abcAEuser02", "abcAEuser04",
                             "abcAEuser05", "abcAEuser06"}) {
      AddMember(user, kCompany);
    }
    AddMember("abcAEuser07", kOtherCompany);
  }
};

TEST_F(SiteContactsTest, ListsCompanyAndSharingContactsByAffinity) {
  PutMe(kCompany);
  PutContacts();
  Changes changes(Changes::Source::SYNC);
  indexes_->RebuildSiteContacts(storage_.get(), &changes);
  EXPECT_THAT(Load("Contact/site"),
              ElementsAre("abcAJcont002", "abcAJcont001"));
  EXPECT_THAT(Load("Contact/sharing"),
              ElementsAre("abcAJcont002", "abcAJcont003", "abcAJcont001"));
  EXPECT_THAT(Reported(changes),
              ElementsAre("Contact/sharing", "Contact/site"));

  // Nothing changed, nothing reported; a member who leaves drops out.
  Changes again(Changes::Source::SYNC);
  indexes_->RebuildSiteContacts(storage_.get(), &again);
  EXPECT_THAT(Reported(again), IsEmpty());
  CompanyMember left;
  left.set_user_id("abcAEuser02");
  left.set_company_id(kCompany);
  left.set_level(proto::teams::CompanyMemberEnum::REMOVED);
  indexes_->UpdateCompanyMembership(left);
  indexes_->RebuildSiteContacts(storage_.get(), &again);
  EXPECT_THAT(Load("Contact/site"), ElementsAre("abcAJcont001"));
  EXPECT_THAT(Load("Contact/sharing"),
              ElementsAre("abcAJcont002", "abcAJcont003", "abcAJcont001"));
  EXPECT_THAT(Reported(again), ElementsAre("Contact/site"));
}

TEST_F(SiteContactsTest, NothingWithoutACompany) {
  PutMe("");
  PutContacts();
  indexes_->RebuildSiteContacts(storage_.get(), nullptr);
  Ids ids;
  EXPECT_FALSE(indexes_->LoadIndex("Contact/site", &ids));
  EXPECT_FALSE(indexes_->LoadIndex("Contact/sharing", &ids));
}

TEST_F(SiteContactsTest, AFailedScanKeepsTheListsHeld) {
  PutMe(kCompany);
  PutContacts();
  indexes_->RebuildSiteContacts(storage_.get(), nullptr);
  const Ids site = Load("Contact/site");
  const Ids sharing = Load("Contact/sharing");

  // Enough new company contacts to fill several table blocks, so that a scan
  // can break off after reading some of them.
  std::vector<std::string> added;
  for (int i = 0; i < 300; ++i) {
    char id[16];
    snprintf(id, sizeof(id), "abcAJnew%03d", i);
    Contact contact;
    contact.set_id(id);
    contact.set_user_id("abcAEuser01");
    contact.set_affinity(1);
    contact.set_thread_id(std::string(40, 'a' + i % 26));
    Put(proto::id::CONTACT, contact);
    added.push_back(id);
  }

  // The file reads of a whole rebuild, counted on a fresh cache.
  auto reopen = [&] {
    storage_.reset();
    test_db_->FlushToTables();
    storage_ =
        std::make_unique<Storage>(db(), nullptr, indexes_.get(), nullptr);
  };
  reopen();
  LocalIndexes probe(kMe, proto::rollouts::RolloutState());
  Storage probe_storage(db(), nullptr, &probe, nullptr);
  const int64_t before = env()->file_reads();
  probe.RebuildSiteContacts(&probe_storage, nullptr);
  const int64_t reads = env()->file_reads() - before;
  ASSERT_GT(reads, 2);

  reopen();
  env()->FailReadsAfter(reads - 1);
  testing::ScopedLogCapture log;
  Changes changes(Changes::Source::SYNC);
  indexes_->RebuildSiteContacts(storage_.get(), &changes);
  env()->ClearReadFault();
  EXPECT_EQ(Load("Contact/site"), site);
  EXPECT_EQ(Load("Contact/sharing"), sharing);
  EXPECT_THAT(Reported(changes), IsEmpty());
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Site contacts not rebuilt"));

  indexes_->RebuildSiteContacts(storage_.get(), &changes);
  EXPECT_EQ(Load("Contact/site").size(), site.size() + added.size());
  EXPECT_THAT(Reported(changes),
              ElementsAre("Contact/sharing", "Contact/site"));
}

TEST(CompanyMembershipTest, RemovedOrDeletedMembersLeave) {
  struct Case {
    const char* label;
    bool deleted;
    int level;
    bool member;
  };
  const Case cases[] = {
      {"member", false, proto::teams::CompanyMemberEnum::MEMBER, true},
      {"administrator", false, proto::teams::CompanyMemberEnum::ADMINISTRATOR,
       true},
      {"removed", false, proto::teams::CompanyMemberEnum::REMOVED, false},
      {"deleted", true, proto::teams::CompanyMemberEnum::MEMBER, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LocalIndexes indexes(kMe, proto::rollouts::RolloutState());
    CompanyMember company_member;
    company_member.set_id("abcAdmember1");
    company_member.set_user_id("abcAEuser01");
    company_member.set_company_id(kCompany);
    WorkgroupMember workgroup_member;
    workgroup_member.set_id("abcAfmember1");
    workgroup_member.set_user_id("abcAEuser01");
    // Both start as members, then take the case's state.
    indexes.UpdateCompanyMembership(company_member);
    indexes.UpdateWorkgroupMemberIdForUserId(workgroup_member);
    company_member.set_deleted(c.deleted);
    company_member.set_level(
        static_cast<proto::teams::CompanyMemberEnum::Level>(c.level));
    workgroup_member.set_deleted(c.deleted);
    workgroup_member.set_level(
        static_cast<proto::teams::WorkgroupMemberEnum::Level>(c.level));
    indexes.UpdateCompanyMembership(company_member);
    indexes.UpdateWorkgroupMemberIdForUserId(workgroup_member);

    EXPECT_EQ(indexes.IsUserIdInCompany("abcAEuser01", kCompany), c.member);
    EXPECT_FALSE(indexes.IsUserIdInCompany("abcAEuser01", kOtherCompany));
    std::string member_id;
    EXPECT_EQ(indexes.GetWorkgroupMemberIdForUserId("abcAEuser01", &member_id),
              c.member);
    EXPECT_EQ(member_id, c.member ? "abcAfmember1" : "");
  }
}

// --- Notifications -----------------------------------------------------------

Signal MakeSignal(const std::string& id, int64_t unseen_usec,
                  int64_t badge_usec = 0, bool deleted = false) {
  Signal signal;
  signal.set_id(id);
  signal.set_unseen_usec(unseen_usec);
  signal.set_badge_usec(badge_usec);
  signal.set_deleted(deleted);
  return signal;
}

Payload Signals(const std::vector<Signal>& signals) {
  Payload payload;
  for (const Signal& s : signals) *payload.add_signals() = s;
  return payload;
}

TEST(UnseenSignalsTest, CountsFollowSeenTimeAndBadges) {
  struct Step {
    std::vector<Signal> signals;
    int64_t seen_usec;
  };
  struct Case {
    const char* label;
    std::vector<Step> steps;
    int64_t num_unseen;
    int64_t seen_usec;
  };
  const Case cases[] = {
      {"unseen after the seen time",
       {{{MakeSignal("s1", 200), MakeSignal("s2", 50)}, 100}},
       1,
       100},
      {"badge seen: unseen but not counted",
       {{{MakeSignal("s1", 200, 100), MakeSignal("s2", 200, 150)}, 100}},
       1,
       100},
      {"a seen time of -1 or 0 keeps the stored one",
       {{{}, 100}, {{MakeSignal("s1", 90)}, -1}, {{MakeSignal("s2", 90)}, 0}},
       0,
       100},
      {"a later seen time covers earlier signals",
       {{{MakeSignal("s1", 200), MakeSignal("s2", 300, 150)}, 100}, {{}, 250}},
       1,
       250},
      {"deletion removes",
       {{{MakeSignal("s1", 200)}, 100}, {{MakeSignal("s1", 200, 0, true)}, -1}},
       0,
       100},
      {"a signal asking for the badge again counts again",
       {{{MakeSignal("s1", 200, 100)}, 100}, {{MakeSignal("s1", 300)}, -1}},
       1,
       100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LocalIndexes indexes(kMe, proto::rollouts::RolloutState());
    for (const Step& step : c.steps) {
      indexes.SaveUnseenSignals(Signals(step.signals), step.seen_usec);
    }
    EXPECT_EQ(indexes.SignalsNumUnseen(), c.num_unseen);
    EXPECT_EQ(indexes.SeenSignalsUsec(), c.seen_usec);
  }
}

TEST(UnseenSignalsTest, CountMatchesAFreshStartFromTheSameSignals) {
  // The count after a sequence of updates equals the count a restart computes
  // from the signals as finally stored.
  LocalIndexes running(kMe, proto::rollouts::RolloutState());
  running.SaveUnseenSignals(
      Signals({MakeSignal("s1", 200, 100), MakeSignal("s2", 200, 100)}), 150);
  running.SaveUnseenSignals(Signals({MakeSignal("s1", 300)}), -1);
  running.SaveUnseenSignals(Signals({MakeSignal("s2", 400, 120)}), -1);
  EXPECT_EQ(running.MaxUnseenSignalsUsec(), 400);

  LocalIndexes fresh(kMe, proto::rollouts::RolloutState());
  fresh.SaveUnseenSignals(
      Signals({MakeSignal("s1", 300), MakeSignal("s2", 400, 120)}), 150);
  EXPECT_EQ(running.SignalsNumUnseen(), fresh.SignalsNumUnseen());
  EXPECT_EQ(running.SignalsNumUnseen(), 1);
}

Signal MakeUnread(const std::string& id, int64_t unread_usec,
                  int64_t display_usec, bool deleted = false) {
  Signal signal;
  signal.set_id(id);
  signal.set_unread_usec(unread_usec);
  signal.set_display_usec(display_usec);
  signal.set_deleted(deleted);
  return signal;
}

TEST(UnreadSignalsTest, ListIsNewestFirstAndReportsOnlyChanges) {
  LocalIndexes indexes(kMe, proto::rollouts::RolloutState());
  indexes.InitializeSignalUnreadIndex(
      Signals({MakeUnread("s1", 200, 10), MakeUnread("s2", 200, 30),
               MakeUnread("s3", 100, 40), MakeUnread("s4", 200, 50, true),
               MakeUnread("s1", 200, 99)}),
      100);
  EXPECT_EQ(indexes.ReadSignalsUsec(), 100);
  std::vector<std::pair<std::string, std::string>> entries;
  ASSERT_TRUE(indexes.LoadIndexWithSortValues("Signal/unread", &entries));
  EXPECT_THAT(entries,
              ElementsAre(Pair("s2", Index::LexicographicInteger(30, true)),
                          Pair("s1", Index::LexicographicInteger(10, true))));

  struct Step {
    const char* label;
    Signal signal;
    bool reported;
    Ids list;
  };
  const Step steps[] = {
      {"a new unread signal",
       MakeUnread("s5", 200, 20),
       true,
       {"s2", "s5", "s1"}},
      {"a listed signal keeps its place",
       MakeUnread("s5", 300, 90),
       false,
       {"s2", "s5", "s1"}},
      {"a read signal leaves", MakeUnread("s2", 100, 30), true, {"s5", "s1"}},
      {"an unlisted read signal changes nothing",
       MakeUnread("s9", 50, 30),
       false,
       {"s5", "s1"}},
      {"a deleted signal leaves",
       MakeUnread("s1", 200, 10, true),
       true,
       {"s5"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    Changes changes(Changes::Source::SYNC);
    indexes.UpdateSignalUnreadIndex(step.signal, 100, &changes);
    EXPECT_EQ(Reported(changes), step.reported ? Ids{"Signal/unread"} : Ids{});
    Ids ids;
    ASSERT_TRUE(indexes.LoadIndex("Signal/unread", &ids));
    EXPECT_EQ(ids, step.list);
  }

  Changes changes(Changes::Source::SYNC);
  indexes.ClearSignalUnreadIndex(500, &changes);
  EXPECT_THAT(Reported(changes), ElementsAre("Signal/unread"));
  EXPECT_EQ(indexes.ReadSignalsUsec(), 500);
  Ids ids = {"stale"};
  ASSERT_TRUE(indexes.LoadIndex("Signal/unread", &ids));
  EXPECT_THAT(ids, IsEmpty());
  ASSERT_TRUE(indexes.LoadIndexWithSortValues("Signal/unread", &entries));
  EXPECT_THAT(entries, IsEmpty());
}

// --- Unread chats ------------------------------------------------------------

struct ThreadSpec {
  proto::threads::ThreadEnum::Class thread_class =
      proto::threads::ThreadEnum::GROUP_CHAT;
  bool in_inbox = true;
  bool deleted = false;
  bool guest = false;
  std::optional<proto::users::NotificationLevel::Level> level;
  std::optional<bool> show_in_inbox;
  int32_t unread_count = 0;
  std::optional<int64_t> max_visible;
  int64_t thread_seen = 0;
  std::optional<int64_t> member_seen;  // no member record when absent
};

Thread MakeThread(const std::string& id, const ThreadSpec& spec) {
  Thread thread;
  thread.set_id(id);
  thread.set_thread_class(spec.thread_class);
  if (spec.in_inbox) thread.set_inbox_position(1);
  thread.set_deleted(spec.deleted);
  thread.set_is_guest(spec.guest);
  if (spec.level) thread.set_notification_level(*spec.level);
  if (spec.show_in_inbox) {
    thread.mutable_notification_settings()->set_show_in_inbox(
        *spec.show_in_inbox);
  }
  thread.set_unread_count(spec.unread_count);
  if (spec.max_visible) {
    thread.mutable_inbox_record()->set_max_inbox_visible_message_sequence(
        *spec.max_visible);
  }
  thread.set_seen_message_sequence(spec.thread_seen);
  return thread;
}

ThreadMember MakeMember(const ThreadSpec& spec) {
  ThreadMember member;
  if (spec.member_seen) {
    member.set_id("abcAGmember1");
    member.set_seen_message_sequence(*spec.member_seen);
  }
  return member;
}

TEST(UnreadChatsTest, WhichThreadsCount) {
  using proto::threads::ThreadEnum;
  using proto::users::NotificationLevel;
  struct Case {
    const char* label;
    ThreadSpec spec;
    bool unread;
  };
  const Case cases[] = {
      {"unread count", {.unread_count = 2}, true},
      {"read", {}, false},
      {"two-person chat",
       {.thread_class = ThreadEnum::TWO_PERSON_CHAT, .unread_count = 1},
       true},
      {"document thread",
       {.thread_class = ThreadEnum::DOCUMENT, .unread_count = 1},
       false},
      {"channel",
       {.thread_class = ThreadEnum::CHANNEL, .unread_count = 1},
       false},
      {"not in the inbox", {.in_inbox = false, .unread_count = 1}, false},
      {"deleted", {.deleted = true, .unread_count = 1}, false},
      {"guest", {.guest = true, .unread_count = 1}, false},
      {"hidden group chat",
       {.level = NotificationLevel::HIDDEN, .unread_count = 1},
       false},
      {"notify level",
       {.level = NotificationLevel::NOTIFY, .unread_count = 1},
       true},
      {"settings hide it", {.show_in_inbox = false, .unread_count = 1}, false},
      {"settings show it", {.show_in_inbox = true, .unread_count = 1}, true},
      {"visible sequence beyond the thread's seen",
       {.max_visible = 7, .thread_seen = 6},
       true},
      {"visible sequence overrides the unread count",
       {.unread_count = 3, .max_visible = 7, .thread_seen = 7},
       false},
      {"the member has seen it",
       {.max_visible = 7, .thread_seen = 2, .member_seen = 7},
       false},
      {"the member's older seen sequence does not lower the thread's",
       {.max_visible = 7, .thread_seen = 7, .member_seen = 1},
       false},
      {"the member is behind too",
       {.max_visible = 7, .thread_seen = 2, .member_seen = 6},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LocalIndexes indexes(kMe, proto::rollouts::RolloutState());
    indexes.UpdateUnreadMessageThreads(MakeThread("abcAAthread1", c.spec),
                                       MakeMember(c.spec));
    EXPECT_EQ(indexes.MessageThreadsNumUnread(), c.unread ? 1 : 0);
    const bool two_person = c.spec.thread_class == ThreadEnum::TWO_PERSON_CHAT;
    EXPECT_EQ(indexes.TwoPersonMessageThreadsNumUnread(),
              c.unread && two_person ? 1 : 0);
  }
}

TEST(UnreadChatsTest, CountsFollowThreadAndMemberUpdates) {
  using proto::threads::ThreadEnum;
  LocalIndexes indexes(kMe, proto::rollouts::RolloutState());
  const ThreadSpec chat = {.thread_class = ThreadEnum::TWO_PERSON_CHAT,
                           .max_visible = 5,
                           .thread_seen = 1};
  const ThreadSpec group = {.unread_count = 4};
  indexes.UpdateUnreadMessageThreads(MakeThread("abcAAthread1", chat),
                                     ThreadMember());
  indexes.UpdateUnreadMessageThreads(MakeThread("abcAAthread2", group),
                                     ThreadMember());
  // Writing the same thread again counts it once.
  indexes.UpdateUnreadMessageThreads(MakeThread("abcAAthread2", group),
                                     ThreadMember());
  EXPECT_EQ(indexes.MessageThreadsNumUnread(), 2);
  EXPECT_EQ(indexes.TwoPersonMessageThreadsNumUnread(), 1);

  // The own member record catches up with the chat.
  ThreadSpec seen = chat;
  seen.member_seen = 5;
  indexes.UpdateUnreadMessageThreads(MakeThread("abcAAthread1", seen),
                                     MakeMember(seen));
  EXPECT_EQ(indexes.MessageThreadsNumUnread(), 1);
  EXPECT_EQ(indexes.TwoPersonMessageThreadsNumUnread(), 0);

  // A two-person chat that becomes a group chat leaves the two-person count.
  ThreadSpec grown = chat;
  grown.thread_class = ThreadEnum::GROUP_CHAT;
  indexes.UpdateUnreadMessageThreads(MakeThread("abcAAthread1", chat),
                                     ThreadMember());
  indexes.UpdateUnreadMessageThreads(MakeThread("abcAAthread1", grown),
                                     ThreadMember());
  EXPECT_EQ(indexes.MessageThreadsNumUnread(), 2);
  EXPECT_EQ(indexes.TwoPersonMessageThreadsNumUnread(), 0);

  ThreadSpec gone = group;
  gone.deleted = true;
  indexes.UpdateUnreadMessageThreads(MakeThread("abcAAthread2", gone),
                                     ThreadMember());
  EXPECT_EQ(indexes.MessageThreadsNumUnread(), 1);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
