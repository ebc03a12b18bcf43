/*
 * Saves one item, then turns on each failure switch in turn and checks both the result and what is
 * left untouched.
 */
#include "platform/fake/fake_secret_store.h"

#include <string>

#include "gtest/gtest.h"
#include "syncer/core/base/testing/log_capture.h"

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

using syncer::LogLevel;
using syncer::testing::ScopedLogCapture;

TEST(FakeSecretStoreTest, SwitchesFailTheWayARealStoreDoes) {
  FakeSecretStore store;
  ASSERT_EQ(store.Save("svc", "acct", "0123456789"), SecretResult::kOk);
  std::string secret = "untouched";

  store.set_corrupt(true);
  EXPECT_EQ(store.Find("svc", "acct", &secret), SecretResult::kOk);
  // Ten characters cut to half leave the first five.
  EXPECT_EQ(secret, "01234");
  store.set_corrupt(false);

  store.set_fail_writes(true);
  {
    ScopedLogCapture capture;
    EXPECT_EQ(store.Save("svc", "acct", "new"), SecretResult::kFailed);
    EXPECT_EQ(store.Delete("svc", "acct"), SecretResult::kFailed);
    // One error line for the refused save and one for the refused delete.
    EXPECT_EQ(capture.Texts(LogLevel::ERROR).size(), 2u);
  }
  EXPECT_EQ(store.Find("svc", "acct", &secret), SecretResult::kOk);
  // Reads still work while writes are refused, and the old value shows that neither call changed
  // the item.
  EXPECT_EQ(secret, "0123456789");
  store.set_fail_writes(false);

  store.set_unavailable(true);
  // The last Find filled this in, so it is reset to show that a failed one does not write to it.
  secret = "untouched";
  EXPECT_EQ(store.Find("svc", "acct", &secret), SecretResult::kFailed);
  EXPECT_EQ(store.Find("svc", "missing", &secret), SecretResult::kFailed);
  EXPECT_EQ(secret, "untouched");
  EXPECT_EQ(store.save_count(), 1);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform
