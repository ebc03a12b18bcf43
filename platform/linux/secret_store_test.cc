// The secret stores of the Linux back end: what every store must do, run on
// the fake, the fallback file and (under run_with_keyring.sh) the Secret
// Service; then the fallback file's own rules.

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/fake/fake_secret_store.h"
#include "platform/linux/file_secret_store.h"
#include "platform/linux/linux_secret_store.h"
#include "platform/linux/secret_service_store.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"

namespace platform {
namespace {

using syncer::LogLevel;
using syncer::testing::ScopedLogCapture;
using syncer::testing::ScopedTempDir;

int ModeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Each store in turn; the service name keeps runs apart in a shared keyring.
void ExpectStoreContract(SecretStore* store, const std::string& service) {
  const std::string blob("\0binary\xff blob", 13);
  std::string secret = "untouched";
  EXPECT_EQ(store->Find(service, "Account", &secret), SecretResult::kNotFound);
  EXPECT_EQ(secret, "untouched");
  EXPECT_EQ(store->Delete(service, "Account"), SecretResult::kNotFound);

  ASSERT_EQ(store->Save(service, "Account", blob), SecretResult::kOk);
  ASSERT_EQ(store->Save(service, "Host", "host"), SecretResult::kOk);
  EXPECT_EQ(store->Find(service, "Account", &secret), SecretResult::kOk);
  EXPECT_EQ(secret, blob);
  EXPECT_EQ(store->Find(service + ".other", "Account", &secret),
            SecretResult::kNotFound);

  ASSERT_EQ(store->Save(service, "Account", "replaced"), SecretResult::kOk);
  EXPECT_EQ(store->Find(service, "Account", &secret), SecretResult::kOk);
  EXPECT_EQ(secret, "replaced");

  EXPECT_EQ(store->Delete(service, "Account"), SecretResult::kOk);
  EXPECT_EQ(store->Find(service, "Account", &secret), SecretResult::kNotFound);
  EXPECT_EQ(store->Find(service, "Host", &secret), SecretResult::kOk);
  EXPECT_EQ(secret, "host");
  EXPECT_EQ(store->Delete(service, "Host"), SecretResult::kOk);
}

TEST(SecretStoreContractTest, FakeAndFallbackFile) {
  FakeSecretStore fake;
  ExpectStoreContract(&fake, "org.drux.test");
  ScopedTempDir temp;
  FileSecretStore file(temp.path() + "/secrets");
  ExpectStoreContract(&file, "org.drux.test");
}

TEST(SecretServiceTest, KeepsTheContract) {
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
  LinuxSecretStore chooser("org.drux.test", temp.path() + "/secrets");
  EXPECT_FALSE(chooser.UsesFallback());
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

  ScopedTempDir fresh;
  FileSecretStore made(fresh.path() + "/new/org.drux.test");
  ASSERT_EQ(made.Save("svc", "acct", "token"), SecretResult::kOk);
  EXPECT_EQ(ModeOf(fresh.path() + "/new/org.drux.test"), 0700);
  EXPECT_EQ(ModeOf(made.path()), 0600);
}

TEST(FileSecretStoreTest, DamagedFileFailsWithoutBeingOverwritten) {
  ScopedTempDir temp;
  FileSecretStore store(temp.path());
  const std::string damaged = "{\"svc\": {\"acct\": \"not base64!\"}";
  std::ofstream(store.path()) << damaged;
  std::string secret;
  ScopedLogCapture capture;
  EXPECT_EQ(store.Find("svc", "acct", &secret), SecretResult::kFailed);
  EXPECT_EQ(store.Save("svc", "other", "x"), SecretResult::kFailed);
  EXPECT_EQ(store.Delete("svc", "acct"), SecretResult::kFailed);
  EXPECT_TRUE(capture.Contains(LogLevel::ERROR, "could not be parsed"));
  std::ifstream in(store.path());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);

  std::ofstream(store.path(), std::ios::trunc)
      << "{\"svc\": {\"acct\": \"not base64!\"}}";
  EXPECT_EQ(store.Find("svc", "acct", &secret), SecretResult::kFailed);
  EXPECT_TRUE(capture.Contains(LogLevel::ERROR, "svc/acct"));
}

TEST(LinuxSecretStoreTest, FallsBackToTheFileWithOneWarning) {
  const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved_value = saved != nullptr ? saved : "";
  ScopedTempDir temp;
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
    ASSERT_EQ(capture.Texts(LogLevel::WARN).size(), 1u);
    EXPECT_TRUE(capture.Contains(LogLevel::WARN, "No Secret Service answers"));
    EXPECT_FALSE(capture.ContainsAnywhere("token"));
    EXPECT_EQ(ModeOf(temp.path() + "/secrets/secrets.json"), 0600);
  }
  if (saved != nullptr) {
    setenv("DBUS_SESSION_BUS_ADDRESS", saved_value.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace
}  // namespace platform
