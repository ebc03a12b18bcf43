// Two accounts side by side in one container: real stores, the fake sync
// service on loopback, and their push channels on libsoup against a
// loopback wss server with a test authority.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api.pb.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/push_channel.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Core/testing/account_fixture.h"
#include "desktop/mac/Desktop/Core/testing/recording_window.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/linux/testing/web_socket_test_server.h"
#include "syncer.pb.h"
#include "syncer/app/api/testing/test_certificates.h"
#include "syncer/core/store/database.h"

namespace account_testing {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using platform::testing::WebSocketTestServer;

syncer::Thread NewThread(const std::string& id) {
  syncer::Thread thread;
  thread.set_id(id);
  thread.set_sequence(1);
  thread.set_part_checksum(1);
  thread.set_root_id(id);
  thread.set_title("Plans " + id);
  return thread;
}

// The binary message a server pushes: a serialized response carrying one thread, built like the
// one put into the sync service.
std::string ThreadFrame(const std::string& id) {
  proto::api::SyncerResponse response;
  *response.mutable_payloads()->add_threads() = NewThread(id);
  return response.SerializeAsString();
}

class AccountsEndToEndTest : public AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    syncer::testing::TestCertificates certificates;
    ASSERT_TRUE(syncer::testing::MakeTestCertificates(&certificates));
    // The certificate is set before Start, so the first connection already meets TLS.
    sockets_.EnableTls(certificates.server_cert_pem, certificates.server_key_pem);
    ASSERT_TRUE(sockets_.Start());
    // The server's certificate comes from a test authority that a client would not otherwise
    // accept, so without this no push channel could open.
    platform_.UseSoupWebSockets(certificates.ca_pem);
  }

  // Puts the user id into both paths and the token. For abcAEuser01 they are /listen/abcAEuser01,
  // /notify/abcAEuser01 and token-abcAEuser01, so a connection's path alone tells its account and
  // channel.
  Account SocketAccount(const std::string& user_id) {
    return Account(user_id, std::string("token-") + user_id, "desktopFold",
                   sockets_.Url("/listen/" + user_id),
                   sockets_.Url("/notify/" + user_id), "presence-" + user_id, Development());
  }

  // The server's connection for `path`, the latest one; -1 when none.
  int Connection(const std::string& path) {
    // Counts down, so after a reconnect the new connection is found before an older one with the
    // same path.
    for (int i = sockets_.ConnectionCount() - 1; i >= 0; --i) {
      if (sockets_.Path(i) == path) return i;
    }
    return -1;
  }
  // False both when nothing ever connected on `path` and when its latest connection has closed.
  bool Open(const std::string& path) {
    const int i = Connection(path);
    return i >= 0 && !sockets_.IsClosed(i);
  }

  WebSocketTestServer sockets_;
};

// One long scenario in which each stage builds on the one before: connect, receive pushes, go to
// the background, sign one account out, shut down.
TEST_F(AccountsEndToEndTest, TwoAccountsRunSideBySide) {
  // The servers hold one thread before the first sync.
  service_.Put(NewThread("abcAAthr100"));
  MultiAccount::Accounts accounts;
  accounts.emplace(kUserA, SocketAccount(kUserA));
  accounts.emplace(kUserB, SocketAccount(kUserB));
  auto container = std::make_unique<Application>(
      TestHost(), MultiAccount("multi", std::move(accounts)), kUserA, false,
      services());
  Application::set_instance(container.get());
  Syncer* a = container->SyncerForUserId(kUserA);
  Syncer* b = container->SyncerForUserId(kUserB);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Each window records the changed ids it is told of, which is how the test sees where a pushed
  // frame went.
  RecordingWindow a_window(&windows_, kUserA, "presence-abcAEuser01/1");
  RecordingWindow b_window(&windows_, kUserB, "presence-defAEuser02/1");

  // The default account is active: LISTEN and NOTIFY; the other NOTIFY only.
  container->StartUpdatingAndUpdateInbox(true);
  // Both ends are asked, because the server may list a connection while the client is still
  // finishing its handshake.
  ASSERT_TRUE(RunUntil([&] {
    return Open("/listen/abcAEuser01") && Open("/notify/abcAEuser01") &&
           Open("/notify/defAEuser02") &&
           a->push_channel()->socket(PushChannel::kListen)->IsOpen() &&
           b->push_channel()->socket(PushChannel::kNotify)->IsOpen();
  }));
  // -1 means that no such connection was ever made, which is stronger than finding a closed one.
  EXPECT_EQ(Connection("/listen/defAEuser02"), -1);
  EXPECT_EQ(sockets_.RequestHeader(Connection("/listen/abcAEuser01"),
                                   "Authorization"),
            "Bearer token-abcAEuser01");
  EXPECT_EQ(sockets_.RequestHeader(Connection("/notify/defAEuser02"),
                                   "Authorization"),
            "Bearer token-defAEuser02");
  // The first sync brought the server's thread to the active account.
  ASSERT_TRUE(RunUntil([&] {
    syncer::Thread stored;
    return a->database()->LoadObject("abcAAthr100", &stored, false);
  }));

  // A pushed frame reaches only its account's windows.
  sockets_.SendBinary(Connection("/listen/abcAEuser01"),
                      ThreadFrame("abcAAthr201"));
  ASSERT_TRUE(RunUntil([&] {
    for (const std::string& id : a_window.ChangedIds()) {
      if (id == "abcAAthr201") return true;
    }
    return false;
  }));
  sockets_.SendBinary(Connection("/notify/defAEuser02"),
                      ThreadFrame("abcAAthr202"));
  ASSERT_TRUE(RunUntil([&] {
    for (const std::string& id : b_window.ChangedIds()) {
      if (id == "abcAAthr202") return true;
    }
    return false;
  }));
  // An absence cannot be waited for, so stray deliveries get their chance to arrive before the two
  // negative checks.
  platform_.Settle();
  EXPECT_THAT(a_window.ChangedIds(), Not(Contains("abcAAthr202")));
  EXPECT_THAT(b_window.ChangedIds(), Not(Contains("abcAAthr201")));
  // The stores have to be apart as well as the windows: the frame sent to the first account must
  // not be found in the second one's database.
  syncer::Thread stored;
  EXPECT_TRUE(a->database()->LoadObject("abcAAthr201", &stored, false));
  EXPECT_FALSE(b->database()->LoadObject("abcAAthr201", &stored, false));
  EXPECT_TRUE(b->database()->LoadObject("abcAAthr202", &stored, false));

  // 300 s without focus: LISTEN closes, NOTIFY stays for both.
  container->UpdateForegroundState();
  // Moves the platform's clock by the whole delay instead of waiting it out.
  platform_.AdvanceBy(Application::kBackgroundDelaySeconds);
  ASSERT_TRUE(container->background());
  // The close travels over a real socket, so it is waited for. Checking NOTIFY only after it shows
  // that LISTEN alone was dropped.
  ASSERT_TRUE(RunUntil([&] { return !Open("/listen/abcAEuser01"); }));
  EXPECT_TRUE(Open("/notify/abcAEuser01"));
  EXPECT_TRUE(Open("/notify/defAEuser02"));

  // One account signs out: its socket closes and its store goes; the other
  // keeps running.
  const std::string b_store = StorePath(kUserB);
  container->LogoutForUser(kUserB);
  // The container gives this Syncer up at sign-out, so the raw pointer is cleared and not used
  // again.
  b = nullptr;
  // Closing the socket and removing the store may finish in either order, so both are awaited
  // together.
  ASSERT_TRUE(RunUntil([&] {
    return !Open("/notify/defAEuser02") && !std::filesystem::exists(b_store);
  }));
  EXPECT_TRUE(Open("/notify/abcAEuser01"));
  // Sent over NOTIFY, since this account's LISTEN was closed in the background. Its arrival in the
  // store shows that the other account's sign-out left this one working.
  sockets_.SendBinary(Connection("/notify/abcAEuser01"),
                      ThreadFrame("abcAAthr203"));
  ASSERT_TRUE(RunUntil([&] {
    return a->database()->LoadObject("abcAAthr203", &stored, false);
  }));

  // Shut down in stages: updating stops first, then the queues, and the container is destroyed
  // last.
  container->StopUpdating();
  container->StopQueues();
  // Cleared before the container is destroyed, so the global instance never points to a dead
  // object.
  Application::set_instance(nullptr);
  container.reset();
  platform_.Settle();
  // Seen from the server, the remaining account's connection has to close too, so the shutdown
  // leaves no NOTIFY socket open.
  EXPECT_TRUE(RunUntil([&] { return !Open("/notify/abcAEuser01"); }));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace account_testing
