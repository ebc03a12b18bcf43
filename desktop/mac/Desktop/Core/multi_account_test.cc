/*
 * Checks the account set through what it leaves in the secret store. The helpers build accounts
 * from their dictionary form and read the raw stores back, so both the set in memory and the saved
 * JSON can be compared. Most situations are rows of one table, where a row first fills the stores
 * and then loads, changes and inspects the set, on a platform of its own. The later tests need a
 * finer order of events: a secret store that fails and then answers, an empty one, and the text
 * form of a set. Log output is captured throughout, both for expected errors and for leaked
 * session tokens.
 */
#include "desktop/mac/Desktop/Core/multi_account.h"

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/mac/Desktop/Core/persistent_settings.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using nlohmann::json;
using syncer::LogLevel;

constexpr char kSecret[] = "SECRET";  // in every session token here

// Drops the first letter of the id to make the folder id, so "UAAAAAAAAAA" gives "FAAAAAAAAAA".
// The id must not be empty, since substr(1) throws on an empty string.
json AccountData(const std::string& user_id) {
  return {{"user_id", user_id},
          {"session_id", "SECRET-" + user_id},
          {"desktop_folder_id", "F" + user_id.substr(1)},
          {"websocket_url", "wss://listen1.corp.drux.example/listen/" + user_id},
          {"notify_websocket_url", "wss://notify1.corp.drux.example/" + user_id},
          {"presence_session_id", "presence-" + user_id}};
}

// The result is dereferenced unchecked, so `user_id` must be one that LoadFromData accepts.
Account MakeAccount(const std::string& user_id) {
  return *Account::LoadFromData(AccountData(user_id));
}

// Reads afresh through the public constructor and returns a copy. Such a read counts as one for
// the contents: when it succeeds, it also ends a refusal to save that name.
json Stored(const char* name) { return PersistentSettings(name).data(); }

// The ids come out in the map's ascending order, whatever order the accounts were added in, so
// expected lists must be sorted.
std::vector<std::string> UserIds(const MultiAccount& set) {
  std::vector<std::string> ids;
  for (const auto& [user_id, account] : *set.accounts()) ids.push_back(user_id);
  return ids;
}

// The three ids sort as kA, kB, kC, which the expected vectors below rely on.
const std::string kA = "UAAAAAAAAAA";
const std::string kB = "UBBBBBBBBBB";
const std::string kC = "UCCCCCCCCCC";

TEST(MultiAccountTest, StoredSetEdgeCases) {
  // Both steps of a row are lambdas returning void, so a failed ASSERT leaves only that step and
  // the remaining rows still run.
  struct Case {
    const char* name;
    std::function<void()> arrange;  // on a fresh, empty store
    std::function<void(platform::FakePlatform&,
                       syncer::testing::ScopedLogCapture&)>
        act_and_check;
  } cases[] = {
      {"legacy account only",
       [] { PersistentSettings("Account").UpdateAndSave(AccountData(kA)); },
       [](auto&, auto&) {
         const auto set = MultiAccount::LoadFromDisk();
         ASSERT_TRUE(set);
         EXPECT_EQ(set->multi_account_id(), "");
         EXPECT_EQ(UserIds(*set), std::vector<std::string>{kA});
         // Nothing here calls SaveToDisk, so finding the set in the store shows that the load
         // itself wrote it.
         EXPECT_EQ(Stored("MultiAccount"),
                   (json{{"multi_account_id", ""},
                         {"accounts", {{kA, AccountData(kA)}}}}));
         EXPECT_EQ(Stored("Account"), AccountData(kA));  // left as it was
       }},
      {"neither store", [] {},
       [](auto&, auto&) {
         EXPECT_FALSE(MultiAccount::LoadFromDisk().has_value());
       }},
      {"empty accounts and a legacy account",
       [] {
         PersistentSettings("MultiAccount")
             .UpdateAndSave(
                 {{"multi_account_id", "m1"}, {"accounts", json::object()}});
         PersistentSettings("Account").UpdateAndSave(AccountData(kA));
       },
       [](auto&, auto&) {
         const auto set = MultiAccount::LoadFromDisk();
         ASSERT_TRUE(set);
         // The id is empty rather than "m1": the stored set is dropped whole, id included, before
         // the legacy account is used.
         EXPECT_EQ(set->multi_account_id(), "");
         EXPECT_EQ(Stored("MultiAccount")["accounts"],
                   (json{{kA, AccountData(kA)}}));
         EXPECT_EQ(Stored("MultiAccount")["multi_account_id"], "");
       }},
      {"an entry without a session",
       [] {
         json broken = AccountData(kB);
         broken.erase("session_id");
         // The key of this entry is a good user id and only the "user_id" inside is bad, so
         // checking keys alone would let it through.
         json bad_id = AccountData(kC);
         bad_id["user_id"] = "../../x/../";
         PersistentSettings("MultiAccount")
             .UpdateAndSave({{"multi_account_id", "m1"},
                             {"accounts",
                              {{kA, AccountData(kA)},
                               {kB, broken},
                               {kC, bad_id},
                               {"text", "not an account"}}}});
       },
       [](auto&, auto&) {
         const auto set = MultiAccount::LoadFromDisk();
         ASSERT_TRUE(set);
         EXPECT_EQ(set->multi_account_id(), "m1");
         EXPECT_EQ(UserIds(*set), std::vector<std::string>{kA});
       }},
      {"an entry under another user's key",
       [] {
         PersistentSettings("MultiAccount")
             .UpdateAndSave(
                 {{"multi_account_id", "m1"},
                  {"accounts", {{"../elsewhere", AccountData(kA)}}}});
       },
       [](auto&, auto&) {
         const auto set = MultiAccount::LoadFromDisk();
         ASSERT_TRUE(set);
         // The account is filed under its own user id, not under the key it was stored with, so a
         // lookup by kA finds it.
         EXPECT_EQ(UserIds(*set), std::vector<std::string>{kA});
         EXPECT_TRUE(set->AccountForUserId(kA).has_value());
       }},
      {"a set without an id",
       [] {
         PersistentSettings("MultiAccount")
             .UpdateAndSave({{"accounts", {{kA, AccountData(kA)}}}});
       },
       [](auto&, auto&) {
         auto set = MultiAccount::LoadFromDisk();
         ASSERT_TRUE(set);
         EXPECT_EQ(set->multi_account_id(), "");
         // The load supplies an empty id for the missing key, and the save then writes that key
         // out, as the next check shows.
         ASSERT_TRUE(set->SaveToDisk());
         EXPECT_EQ(Stored("MultiAccount")["multi_account_id"], "");
       }},
      {"add with the same id and a present user",
       [] {
         // The save's result is not checked here; if nothing were stored, the row would
         // dereference an empty optional when it loads.
         MultiAccount("m1", {{kA, MakeAccount(kA)}, {kB, MakeAccount(kB)}})
             .SaveToDisk();
       },
       [](auto&, auto&) {
         auto set = *MultiAccount::LoadFromDisk();
         // Holds the map as it was before the change. The shared pointer keeps it alive after the
         // set moves on to a new one.
         const auto before = set.accounts();
         json changed = AccountData(kA);
         changed["session_id"] = "SECRET-new";
         ASSERT_TRUE(set.AddAccount(*Account::LoadFromData(changed), "m1"));
         EXPECT_EQ(UserIds(set), (std::vector<std::string>{kA, kB}));
         EXPECT_EQ(set.AccountForUserId(kA)->session_token(), "SECRET-new");
         EXPECT_EQ(Stored("MultiAccount")["accounts"][kA], changed);
         // The old map is untouched.
         EXPECT_EQ(before->at(kA).session_token(), "SECRET-" + kA);
       }},
      {"add with the same id and a new user",
       [] {
         MultiAccount("m1", {{kA, MakeAccount(kA)}}).SaveToDisk();
       },
       [](auto&, auto&) {
         auto set = *MultiAccount::LoadFromDisk();
         ASSERT_TRUE(set.AddAccount(MakeAccount(kB), "m1"));
         // Loads again instead of asking `set`, so the new account must have reached the store.
         EXPECT_EQ(UserIds(*MultiAccount::LoadFromDisk()),
                   (std::vector<std::string>{kA, kB}));
       }},
      {"add with another id",
       [] {
         MultiAccount("m1", {{kA, MakeAccount(kA)}, {kB, MakeAccount(kB)}})
             .SaveToDisk();
       },
       [](auto&, auto&) {
         auto set = *MultiAccount::LoadFromDisk();
         ASSERT_TRUE(set.AddAccount(MakeAccount(kC), "m2"));
         EXPECT_EQ(set.multi_account_id(), "m2");
         EXPECT_EQ(UserIds(set), std::vector<std::string>{kC});
         EXPECT_EQ(Stored("MultiAccount"),
                   (json{{"multi_account_id", "m2"},
                         {"accounts", {{kC, AccountData(kC)}}}}));
       }},
      {"remove the last account",
       [] {
         MultiAccount("m1", {{kA, MakeAccount(kA)}}).SaveToDisk();
       },
       [](auto&, auto&) {
         auto set = *MultiAccount::LoadFromDisk();
         // The return value tells whether the save succeeded, not whether an account was removed,
         // so an unknown user still gives true.
         ASSERT_TRUE(set.RemoveAccountForUser("nobody"));
         EXPECT_EQ(UserIds(set), std::vector<std::string>{kA});
         ASSERT_TRUE(set.RemoveAccountForUser(kA));
         EXPECT_TRUE(set.accounts()->empty());
         EXPECT_EQ(
             Stored("MultiAccount"),
             (json{{"multi_account_id", "m1"}, {"accounts", json::object()}}));
         // The item still holds "m1", but without accounts it counts as no set, and this row has
         // no legacy account to fall back on.
         EXPECT_FALSE(MultiAccount::LoadFromDisk().has_value());
       }},
      {"identifier with two accounts and no id", [] {},
       [](auto&, auto& log) {
         const MultiAccount set("",
                                {{kA, MakeAccount(kA)}, {kB, MakeAccount(kB)}});
         EXPECT_EQ(set.CrashReportIdentifier(), std::nullopt);
         const auto errors = log.Texts(LogLevel::ERROR);
         ASSERT_EQ(errors.size(), 1u);
         EXPECT_NE(errors[0].find("unexpected number of accounts (2)"),
                   std::string::npos);
         EXPECT_EQ(MultiAccount(MakeAccount(kA)).CrashReportIdentifier(), kA);
         // The same two accounts that gave no identifier above now give "m1", because the id is
         // considered before the number of accounts.
         EXPECT_EQ(MultiAccount("m1", *set.accounts()).CrashReportIdentifier(),
                   "m1");
       }},
      {"set the id twice", [] { MultiAccount(MakeAccount(kA)).SaveToDisk(); },
       [](auto&, auto& log) {
         auto set = *MultiAccount::LoadFromDisk();
         ASSERT_TRUE(set.SetMultiAccountId("m1"));
         EXPECT_EQ(Stored("MultiAccount")["multi_account_id"], "m1");
         // The refusal must leave both copies alone, so the id is checked in memory and in the
         // store.
         EXPECT_FALSE(set.SetMultiAccountId("m2"));
         EXPECT_EQ(set.multi_account_id(), "m1");
         EXPECT_EQ(Stored("MultiAccount")["multi_account_id"], "m1");
         EXPECT_TRUE(
             log.Contains(LogLevel::ERROR, "Multi account id not changed"));
       }},
      {"clear both stores",
       [] {
         // Both stores are filled because a legacy account left behind would be taken over by the
         // load at the end of this row.
         PersistentSettings("Account").UpdateAndSave(AccountData(kA));
         MultiAccount("m1", {{kB, MakeAccount(kB)}}).SaveToDisk();
       },
       [](auto&, auto&) {
         ASSERT_TRUE(MultiAccount::ClearDiskCache());
         EXPECT_TRUE(Stored("MultiAccount").empty());
         EXPECT_TRUE(Stored("Account").empty());
         EXPECT_FALSE(MultiAccount::LoadFromDisk().has_value());
       }},
      {"saving keeps other keys of the store",
       [] { PersistentSettings("MultiAccount").SetAndSaveObject("other", 7); },
       [](auto&, auto&) {
         ASSERT_TRUE(MultiAccount(MakeAccount(kA)).SaveToDisk());
         EXPECT_EQ(Stored("MultiAccount")["other"], 7);
       }},
      {"a refused save is reported and kept in memory",
       [] {
         MultiAccount("m1", {{kA, MakeAccount(kA)}}).SaveToDisk();
       },
       [](auto& platform, auto& log) {
         auto set = *MultiAccount::LoadFromDisk();
         // Only writes fail from here on. Reads still work, so the saves below get as far as the
         // write and fail there, not through the refusal that follows a failed read.
         platform.fake_secret_store()->set_fail_writes(true);
         EXPECT_FALSE(set.AddAccount(MakeAccount(kB), "m1"));
         EXPECT_FALSE(set.RemoveAccountForUser(kA));
         EXPECT_FALSE(MultiAccount::ClearDiskCache());
         // In memory the accounts went from {kA} to {kA, kB} to {kB}, while the store still holds
         // {kA}, as the load below shows.
         EXPECT_EQ(UserIds(set), std::vector<std::string>{kB});
         EXPECT_TRUE(log.Contains(LogLevel::ERROR,
                                  "Could not save persistent settings"));
         EXPECT_EQ(UserIds(*MultiAccount::LoadFromDisk()),
                   std::vector<std::string>{kA});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new platform for each row gives it empty stores, and its new generation clears the names
    // that refuse saves, so no row affects the next.
    platform::FakePlatform platform;
    syncer::testing::ScopedLogCapture log;
    c.arrange();
    c.act_and_check(platform, log);
    EXPECT_FALSE(log.ContainsAnywhere(kSecret));
  }
}

// Measured before the mend: a secret store that failed at launch read as no
// accounts, and the sign-in that followed saved its one account over the
// stored set once the store answered again.
TEST(MultiAccountTest, AKeyringThatFailsThenAnswersKeepsTheStoredAccounts) {
  platform::FakePlatform platform;
  syncer::testing::ScopedLogCapture log;
  platform::FakeSecretStore* store = platform.fake_secret_store();
  ASSERT_TRUE(
      MultiAccount("m1", {{kA, MakeAccount(kA)}, {kB, MakeAccount(kB)}})
          .SaveToDisk());
  // kC is not in the stored set, so a takeover of the legacy account could not be mistaken for the
  // set itself.
  ASSERT_TRUE(PersistentSettings("Account").UpdateAndSave(AccountData(kC)));
  // Taken while the store still answers; the same read after the failure would give an empty
  // dictionary.
  const json stored = Stored("MultiAccount");

  // Launch: the keyring fails. No set, and the legacy account is not taken
  // over.
  store->set_unavailable(true);
  EXPECT_FALSE(MultiAccount::LoadFromDisk().has_value());
  EXPECT_TRUE(log.Contains(
      LogLevel::ERROR,
      "Could not load persistent settings from keychain: MultiAccount"));

  // The keyring answers again; the user signs in anew. Nothing built on the
  // failed read is written over the stored set, however it is saved.
  store->set_unavailable(false);
  // Constructing the set reads nothing, so the refusal begun by the failed load still stands. The
  // saves below do read the store to merge, and that read succeeds, but a merge read does not lift
  // the refusal.
  MultiAccount signed_in("m2", {});
  EXPECT_FALSE(signed_in.AddAccount(MakeAccount(kC), "m2"));
  EXPECT_FALSE(MultiAccount::ClearDiskCache());
  EXPECT_FALSE(MultiAccount(MakeAccount(kC)).SaveToDisk());
  EXPECT_TRUE(log.Contains(
      LogLevel::ERROR, "Refusing to save persistent settings MultiAccount"));
  // Must come after the refused saves: this read succeeds and so already allows saving again.
  EXPECT_EQ(Stored("MultiAccount"), stored);

  // A load that reads the store ends the refusal.
  const auto loaded = MultiAccount::LoadFromDisk();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(UserIds(*loaded), (std::vector<std::string>{kA, kB}));
  auto set = *loaded;
  ASSERT_TRUE(set.AddAccount(MakeAccount(kC), "m1"));
  EXPECT_EQ(UserIds(*MultiAccount::LoadFromDisk()),
            (std::vector<std::string>{kA, kB, kC}));
  EXPECT_FALSE(log.ContainsAnywhere(kSecret));
}

// A missing item and a failing store both load as no set, but only the failure blocks later saves.
// Here the first save must go through without an error line.
TEST(MultiAccountTest, NotFoundIsNoFailure) {
  platform::FakePlatform platform;
  syncer::testing::ScopedLogCapture log;
  EXPECT_FALSE(MultiAccount::LoadFromDisk().has_value());
  MultiAccount set(MakeAccount(kA));
  ASSERT_TRUE(set.SaveToDisk());
  EXPECT_EQ(UserIds(*MultiAccount::LoadFromDisk()), std::vector<std::string>{kA});
  EXPECT_TRUE(log.Texts(LogLevel::ERROR).empty());
}

TEST(MultiAccountTest, DescriptionRunsTheUserIdsTogether) {
  platform::FakePlatform platform;
  syncer::testing::ScopedLogCapture log;
  // kB is listed first on purpose: the text below has kA first, following the map's order.
  const MultiAccount set("m1", {{kB, MakeAccount(kB)}, {kA, MakeAccount(kA)}});
  EXPECT_EQ(set.Description(), "<MultiAccount: m1, Accounts: " + kA + kB + ">");
  // With an empty id the label stays, leaving a space before the comma.
  EXPECT_EQ(MultiAccount(MakeAccount(kA)).Description(),
            "<MultiAccount: , Accounts: " + kA + ">");
  EXPECT_FALSE(log.ContainsAnywhere(kSecret));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
