#include <string>
#include <vector>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/type.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
using proto::users::AddressBookContact;

// The email doubles as the id under which the tests look the contact up, so contacts in one list
// need different emails. The affinity decides the place in the stored lists, highest first.
AddressBookContact MakeAddressBookContact(const std::string& name,
                                          const std::string& email,
                                          double affinity) {
  AddressBookContact contact;
  contact.set_name(name);
  contact.add_emails(email);
  contact.set_affinity(affinity);
  return contact;
}

// Contacts made here differ in their id alone; the user id is the same for all of them.
Contact MakeContact(const std::string& id) {
  Contact contact;
  contact.set_id(id);
  contact.set_sequence(1);
  contact.set_user_id("abcAE000042");
  return contact;
}

// A sync answer carrying one contact, to see whether a handler merged it.
proto::api::SyncerResponse UpdatesWithContact(const std::string& id) {
  proto::api::SyncerResponse updates;
  Type::AddCopyToPayload(updates.mutable_payloads(), MakeContact(id));
  return updates;
}

class ContactHandlersTest : public testing::HandlersFixture {
 protected:
  // Changes pile up over the calls of a test. A fresh object drops what earlier calls recorded, so
  // that counts made afterwards belong to the next call only.
  void ResetChanges() { changes_ = Changes(Changes::Source::CLIENT, &clock_); }

  // The ids come back in their stored order, which lets a test compare ranking as well as
  // membership.
  std::vector<std::string> StoredList(const std::string& name) {
    std::vector<std::string> ids;
    database_->LoadIndex(name, &ids);
    return ids;
  }

  // There is no response to pass, since the handler leaves its response untouched.
  bool SaveDeviceContacts(const std::vector<AddressBookContact>& contacts) {
    ph::SaveDeviceContacts::Request request;
    for (const AddressBookContact& contact : contacts) {
      *request.add_contacts() = contact;
    }
    return Call(ph::SAVE_DEVICE_CONTACTS, request, nullptr);
  }
};

// The contacts go in with affinities 1, 9 and 5 and must be listed as 9, 5, 1, so a list kept in
// input order, or in its reverse, would fail.
TEST_F(ContactHandlersTest, SaveDeviceContactsRebuildsTheAddressBook) {
  ASSERT_TRUE(SaveDeviceContacts({
      MakeAddressBookContact("Low", "low@example.com", 1),
      MakeAddressBookContact("High", "high@example.com", 9),
      MakeAddressBookContact("Mid", "mid@example.com", 5),
  }));
  EXPECT_TRUE(log_->Contains(LogLevel::INFO, "Saving 3 device contacts"));
  const std::vector<std::string> by_affinity = {
      "high@example.com", "mid@example.com", "low@example.com"};
  EXPECT_EQ(StoredList(LocalIndexes::kAddressBookAffinity), by_affinity);
  // No company domains: every contact is a site contact.
  EXPECT_EQ(StoredList(LocalIndexes::kAddressBookSite), by_affinity);
  EXPECT_EQ(changes_.index_changed().count(LocalIndexes::kAddressBookAffinity),
            1u);
  EXPECT_EQ(changes_.index_changed().count(LocalIndexes::kAddressBookSite), 1u);

  // An empty list drops every kept contact.
  ResetChanges();
  ASSERT_TRUE(SaveDeviceContacts({}));
  EXPECT_TRUE(log_->Contains(LogLevel::INFO, "Saving 0 device contacts"));
  EXPECT_TRUE(StoredList(LocalIndexes::kAddressBookAffinity).empty());
  EXPECT_TRUE(StoredList(LocalIndexes::kAddressBookSite).empty());
  // The changes were reset before the second save, so this entry comes from the emptying: a list
  // that becomes empty is reported like one that is filled.
  EXPECT_EQ(changes_.index_changed().count(LocalIndexes::kAddressBookAffinity),
            1u);
  // Empty lists alone would not prove that the contact itself is gone, so it is also looked up by
  // its id.
  AddressBookContact gone;
  EXPECT_FALSE(database_->local_indexes()->GetAddressBookContact(
      "high@example.com", &gone));
}

TEST_F(ContactHandlersTest, AddressBookContactGetAnswersKnownIdsInOrder) {
  ASSERT_TRUE(SaveDeviceContacts({
      MakeAddressBookContact("Ann", "ann@example.com", 1),
      MakeAddressBookContact("Bob", "bob@example.com", 2),
  }));
  // Bob is asked for before Ann although Ann was saved first, so the answer cannot simply follow
  // the order of saving. The unknown id between them must leave no gap, and a request with unknown
  // or empty ids alone still succeeds with an empty answer.
  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> names;
  } cases[] = {
      {{}, {}},
      {{"bob@example.com", "nobody@example.com", "ann@example.com"},
       {"Bob", "Ann"}},
      {{"nobody@example.com", ""}, {}},
  };
  for (const Case& c : cases) {
    // The cases hold 0, 3 and 2 ids, so the count is enough to name the one that failed.
    SCOPED_TRACE(c.ids.size());
    ph::AddressBookContactGet::Request request;
    for (const std::string& id : c.ids) request.add_ids(id);
    ph::AddressBookContactGet::Response response;
    ASSERT_TRUE(Call(ph::ADDRESS_BOOK_CONTACT_GET, request, &response));
    std::vector<std::string> names;
    for (const AddressBookContact& contact : response.contacts()) {
      names.push_back(contact.name());
    }
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(ContactHandlersTest, RemoveContactReadsTheContactByType) {
  // The letter goes with the kind of object: J for the contacts of this test and E for the user.
  // ServerId('J', 3) in the table therefore has the right kind but was never seeded.
  const std::string kContact = ServerId('J', 1);
  const std::string kUser = ServerId('E', 2);
  Contact contact = MakeContact(kContact);
  User user = MakeUser(kUser, "Someone");
  Seed({&contact, &user});

  struct Case {
    std::string id;
    bool result;
  } cases[] = {
      {kContact, true},
      // A user id names no contact: the user is left as it was, where an
      // untyped read would have written it back as a deleted contact.
      {kUser, false},
      {ServerId('J', 3), false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Without the reset, the contact written by the first case would still be in the payload, and
    // the later cases, which expect none, would count 1.
    ResetChanges();
    ph::RemoveContact::Request request;
    request.set_contact_id(c.id);
    EXPECT_EQ(Call(ph::REMOVE_CONTACT, request, nullptr), c.result);
    // A refused removal must record nothing at all, neither the contact nor the user whose id was
    // given.
    EXPECT_EQ(changes_.payload().contacts_size(), c.result ? 1 : 0);
    EXPECT_EQ(changes_.payload().users_size(), 0);
  }

  Contact removed;
  ASSERT_TRUE(Load(kContact, &removed));
  EXPECT_TRUE(removed.deleted());
  // The list must hold the deleted field's number, 3, once and nothing else, which shows that the
  // handler marked just the field it changed.
  EXPECT_EQ(std::vector<int>(removed.dirty().begin(), removed.dirty().end()),
            std::vector<int>{3});
  User unchanged;
  ASSERT_TRUE(Load(kUser, &unchanged));
  // Comparing the serialized bytes covers every field at once, including a stray deleted flag or
  // dirty mark.
  EXPECT_EQ(unchanged.SerializeAsString(), user.SerializeAsString());
}

TEST_F(ContactHandlersTest, AddContacts) {
  struct Case {
    const char* name;
    bool with_source;
    // The two failures differ: here the call itself fails with status 500, while with_error is a
    // call that succeeds and brings back an answer with an error in it.
    bool call_fails;
    bool with_error;
    bool result;
  } cases[] = {
      {.name = "without source",
       .with_source = false,
       .call_fails = false,
       .with_error = false,
       .result = true},
      {.name = "with source",
       .with_source = true,
       .call_fails = false,
       .with_error = false,
       .result = true},
      {.name = "error",
       .with_source = false,
       .call_fails = false,
       .with_error = true,
       .result = false},
      {.name = "call fails",
       .with_source = true,
       .call_fails = true,
       .with_error = false,
       .result = false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset forgets requests of earlier cases; the check for exactly one sent request depends
    // on it.
    api_.Reset();
    // The store is not emptied between cases. With a fixed id, the contact merged by the first
    // case would still be found in the failing ones, and their check for no merge would break.
    const std::string merged_id = ServerId('J', ++n);
    proto::api::AddContactsResponse answer;
    *answer.mutable_updates() = UpdatesWithContact(merged_id);
    // The answer keeps its updates next to the error, so a handler that merged before looking at
    // the error would be caught by the load at the end.
    if (c.with_error) answer.mutable_error()->set_message("no");
    if (c.call_fails) {
      api_.Fail("add-contacts", 500);
    } else {
      api_.Answer("add-contacts", answer);
    }

    ph::AddContacts::Request request;
    // An email and a phone number go in together, as the handler passes the entries on as plain
    // strings without sorting them by kind.
    request.add_infos("ann@example.com");
    request.add_infos("+15550100");
    if (c.with_source) request.set_source(proto::users::ContactSource::THREAD);
    EXPECT_EQ(Call(ph::ADD_CONTACTS, request, nullptr), c.result);

    const auto sent =
        api_.Requests<proto::api::AddContactsRequest>("add-contacts");
    // This holds for the failing call too, so it also shows that the handler does not send again
    // after a failure. It is an assertion because sent[0] is read next.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::vector<std::string>(sent[0].infos().begin(),
                                       sent[0].infos().end()),
              (std::vector<std::string>{"ann@example.com", "+15550100"}));
    // Presence is checked apart from the value: a source that was not given must not arrive as a
    // default.
    EXPECT_EQ(sent[0].has_source(), c.with_source);
    if (c.with_source) {
      EXPECT_EQ(sent[0].source(), proto::users::ContactSource::THREAD);
    }
    Contact stored;
    // For this handler, success and merge go together, so one column of the table serves both
    // checks.
    EXPECT_EQ(Load(merged_id, &stored), c.result);
  }
}

// Result and merge need separate columns here: a refusal with a message returns true yet leaves
// the store alone.
TEST_F(ContactHandlersTest, InviteAddressBookContacts) {
  struct Case {
    const char* name;
    bool with_message;
    bool call_fails;
    int error;  // 0 none, 1 without message, 2 with message
    bool result;
    bool merged;
  } cases[] = {
      {.name = "plain",
       .with_message = true,
       .call_fails = false,
       .error = 0,
       .result = true,
       .merged = true},
      {.name = "no message",
       .with_message = false,
       .call_fails = false,
       .error = 0,
       .result = true,
       .merged = true},
      {.name = "error shown to the user",
       .with_message = true,
       .call_fails = false,
       .error = 2,
       .result = true,
       .merged = false},
      {.name = "error without message",
       .with_message = true,
       .call_fails = false,
       .error = 1,
       .result = false,
       .merged = false},
      {.name = "call fails",
       .with_message = true,
       .call_fails = true,
       .error = 0,
       .result = false,
       .merged = false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.Reset();
    const std::string merged_id = ServerId('J', ++n);
    proto::api::InviteResponse answer;
    *answer.mutable_updates() = UpdatesWithContact(merged_id);
    // An error counts as present once it is touched, even with no text. Setting another field
    // gives the error without a message, which the handler must treat as a failure.
    if (c.error > 0) answer.mutable_error()->set_force_logout(false);
    // Only this kind of error has text to show, so the same answer now leads to true instead of
    // false.
    if (c.error == 2) answer.mutable_error()->set_message("Limit reached");
    if (c.call_fails) {
      api_.Fail("invite", 500);
    } else {
      api_.Answer("invite", answer);
    }

    ph::InviteAddressBookContacts::Request request;
    *request.add_contacts() = MakeAddressBookContact("A", "a@example.com", 1);
    *request.add_contacts() = MakeAddressBookContact("B", "b@example.com", 2);
    if (c.with_message) request.set_message("Join me");
    ph::InviteAddressBookContacts::Response response;
    EXPECT_EQ(Call(ph::INVITE_ADDRESS_BOOK_CONTACTS, request, &response),
              c.result);
    // The check runs for failed calls as well, so the message must be missing there and after a
    // plain success.
    EXPECT_EQ(response.has_error_message(), c.error == 2);
    if (c.error == 2) {
      EXPECT_EQ(response.error_message(), "Limit reached");
    }

    const auto sent = api_.Requests<proto::api::InviteRequest>("invite");
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].contacts_size(), 2);
    // Looking at the second contact shows that the whole list was sent in its order, not just the
    // first entry.
    EXPECT_EQ(sent[0].contacts(1).emails(0), "b@example.com");
    EXPECT_EQ(sent[0].has_message(), c.with_message);
    Contact stored;
    EXPECT_EQ(Load(merged_id, &stored), c.merged);
  }
}

TEST_F(ContactHandlersTest, ImportServiceAddressBook) {
  struct Case {
    const char* name;
    // A plain int leaves room for -1, which no service uses in this table; it is cast back to the
    // enum only when the request should carry one.
    int service;  // -1: absent
    bool call_fails;
    bool with_error;
    bool result;
  } cases[] = {
      {.name = "google by default",
       .service = -1,
       .call_fails = false,
       .with_error = false,
       .result = true},
      {.name = "outlook",
       .service = proto::users::ServiceImportEnum::OUTLOOK,
       .call_fails = false,
       .with_error = false,
       .result = true},
      {.name = "error",
       .service = -1,
       .call_fails = false,
       .with_error = true,
       .result = false},
      {.name = "call fails",
       .service = -1,
       .call_fails = true,
       .with_error = false,
       .result = false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api_.Reset();
    const std::string merged_id = ServerId('J', ++n);
    proto::api::ImportAddressBookResponse answer;
    // One suggestion has every field and the next has a name only, to show that the handler copies
    // what is there and adds nothing.
    auto* full = answer.add_contact_suggestions();
    full->set_user_id("abcAE000007");
    full->set_name("Full");
    full->set_info("full@example.com");
    full->add_pictures()->set_url("https://pictures.invalid/1");
    answer.add_contact_suggestions()->set_name("Name only");
    *answer.add_invite_suggestions() =
        MakeAddressBookContact("Invitee", "in@example.com", 3);
    *answer.mutable_updates() = UpdatesWithContact(merged_id);
    if (c.with_error) answer.mutable_error()->set_message("denied");
    if (c.call_fails) {
      api_.Fail("import-service-address-book", 500);
    } else {
      api_.Answer("import-service-address-book", answer);
    }

    ph::ImportServiceAddressBook::Request request;
    if (c.service >= 0) {
      request.set_service(
          static_cast<proto::users::ServiceImportEnum::Service>(c.service));
    }
    request.set_continue_url("https://continue.invalid/");
    ph::ImportServiceAddressBook::Response response;
    // A wrong result ends the whole test, not just this case, since the checks below rely on it.
    ASSERT_EQ(Call(ph::IMPORT_SERVICE_ADDRESS_BOOK, request, &response),
              c.result);

    const auto sent =
        api_.Requests<proto::api::ImportServiceAddressBookRequest>(
            "import-service-address-book");
    ASSERT_EQ(sent.size(), 1u);
    // The service must be present even when the request had none, because the handler fills in the
    // default itself instead of leaving it to the server.
    ASSERT_TRUE(sent[0].has_service());
    EXPECT_EQ(sent[0].service(), c.service >= 0
                                     ? c.service
                                     : proto::users::ServiceImportEnum::GOOGLE);
    Contact stored;
    EXPECT_EQ(Load(merged_id, &stored), c.result);
    // Failed cases stop only after the load above, so they too are checked for not merging. What
    // follows concerns the response, which is filled on success alone.
    if (!c.result) continue;

    EXPECT_FALSE(response.has_redirect_url());
    ASSERT_EQ(response.contact_suggestions_size(), 2);
    const auto& first = response.contact_suggestions(0);
    EXPECT_EQ(first.user_id(), "abcAE000007");
    EXPECT_EQ(first.name(), "Full");
    EXPECT_EQ(first.info(), "full@example.com");
    ASSERT_EQ(first.pictures_size(), 1);
    EXPECT_EQ(first.pictures(0).url(), "https://pictures.invalid/1");
    const auto& second = response.contact_suggestions(1);
    // The fields must be absent, not present and empty, so a reader of the response can tell that
    // the server gave none.
    EXPECT_FALSE(second.has_user_id());
    EXPECT_FALSE(second.has_info());
    EXPECT_EQ(second.name(), "Name only");
    // Invite suggestions are address book contacts and are copied as a whole list, apart from the
    // contact suggestions.
    ASSERT_EQ(response.invite_suggestions_size(), 1);
    EXPECT_EQ(response.invite_suggestions(0).name(), "Invitee");
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
