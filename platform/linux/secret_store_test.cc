// The secret stores of the Linux back end: what every store must do, run on
// the fake, the fallback file and (under run_with_keyring.sh) the Secret
// Service; then the fallback file's own rules.

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/fake/fake_secret_store.h"
#include "platform/linux/file_secret_store.h"
#include "platform/linux/linux_secret_store.h"
#include "platform/linux/secret_service_store.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

using syncer::LogLevel;
using syncer::testing::ScopedLogCapture;
using syncer::testing::ScopedTempDir;

// Only the permission bits are kept, because st_mode also carries the file type, which would spoil
// a comparison with 0600 or 0700.
int ModeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Each store in turn; the service name keeps runs apart in a shared keyring.
void ExpectStoreContract(SecretStore* store, const std::string& service) {
  // The length is given because the string starts with a NUL: 1 byte for it, 6 for "binary", 1 for
  // 0xff and 5 for " blob" make 13. Without it the constructor would stop at the NUL and an empty
  // secret would be tested.
  const std::string blob("\0binary\xff blob", 13);
  // A marker value: a Find that misses must leave the caller's string alone, which the next two
  // checks prove.
  std::string secret = "untouched";
  EXPECT_EQ(store->Find(service, "Account", &secret), SecretResult::kNotFound);
  EXPECT_EQ(secret, "untouched");
  EXPECT_EQ(store->Delete(service, "Account"), SecretResult::kNotFound);

  // An ASSERT returns from this helper only, so a test that calls it for several stores still goes
  // on to the next one.
  ASSERT_EQ(store->Save(service, "Account", blob), SecretResult::kOk);
  ASSERT_EQ(store->Save(service, "Host", "host"), SecretResult::kOk);
  EXPECT_EQ(store->Find(service, "Account", &secret), SecretResult::kOk);
  EXPECT_EQ(secret, blob);
  // The service is part of the key: the same account name under another service must not be found.
  EXPECT_EQ(store->Find(service + ".other", "Account", &secret),
            SecretResult::kNotFound);

  // Saving under a key that exists replaces its value and is not an error.
  ASSERT_EQ(store->Save(service, "Account", "replaced"), SecretResult::kOk);
  EXPECT_EQ(store->Find(service, "Account", &secret), SecretResult::kOk);
  EXPECT_EQ(secret, "replaced");

  EXPECT_EQ(store->Delete(service, "Account"), SecretResult::kOk);
  EXPECT_EQ(store->Find(service, "Account", &secret), SecretResult::kNotFound);
  // Host shares the service with the deleted Account and must survive, so Delete may not work on
  // the service as a whole.
  EXPECT_EQ(store->Find(service, "Host", &secret), SecretResult::kOk);
  EXPECT_EQ(secret, "host");
  // Both items are gone at the end, which leaves nothing behind in a keyring that outlives the
  // test.
  EXPECT_EQ(store->Delete(service, "Host"), SecretResult::kOk);
}

TEST(SecretStoreContractTest, FakeAndFallbackFile) {
  FakeSecretStore fake;
  ExpectStoreContract(&fake, "org.drux.test");
  ScopedTempDir temp;
  // The test does not create this folder, so the contract's first Find and Delete meet a store
  // without a file and must answer kNotFound, not kFailed.
  FileSecretStore file(temp.path() + "/secrets");
  ExpectStoreContract(&file, "org.drux.test");
}

TEST(SecretServiceTest, KeepsTheContract) {
  // Checked before anything contacts the Secret Service, so an ordinary run does not write test
  // items into the user's own keyring.
  if (getenv("DRUX_TEST_KEYRING") == nullptr) {
    GTEST_SKIP() << "runs only under platform/linux/run_with_keyring.sh, "
                    "which gives it a keyring of its own";
  }
  std::string reason;
  if (!SecretServiceStore::IsAvailable(&reason)) {
    GTEST_SKIP() << "no Secret Service answers: " << reason;
  }
  SecretServiceStore store("org.drux.test");
  ExpectStoreContract(&store, "org.drux.test." + std::to_string(getpid()));

  ScopedTempDir temp;
  // IsAvailable has just answered, so the store that chooses between keyring and file must choose
  // the keyring here.
  LinuxSecretStore chooser("org.drux.test", temp.path() + "/secrets");
  EXPECT_FALSE(chooser.UsesFallback());
}

// The environment is tested first, so without the variable no Secret Service is asked at all. The
// reason is dropped, as callers need only yes or no.
bool KeyringAnswers() {
  if (getenv("DRUX_TEST_KEYRING") == nullptr) return false;
  std::string reason;
  return SecretServiceStore::IsAvailable(&reason);
}

bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Sets the file's modification time `seconds` away from now.
void Touch(const std::string& path, int seconds) {
  // utimes takes the access time first and the modification time second; both get the same value.
  // With -3600 the file looks an hour old, with 3600 an hour newer than now, a gap wide enough
  // that the clock's resolution cannot change the order.
  timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec += seconds;
  times[1] = times[0];
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

// Takes the place of the availability probe in LinuxSecretStore, so a test can force the fallback
// file while a keyring is in fact running.
bool NoBus(std::string* reason) {
  *reason = "no session bus";
  return false;
}

// Measured before the mend: saved to the file in a run without a session
// bus, "not found" in the next run with a keyring (the user looked signed
// out), and the token left in the file for good.
TEST(SecretServiceTest, ItemsSavedWithoutABusMoveIntoTheKeyring) {
  if (!KeyringAnswers()) {
    GTEST_SKIP() << "runs only under platform/linux/run_with_keyring.sh";
  }
  const std::string service = "org.drux.test.move." + std::to_string(getpid());
  ScopedTempDir temp;
  const std::string folder = temp.path() + "/secrets";
  const std::string file = folder + "/secrets.json";
  SecretServiceStore keyring("org.drux.test");

  // A run without a session bus keeps its items in the file.
  {
    LinuxSecretStore without_bus("org.drux.test", folder, NoBus);
    ASSERT_EQ(without_bus.Save(service, "MultiAccount", "accounts"), SecretResult::kOk);
    ASSERT_EQ(without_bus.Save(service, "Account", "file account"), SecretResult::kOk);
    EXPECT_TRUE(without_bus.UsesFallback());
  }
  // The keyring got an Account item after the file was written (an older
  // build signed in again in a run with a keyring).
  Touch(file, -3600);
  // Account now exists in both places with the keyring's copy an hour newer, while MultiAccount is
  // in the file alone. The two items thus take different ways: one must be moved, the other
  // dropped.
  ASSERT_EQ(keyring.Save(service, "Account", "keyring account"), SecretResult::kOk);

  ScopedLogCapture capture;
  {
    // No probe is passed this time, so the store finds the real keyring and has the file's items
    // to deal with.
    LinuxSecretStore with_keyring("org.drux.test", folder);
    std::string secret;
    EXPECT_EQ(with_keyring.Find(service, "MultiAccount", &secret), SecretResult::kOk);
    EXPECT_EQ(secret, "accounts");
    EXPECT_FALSE(with_keyring.UsesFallback());
    EXPECT_EQ(with_keyring.Find(service, "Account", &secret), SecretResult::kOk);
    EXPECT_EQ(secret, "keyring account");
  }
  // Neither item may stay behind on disk, the dropped one included.
  EXPECT_FALSE(Exists(file));
  // Of the file's two items MultiAccount counts as moved and Account, older than the keyring's
  // copy, as dropped: 1 and 1.
  EXPECT_TRUE(capture.Contains(LogLevel::INFO, "Moved 1 secrets"));
  EXPECT_TRUE(capture.Contains(LogLevel::INFO, "Dropped 1 secrets"));
  // The log may give counts but not the secret's value, which is "accounts".
  EXPECT_FALSE(capture.ContainsAnywhere("accounts"));
  // The item is in the keyring itself.
  std::string secret;
  // Asked through the plain keyring store, so a value that the choosing store merely read from the
  // file would not pass.
  EXPECT_EQ(keyring.Find(service, "MultiAccount", &secret), SecretResult::kOk);
  EXPECT_EQ(secret, "accounts");

  // A file written after the keyring's item replaces it.
  {
    LinuxSecretStore without_bus("org.drux.test", folder, NoBus);
    ASSERT_EQ(without_bus.Save(service, "Account", "signed in again"), SecretResult::kOk);
  }
  // The keyring's Account was saved moments ago; dating the file an hour ahead makes the file the
  // newer of the two beyond doubt.
  Touch(file, 3600);
  {
    LinuxSecretStore with_keyring("org.drux.test", folder);
    EXPECT_EQ(with_keyring.Find(service, "Account", &secret), SecretResult::kOk);
    EXPECT_EQ(secret, "signed in again");
  }
  EXPECT_FALSE(Exists(file));
  EXPECT_EQ(keyring.Find(service, "Account", &secret), SecretResult::kOk);
  EXPECT_EQ(secret, "signed in again");
  // These deletions clear the keyring and also show that both items were really there, since a
  // missing one would give kNotFound.
  for (const char* account : {"MultiAccount", "Account"}) {
    EXPECT_EQ(keyring.Delete(service, account), SecretResult::kOk) << account;
  }
}

TEST(SecretServiceTest, ItemsOfAnotherSchemaAreNotOurs) {
  if (!KeyringAnswers()) {
    GTEST_SKIP() << "runs only under platform/linux/run_with_keyring.sh";
  }
  const std::string service = "org.drux.test.schema." + std::to_string(getpid());
  SecretServiceStore ours("org.drux.test");
  // The two stores differ only in the name given to the constructor; service and account are the
  // same below, so that name alone must keep their items apart.
  SecretServiceStore theirs("org.other.program");
  ASSERT_EQ(theirs.Save(service, "Host", "theirs"), SecretResult::kOk);
  std::string secret;
  EXPECT_EQ(ours.Find(service, "Host", &secret), SecretResult::kNotFound);
  EXPECT_EQ(ours.Delete(service, "Host"), SecretResult::kNotFound);
  // Saving must add a second item beside the other store's and not replace it, which the four
  // checks after this confirm.
  ASSERT_EQ(ours.Save(service, "Host", "ours"), SecretResult::kOk);
  EXPECT_EQ(ours.Find(service, "Host", &secret), SecretResult::kOk);
  EXPECT_EQ(secret, "ours");
  EXPECT_EQ(theirs.Find(service, "Host", &secret), SecretResult::kOk);
  EXPECT_EQ(secret, "theirs");
  EXPECT_EQ(ours.Delete(service, "Host"), SecretResult::kOk);
  // kOk here shows that the deletion just before removed only the item of its own store.
  EXPECT_EQ(theirs.Delete(service, "Host"), SecretResult::kOk);
}

TEST(FileSecretStoreTest, TheFileGoesWithItsLastItem) {
  ScopedTempDir temp;
  FileSecretStore store(temp.path() + "/secrets");
  ASSERT_EQ(store.Save("svc", "a", "1"), SecretResult::kOk);
  // A different service on purpose: Items must list the whole file, and the file may go only when
  // no service has an item left.
  ASSERT_EQ(store.Save("other", "b", "2"), SecretResult::kOk);
  std::vector<FileSecretStore::Item> items;
  int64_t written = 0;
  ASSERT_TRUE(store.Items(&items, &written));
  EXPECT_EQ(items.size(), 2u);
  EXPECT_GT(written, 0);
  EXPECT_EQ(store.Delete("svc", "a"), SecretResult::kOk);
  EXPECT_TRUE(Exists(store.path()));
  EXPECT_EQ(store.Delete("other", "b"), SecretResult::kOk);
  EXPECT_FALSE(Exists(store.path()));
  // The vector and the time still hold the first answer, so Items must reset both. A missing file
  // counts as an empty store: true, no items, time 0.
  ASSERT_TRUE(store.Items(&items, &written));
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(written, 0);
}

TEST(FileSecretStoreTest, KeepsItsFileAndFolderPrivate) {
  ScopedTempDir temp;
  const std::string folder = temp.path() + "/data/org.drux.test";
  ASSERT_EQ(mkdir((temp.path() + "/data").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);  // too open: made private
  FileSecretStore store(folder);
  ASSERT_EQ(store.Save("svc", "acct", "token"), SecretResult::kOk);
  EXPECT_EQ(ModeOf(folder), 0700);
  EXPECT_EQ(ModeOf(store.path()), 0600);

  // Second case: neither "new" nor the folder in it exists, so Save has to create both levels and
  // make the last one private.
  ScopedTempDir fresh;
  FileSecretStore made(fresh.path() + "/new/org.drux.test");
  ASSERT_EQ(made.Save("svc", "acct", "token"), SecretResult::kOk);
  EXPECT_EQ(ModeOf(fresh.path() + "/new/org.drux.test"), 0700);
  EXPECT_EQ(ModeOf(made.path()), 0600);
}

TEST(FileSecretStoreTest, DamagedFileFailsWithoutBeingOverwritten) {
  ScopedTempDir temp;
  // The store's folder is the temporary folder itself, which exists, so the test can write the
  // file before the store has saved anything.
  FileSecretStore store(temp.path());
  // Two braces are opened and one is closed, so the text as a whole is not valid JSON.
  const std::string damaged = "{\"svc\": {\"acct\": \"not base64!\"}";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the store reads it.
  std::ofstream(store.path()) << damaged;
  std::string secret;
  ScopedLogCapture capture;
  EXPECT_EQ(store.Find("svc", "acct", &secret), SecretResult::kFailed);
  // Save must refuse too: starting afresh from an empty file would destroy whatever could still be
  // rescued from the damaged one.
  EXPECT_EQ(store.Save("svc", "other", "x"), SecretResult::kFailed);
  EXPECT_EQ(store.Delete("svc", "acct"), SecretResult::kFailed);
  EXPECT_TRUE(capture.Contains(LogLevel::ERROR, "could not be parsed"));
  std::ifstream in(store.path());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);

  // The braces now match, so the file parses and only the value is bad: spaces and "!" are not
  // base64. The error must name the item, here svc/acct.
  std::ofstream(store.path(), std::ios::trunc)
      << "{\"svc\": {\"acct\": \"not base64!\"}}";
  EXPECT_EQ(store.Find("svc", "acct", &secret), SecretResult::kFailed);
  EXPECT_TRUE(capture.Contains(LogLevel::ERROR, "svc/acct"));
}

TEST(LinuxSecretStoreTest, FallsBackToTheFileWithOneWarning) {
  const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied, because setenv below may invalidate the pointer that getenv returned.
  const std::string saved_value = saved != nullptr ? saved : "";
  ScopedTempDir temp;
  // Nothing listens at this path inside the fresh folder, so connecting to the session bus fails
  // whatever the machine offers.
  setenv("DBUS_SESSION_BUS_ADDRESS",
         ("unix:path=" + temp.path() + "/no-bus").c_str(), 1);
  {
    LinuxSecretStore store("org.drux.test", temp.path() + "/secrets");
    ScopedLogCapture capture;
    ASSERT_EQ(store.Save("svc", "acct", "token"), SecretResult::kOk);
    std::string secret;
    EXPECT_EQ(store.Find("svc", "acct", &secret), SecretResult::kOk);
    EXPECT_EQ(secret, "token");
    EXPECT_TRUE(store.UsesFallback());
    // Save and Find both run without a keyring, yet only one warning may appear.
    ASSERT_EQ(capture.Texts(LogLevel::WARN).size(), 1u);
    EXPECT_TRUE(capture.Contains(LogLevel::WARN, "No Secret Service answers"));
    EXPECT_FALSE(capture.ContainsAnywhere("token"));
    EXPECT_EQ(ModeOf(temp.path() + "/secrets/secrets.json"), 0600);
  }
  // The environment belongs to the whole process, so later tests would see a change left here. A
  // variable that was not set is removed again, not set to an empty value.
  if (saved != nullptr) {
    setenv("DBUS_SESSION_BUS_ADDRESS", saved_value.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform
