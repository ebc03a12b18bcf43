/*
 * Tests the account against a fake platform, so the defaults and secret store it writes to can be
 * inspected. Most tests start from one complete dictionary, change a value or two, load it and
 * compare the resulting fields. The URL and user id tests also read the captured log, because a
 * refusal must be reported without repeating what was refused. The last two tests follow state
 * that outlives an account: tokens in the user defaults and the legacy store.
 */
#include "cocoa/Core/account.h"

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "cocoa/Core/deployment.h"
#include "desktop/mac/Desktop/Core/persistent_settings.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using nlohmann::json;
using syncer::LogLevel;

// Every token in these tests contains this text, so one look at the log
// after each test shows that none was written there.
constexpr char kSecret[] = "SECRET";

// Returns a new object on each call, so a case can change its copy freely. The socket hosts must
// count as the service's under the current deployment, or the round-trip comparisons with
// Serialize would fail.
json Complete() {
  return {{"user_id", "UAAAAAAAAA1"},
          {"session_id", "SECRET-session-1"},
          {"desktop_folder_id", "FAAAAAAAAA1"},
          {"websocket_url", "wss://listen2.drux.example/listen/u1"},
          {"notify_websocket_url", "wss://notify2.drux.example/notify/u1"},
          {"presence_session_id", "4f9e7f32-2a4b-4c1e-9f3d-0d2a5b6c7d8e"}};
}

class AccountTest : public ::testing::Test {
 protected:
  // The fixture's members are destroyed after TearDown, so the capture is still there to be
  // searched.
  void TearDown() override { EXPECT_FALSE(log_.ContainsAnywhere(kSecret)); }

  static std::string Alternate() { return Deployment::Current().alternate_edition.domain; }

  // The production domain the NOTIFY derivation looks for.
  std::string Domain() {
    // The same lookup as in LoadFromData, so the expected URLs follow the configured edition
    // instead of a fixed name.
    return Deployment::Current()
        .EditionFor(platform::Platform::Current()->bundle().identifier())
        .domain;
  }

  // This becomes the current platform, which is how the account code reaches its defaults. It is
  // declared before the log capture and so outlives it.
  platform::FakePlatform platform_;
  syncer::testing::ScopedLogCapture log_;
};

TEST_F(AccountTest, LoadFromDataNeedsTheFourIdentifyingValues) {
  struct Case {
    const char* name;
    // Edits a fresh copy of the complete dictionary, so each case differs from a loadable one only
    // by its own change.
    std::function<void(json*)> change;
    bool loads;
  } cases[] = {
      {"complete", [](json*) {}, true},
      {"no user id", [](json* d) { d->erase("user_id"); }, false},
      {"no session", [](json* d) { d->erase("session_id"); }, false},
      {"no desktop folder", [](json* d) { d->erase("desktop_folder_id"); },
       false},
      {"no presence session", [](json* d) { d->erase("presence_session_id"); },
       false},
      {"empty session", [](json* d) { (*d)["session_id"] = ""; }, false},
      {"session not a text", [](json* d) { (*d)["session_id"] = 7; }, false},
      {"no web sockets",
       [](json* d) {
         d->erase("websocket_url");
         d->erase("notify_websocket_url");
       },
       true},
      {"extra key", [](json* d) { (*d)["other"] = true; }, true},
  };
  for (const Case& c : cases) {
    json data = Complete();
    c.change(&data);
    EXPECT_EQ(Account::LoadFromData(data).has_value(), c.loads) << c.name;
  }
  // An array fails the object test at the start, before any key is looked up.
  EXPECT_FALSE(Account::LoadFromData(json::array()).has_value());

  const Account account = *Account::LoadFromData(Complete());
  EXPECT_EQ(account.user_id(), "UAAAAAAAAA1");
  EXPECT_EQ(account.session_token(), "SECRET-session-1");
  EXPECT_EQ(account.desktop_folder_id(), "FAAAAAAAAA1");
  EXPECT_EQ(account.websocket_url(), "wss://listen2.drux.example/listen/u1");
  EXPECT_EQ(account.notify_websocket_url(),
            "wss://notify2.drux.example/notify/u1");
  EXPECT_EQ(account.presence_session_id(),
            "4f9e7f32-2a4b-4c1e-9f3d-0d2a5b6c7d8e");
  // JSON objects compare by key and value, so this shows that loading and serializing lose nothing
  // and add nothing.
  EXPECT_EQ(account.Serialize(), Complete());
  EXPECT_EQ(account.Description(), "<Account: UAAAAAAAAA1>");

  // With neither URL present no derivation takes place, and the empty values don't appear in the
  // serialized form.
  json without_sockets = Complete();
  without_sockets.erase("websocket_url");
  without_sockets.erase("notify_websocket_url");
  const Account quiet = *Account::LoadFromData(without_sockets);
  EXPECT_EQ(quiet.websocket_url(), "");
  EXPECT_EQ(quiet.notify_websocket_url(), "");
  EXPECT_FALSE(quiet.Serialize().contains("websocket_url"));
}

TEST_F(AccountTest, NotifyUrlIsDerivedFromTheListenUrl) {
  const std::string d = Domain();
  // The notify value is the outcome of the whole load. An empty one means that a URL was derived
  // and then refused by the constructor's host check, as for the domain with an added "x". The
  // "listen34" URL comes through unchanged: it has two digits and no "/listen/" in its path.
  struct Case {
    std::string listen;
    std::string notify;
  } cases[] = {
      {"wss://listen3." + d + "/listen/u1",
       "wss://notify3." + d + "/notify/u1"},
      {"wss://listen3." + d + "/a/listen/listen/",
       "wss://notify3." + d + "/a/notify/notify/"},
      // Only a numbered listener host of the production domain is renamed.
      {"wss://listen." + d + "/listen/u1", "wss://listen." + d + "/notify/u1"},
      {"wss://listen3." + Alternate() + "/listen/u1",
       "wss://listen3." + Alternate() + "/notify/u1"},
      // Outside the service's domains: no socket at all.
      {"wss://listen3." + d + "x/listen/u1", ""},
      {"wss://listen34." + d + "/u1", "wss://listen34." + d + "/u1"},
      {"wss://listen3." + d + ":443/listen/u1",
       "wss://notify3." + d + ":443/notify/u1"},
  };
  for (const Case& c : cases) {
    json data = Complete();
    data["websocket_url"] = c.listen;
    data.erase("notify_websocket_url");
    EXPECT_EQ(Account::LoadFromData(data)->notify_websocket_url(), c.notify)
        << c.listen;
    // Repeats the case with an empty text in place of the missing key; both must trigger the
    // derivation.
    data["notify_websocket_url"] = "";
    EXPECT_EQ(Account::LoadFromData(data)->notify_websocket_url(), c.notify)
        << c.listen;
  }
}

TEST_F(AccountTest, UserIdMustBeAnObjectId) {
  // The ids with a slash, a space or a percent sign are 11 characters long, so the length test
  // lets them through and the character test has to refuse them. The 10 and 12 character ids use
  // allowed characters only and test the length alone.
  struct Case {
    const char* user_id;
    bool loads;
  } cases[] = {
      {"UAAAAAAAAA1", true},  {"ab_cd-EF012", true},
      {"UAAAAAAAAA", false},  {"UAAAAAAAAA12", false},
      {"../../aaaaa", false}, {"UAAAA/AAAA1", false},
      {"UAAAA AAAA1", false}, {"UAAAA\xc3\xa9" "AAA", false},
      {"UAAAA%2fAA1", false},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps an earlier refusal's ERROR line from satisfying a later
    // check.
    syncer::testing::ScopedLogCapture log;
    json data = Complete();
    data["user_id"] = c.user_id;
    EXPECT_EQ(Account::LoadFromData(data).has_value(), c.loads) << c.user_id;
    // Works in both directions: a refused id must produce the line and an accepted one must not.
    EXPECT_EQ(log.Contains(LogLevel::ERROR, "not an object id"), !c.loads)
        << c.user_id;
    // The refused id is not repeated in the log.
    if (!c.loads) {
      EXPECT_FALSE(log.ContainsAnywhere(c.user_id)) << c.user_id;
    }
  }
}

// The sockets carry the session token, presence and live edits: only to
// the service's hosts, encrypted. The ERROR line names the account and
// which socket, never the URL.
TEST_F(AccountTest, WebSocketUrlsMustBeSecureAndTheServices) {
  const std::string d = Domain();
  // The host lies two labels below the domain, so subdomains must be accepted at depth. The query
  // "k=v" is a marker that the log checks below look for.
  const std::string inside = "wss://listen1.corp." + d + "/listen/u?k=v";
  const std::string notify = "wss://notify1.corp." + d + "/notify/u";
  // In the user part case the text before "@" is not the host: the connection would go to
  // evil.net, although the URL starts with the service's domain. The look-alike cases cover the
  // domain used as a prefix, and as a suffix with no dot before it.
  struct Case {
    std::string name;
    std::string listen;
    std::string notify;
    std::string expected_listen;
    std::string expected_notify;
    const char* error;  // nullptr: no ERROR line
  } cases[] = {
      {"both inside", inside, notify, inside, notify, nullptr},
      {"the production domain itself", "wss://" + d + "/listen/u", notify,
       "wss://" + d + "/listen/u", notify, nullptr},
      {"the other edition's domain", "wss://push." + Alternate() + "/listen/u", notify,
       "wss://push." + Alternate() + "/listen/u", notify, nullptr},
      {"listen on another party's host", "wss://listen1.corp.example/listen/u?k=v", notify,
       "", notify, "LISTEN web socket URL lies outside the service's domains"},
      {"notify on another party's host", inside, "wss://evil.net/notify/u", inside, "",
       "NOTIFY web socket URL lies outside the service's domains"},
      {"look-alike suffix", "wss://" + d + ".evil.net/listen/u?k=v", notify, "", notify,
       "outside the service's domains"},
      {"look-alike without a dot", "wss://evil" + d + "/listen/u?k=v", notify, "", notify,
       "outside the service's domains"},
      {"the domain as a user part", "wss://" + d + "@evil.net/listen/u?k=v", notify, "",
       notify, "outside the service's domains"},
      {"listen not encrypted", "ws://listen1.corp." + d + "/listen/u?k=v", notify, "", notify,
       "LISTEN web socket URL is not wss"},
      {"notify not encrypted", inside, "ws://notify1.corp." + d + "/n?k=v", inside, "",
       "NOTIFY web socket URL is not wss"},
      {"not a socket URL", "https://listen1.corp." + d + "/listen/u?k=v", notify, "", notify,
       "LISTEN web socket URL is not wss"},
  };
  for (const Case& c : cases) {
    syncer::testing::ScopedLogCapture log;
    json data = Complete();
    data["websocket_url"] = c.listen;
    data["notify_websocket_url"] = c.notify;
    const auto account = Account::LoadFromData(data);
    // A refused URL costs the account its socket, not the load. ASSERT stops the test here because
    // the next lines dereference the result.
    ASSERT_TRUE(account) << c.name;
    EXPECT_EQ(account->websocket_url(), c.expected_listen) << c.name;
    // Each socket is judged alone, so refusing one must leave the other's URL as it was.
    EXPECT_EQ(account->notify_websocket_url(), c.expected_notify) << c.name;
    const auto errors = log.Texts(LogLevel::ERROR);
    // One refused socket gives exactly one line, since the scheme check returns before the host
    // check can log as well.
    EXPECT_EQ(errors.size(), c.error ? 1u : 0u) << c.name;
    for (const std::string& line : errors) {
      EXPECT_NE(line.find(c.error), std::string::npos) << line;
      EXPECT_NE(line.find("Account UAAAAAAAAA1"), std::string::npos) << line;
      EXPECT_EQ(line.find("k=v"), std::string::npos) << line;
      EXPECT_EQ(line.find("evil"), std::string::npos) << line;
    }
  }
  // A NOTIFY URL derived from a refused LISTEN URL is refused as well.
  json data = Complete();
  data["websocket_url"] = "wss://listen1.evil.net/listen/u";
  data.erase("notify_websocket_url");
  const auto account = Account::LoadFromData(data);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->websocket_url(), "");
  EXPECT_EQ(account->notify_websocket_url(), "");
}

TEST_F(AccountTest, PushTokensAreWrittenToTheDefaultsOnlyWhenTheyChange) {
  platform::FakeDefaultsStorage* storage = platform_.defaults_storage();
  Account account = *Account::LoadFromData(Complete());
  // The fake defaults start without a push token, so loading finds none.
  EXPECT_EQ(account.push_notification_token(), std::nullopt);
  // Taken after the load, so the counts below measure the setters alone.
  const int writes = storage->write_count();

  account.SetPushNotificationToken("SECRET-push-1");
  EXPECT_EQ(storage->write_count(), writes + 1);
  account.SetPushNotificationToken("SECRET-push-1");
  EXPECT_EQ(storage->write_count(), writes + 1);
  account.SetPushNotificationToken(std::nullopt);  // kept, not written
  EXPECT_EQ(account.push_notification_token(), std::nullopt);
  EXPECT_EQ(storage->write_count(), writes + 1);
  // Both tokens go through the same storage, so this first VoIP write brings the total to two.
  account.SetVoipNotificationToken("SECRET-voip-1");
  EXPECT_EQ(storage->write_count(), writes + 2);
  // Still the first token, although the account was set to hold none in between.
  EXPECT_EQ(platform_.defaults()->GetString("push_notification_token"),
            "SECRET-push-1");
  EXPECT_EQ(platform_.defaults()->GetString("voip_notification_token"),
            "SECRET-voip-1");

  // A loaded account takes the push token back; the VoIP token stays unset.
  const Account loaded = *Account::LoadFromData(Complete());
  EXPECT_EQ(loaded.push_notification_token(), "SECRET-push-1");
  EXPECT_EQ(loaded.voip_notification_token(), std::nullopt);
  // The restored push token must not leak into the dictionary form.
  EXPECT_EQ(loaded.Serialize(), Complete());
}

TEST_F(AccountTest, LegacyStore) {
  SecretSettingsStore secrets;
  EXPECT_FALSE(Account::LoadFromDisk(&secrets).has_value());
  // Saves under the store name that LoadFromDisk reads, so the two settings classes must reach the
  // same stored item.
  PersistentSettings("Account").UpdateAndSave(Complete());
  // Compares whole accounts, so a legacy account must equal one loaded directly from the same
  // data, push token included.
  EXPECT_EQ(Account::LoadFromDisk(&secrets), Account::LoadFromData(Complete()));
  ASSERT_TRUE(Account::ClearDiskCache(&secrets));
  EXPECT_FALSE(Account::LoadFromDisk(&secrets).has_value());
  EXPECT_EQ(platform_.fake_secret_store()->size(), 1u);  // the item stays

  // Clearing has to write to the secret store, so a failing write must come back as false.
  platform_.fake_secret_store()->set_fail_writes(true);
  EXPECT_FALSE(Account::ClearDiskCache(&secrets));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
