/*
 * Checks how named settings dictionaries live in the platform's secret store: an instance reads
 * its item when it is constructed and writes the whole dictionary back on a save. Most checks save
 * through one instance and read through a newly constructed one, so they see what was stored and
 * not what the first instance remembers. Switches on the fake store make writes fail, items come
 * back damaged or the store unavailable, and the captured log shows whether each failure is
 * reported. The last test runs on a file-backed store instead and looks at the permissions on
 * disk.
 */
#include "desktop/mac/Desktop/Core/persistent_settings.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/file_secret_store.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using nlohmann::json;
using syncer::LogLevel;

// PersistentSettings is given a name and no store, so the platform member has to exist before a
// test constructs any settings: it is how they reach the fake store.
class PersistentSettingsTest : public ::testing::Test {
 protected:
  platform::FakeSecretStore* store() { return platform_.fake_secret_store(); }

  // The raw secret of the store `name`.
  std::string Stored(const std::string& name) {
    std::string secret;
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value. A missing item marks the test as failed and the caller goes on with whatever Find
    // left in the string.
    EXPECT_EQ(store()->Find(PersistentSettings::ServiceName(), name, &secret),
              platform::SecretResult::kOk);
    return secret;
  }

  platform::FakePlatform platform_;
  syncer::testing::ScopedLogCapture log_;
};

TEST_F(PersistentSettingsTest, ItemIsMadeOnTheFirstSaveAndReplacedAfter) {
  PersistentSettings settings("MultiAccount");
  EXPECT_TRUE(settings.data().is_object());
  EXPECT_TRUE(settings.data().empty());
  EXPECT_EQ(store()->size(), 0u);

  ASSERT_TRUE(settings.SetAndSaveObject("a", 1));
  ASSERT_TRUE(settings.SetAndSaveObject("b", "two"));
  EXPECT_EQ(store()->size(), 1u);
  // Two saves under one name give a save count of 2 but a size of 1: the keys share one item,
  // which the second save replaced.
  EXPECT_EQ(store()->save_count(), 2);
  EXPECT_EQ(PersistentSettings("MultiAccount").data(),
            (json{{"a", 1}, {"b", "two"}}));

  // Cleared: an empty dictionary, and the item stays.
  ASSERT_TRUE(PersistentSettings("MultiAccount").DeleteAllAndSave());
  EXPECT_EQ(store()->size(), 1u);
  EXPECT_EQ(Stored("MultiAccount"), "{}");
  EXPECT_TRUE(PersistentSettings("MultiAccount").data().empty());
  // Neither the missing item at the start nor the stored "{}" counts as an error. An empty secret
  // does, as DataThatIsNoDictionaryReadsEmpty shows.
  EXPECT_TRUE(log_.Texts(LogLevel::ERROR).empty());
}

TEST_F(PersistentSettingsTest, EveryKindOfValueComesBack) {
  // 0xfe and 0xff occur in no valid UTF-8 text, so these bytes cannot go into a JSON string as
  // they are. The leading zero would cut short any code that treats them as a C string.
  const json bytes = json::binary(std::vector<uint8_t>{0, 1, 0xfe, 0xff, '{'});
  // The large integer is 2^53 + 1, the first one a double cannot hold exactly. Bytes appear at the
  // top level, in a list and in a nested dictionary, because their encoding has to be applied at
  // every depth.
  const json value = {
      {"text", "héllo"},
      {"integer", -42},
      {"large", 9007199254740993LL},
      {"real", 2.5},
      {"flag", true},
      {"bytes", bytes},
      {"empty bytes", json::binary(std::vector<uint8_t>{})},
      {"list", json::array({1, "x", bytes, json::array()})},
      {"dictionary",
       {{"nested", {{"bytes", bytes}}}, {"empty", json::object()}}},
      {"null", nullptr},
  };
  PersistentSettings settings("Host");
  ASSERT_TRUE(settings.UpdateAndSave(value));
  // json treats a binary value and a string as different, so bytes that came back as their encoded
  // text would fail here.
  EXPECT_EQ(PersistentSettings("Host").data(), value);
  // Nothing of the bytes is stored raw.
  EXPECT_EQ(Stored("Host").find('\xfe'), std::string::npos);
}

TEST_F(PersistentSettingsTest, UpdateKeepsTheOtherKeys) {
  ASSERT_TRUE(PersistentSettings("Host").UpdateAndSave({{"a", 1}, {"b", 2}}));
  PersistentSettings settings("Host");
  ASSERT_TRUE(settings.UpdateAndSave({{"b", 3}, {"c", 4}}));
  EXPECT_EQ(settings.data(), (json{{"a", 1}, {"b", 3}, {"c", 4}}));
  EXPECT_EQ(PersistentSettings("Host").data(), settings.data());

  // Instances share nothing: the last save wins whole.
  PersistentSettings early("Host");
  ASSERT_TRUE(PersistentSettings("Host").SetAndSaveObject("d", 5));
  // `early` read the item before "d" was saved. Its save writes what it read plus "e", and so
  // drops "d".
  ASSERT_TRUE(early.SetAndSaveObject("e", 6));
  EXPECT_FALSE(PersistentSettings("Host").data().contains("d"));
}

TEST_F(PersistentSettingsTest, DataThatIsNoDictionaryReadsEmpty) {
  // Forty objects nested around the number 1. This is well-formed JSON, yet the test wants it read
  // as empty, so the reader must refuse nesting this deep.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 40; ++i) deep += "}";
  // The cases cover no text, text that is not JSON, JSON whose top level is no object, a cut-off
  // object, a byte that is not UTF-8, a "$data" wrapper without valid base64, and the deep
  // nesting.
  const std::string cases[] = {
      "",
      "not json",
      "[1, 2]",
      "\"text\"",
      "42",
      "{\"a\": 1",
      "{\"a\": \"\xff\"}",
      "{\"bytes\": {\"$data\": \"not base64!\"}}",
      deep,
  };
  for (const std::string& secret : cases) {
    // A capture for each case, so that an error line from an earlier case cannot satisfy the check
    // of a later one.
    syncer::testing::ScopedLogCapture log;
    ASSERT_EQ(store()->Save(PersistentSettings::ServiceName(), "Host", secret),
              platform::SecretResult::kOk);
    PersistentSettings settings("Host");
    EXPECT_TRUE(settings.data().is_object()) << secret;
    EXPECT_TRUE(settings.data().empty()) << secret;
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "hold no dictionary")) << secret;
    // The next save replaces it.
    ASSERT_TRUE(settings.SetAndSaveObject("a", 1));
    // Content that cannot be used does not block saving. Only a read that the store itself fails
    // does that, see AFailedReadRefusesSavesUntilAReadSucceeds.
    EXPECT_EQ(PersistentSettings("Host").data(), (json{{"a", 1}})) << secret;
  }

  // A damaged item, as a store hands it back.
  ASSERT_TRUE(PersistentSettings("Host").SetAndSaveObject("key", "value"));
  store()->set_corrupt(true);
  EXPECT_TRUE(PersistentSettings("Host").data().empty());
}

TEST_F(PersistentSettingsTest, ServiceNameFollowsTheBundleIdentifier) {
  struct Case {
    const char* bundle;
    const char* production;
    const char* service;
  } cases[] = {
      {"com.maker.App", "com.maker.App", "Drux"},
      {"com.maker.App.beta", "com.maker.App", "com.maker.App.beta"},
      {"com.maker.app", "com.maker.App", "com.maker.app"},
  };
  for (const Case& c : cases) {
    // An identifier equal to the production one gives "Drux"; the others serve as the service name
    // themselves. The last case differs from production only in the case of one letter, so the
    // comparison must be case sensitive.
    EXPECT_EQ(PersistentSettings::ServiceNameFor(c.bundle, c.production),
              c.service);
  }

  // Another build's items are not seen.
  const std::string& ours = PersistentSettings::ServiceName();
  // Chosen to differ from the service name in use, whichever that is in this build.
  const std::string other = ours == "Drux" ? "com.maker.App.beta" : "Drux";
  ASSERT_EQ(store()->Save(other, "Host", "{\"a\":1}"),
            platform::SecretResult::kOk);
  EXPECT_TRUE(PersistentSettings("Host").data().empty());
  ASSERT_TRUE(PersistentSettings("Host").SetAndSaveObject("b", 2));
  // Both services now hold an item named "Host". The save above must have left the other service's
  // one as it was.
  std::string secret;
  ASSERT_EQ(store()->Find(other, "Host", &secret), platform::SecretResult::kOk);
  EXPECT_EQ(secret, "{\"a\":1}");
}

TEST_F(PersistentSettingsTest, FailuresAreLoggedAndReported) {
  ASSERT_TRUE(PersistentSettings("Account").SetAndSaveObject("a", 1));

  // A refused write: false, and the store keeps the previous dictionary.
  store()->set_fail_writes(true);
  PersistentSettings settings("Account");
  EXPECT_FALSE(settings.SetAndSaveObject("a", 2));
  EXPECT_FALSE(settings.UpdateAndSave({{"b", 3}}));
  EXPECT_FALSE(settings.DeleteAllAndSave());
  EXPECT_TRUE(settings.data().empty());               // memory keeps the change
  // Three refused saves with two lines each make 6; the successful save before them adds none.
  EXPECT_EQ(log_.Texts(LogLevel::ERROR).size(), 6u);  // store and settings
  EXPECT_TRUE(
      log_.Contains(LogLevel::ERROR,
                    "Could not save persistent settings to keychain: Account"));
  store()->set_fail_writes(false);
  EXPECT_EQ(PersistentSettings("Account").data(), (json{{"a", 1}}));

  // A value that cannot be written as JSON: nothing is written.
  const int saves = store()->save_count();
  EXPECT_FALSE(PersistentSettings("Account").SetAndSaveObject("t", "\xff"));
  EXPECT_EQ(store()->save_count(), saves);
  EXPECT_TRUE(log_.Contains(LogLevel::ERROR,
                            "Could not save persistent settings Account"));
  EXPECT_EQ(PersistentSettings("Account").data(), (json{{"a", 1}}));

  // A failed read is not "not found": logged, and read as empty.
  store()->set_unavailable(true);
  EXPECT_TRUE(PersistentSettings("Account").data().empty());
  EXPECT_TRUE(log_.Contains(
      LogLevel::ERROR,
      "Could not load persistent settings from keychain: Account"));
}

// After a failed read the memory is empty although the store may hold data, so a save would
// replace that data with almost nothing. The refusal is kept by the instance and also by name,
// which is why the static Update is refused too.
TEST_F(PersistentSettingsTest, AFailedReadRefusesSavesUntilAReadSucceeds) {
  ASSERT_TRUE(PersistentSettings("Host").SetAndSaveObject("host", "stored"));
  SecretSettingsStore secrets;

  store()->set_unavailable(true);
  PersistentSettings failed("Host");
  EXPECT_TRUE(failed.read_failed());
  EXPECT_TRUE(failed.data().empty());
  EXPECT_TRUE(secrets.Read("Host").empty());

  // The store answers again: what was built on the failed read is not saved.
  store()->set_unavailable(false);
  const int saves = store()->save_count();
  EXPECT_FALSE(failed.SetAndSaveObject("other", 1));
  EXPECT_FALSE(failed.DeleteAllAndSave());
  // The store would answer a read now. Update is still refused, because "Host" has had no
  // successful read since the failed one.
  EXPECT_FALSE(secrets.Update("Host", {{"host", "replaced"}}));
  EXPECT_FALSE(secrets.Clear("Host"));
  EXPECT_FALSE(PersistentSettings::Update("Host", {{"host", "replaced"}}));
  EXPECT_EQ(store()->save_count(), saves);
  EXPECT_TRUE(log_.Contains(LogLevel::ERROR,
                            "Refusing to save persistent settings Host"));
  // Other stores are not held back.
  EXPECT_TRUE(secrets.Update("Account", {{"a", 1}}));

  // A read that succeeds ends it; the instance whose read failed stays
  // refused.
  EXPECT_EQ(secrets.Read("Host"), (json{{"host", "stored"}}));
  EXPECT_TRUE(secrets.Update("Host", {{"other", 2}}));
  EXPECT_EQ(PersistentSettings("Host").data(),
            (json{{"host", "stored"}, {"other", 2}}));
  // This instance never got to see "host", so its save would erase the stored key.
  EXPECT_FALSE(failed.Save());

  // A save whose own read fails is refused; the next one is not.
  store()->set_unavailable(true);
  // Update reads before it writes, and here that read fails. Unlike the failed Read above, this
  // leaves nothing behind: the next Update works without a Read in between.
  EXPECT_FALSE(secrets.Update("Host", {{"x", 1}}));
  store()->set_unavailable(false);
  EXPECT_TRUE(secrets.Update("Host", {{"x", 1}}));
  EXPECT_EQ(PersistentSettings("Host").data().value("x", 0), 1);

  // "Not found" is no failure: an empty store that saves.
  PersistentSettings fresh("MultiAccount");
  EXPECT_FALSE(fresh.read_failed());
  EXPECT_TRUE(fresh.SetAndSaveObject("a", 1));
}

// The Linux fallback for machines without a Secret Service.
class FileStorePlatform : public platform::FakePlatform {
 public:
  platform::SecretStore* secret_store() override { return &file_store_; }
  const std::string& folder() const { return folder_; }

 private:
  // Must stay above file_store_, which is constructed from it: members are initialized in the
  // order of their declaration.
  const std::string folder_ = root() + "/secrets";
  platform::FileSecretStore file_store_{folder_};
};

TEST(PersistentSettingsFileTest, FallbackFileIsPrivate) {
  // A plain TEST, because the fixture would bring a second platform with the fake store.
  FileStorePlatform platform;
  ASSERT_TRUE(PersistentSettings("MultiAccount")
                  .UpdateAndSave({{"multi_account_id", "m1"}}));
  EXPECT_EQ(
      PersistentSettings("MultiAccount").data().value("multi_account_id", ""),
      "m1");
  struct stat folder_stat {
  }, file_stat{};
  ASSERT_EQ(stat(platform.folder().c_str(), &folder_stat), 0);
  ASSERT_EQ(stat((platform.folder() + "/secrets.json").c_str(), &file_stat), 0);
  // The mask drops the file type bits that st_mode also holds. 0700 and 0600 leave nothing to
  // group and others, and the exact comparison also catches a missing owner bit.
  EXPECT_EQ(folder_stat.st_mode & 0777, 0700u);
  EXPECT_EQ(file_stat.st_mode & 0777, 0600u);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
