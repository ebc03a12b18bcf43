// The push channel on libsoup against a loopback wss server with a test
// authority.

#include <memory>
#include <string>

#include "api.pb.h"
#include "cocoa/Core/localization.h"
#include "desktop/mac/Desktop/Core/api.h"
#include "desktop/mac/Desktop/Core/push_channel.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Core/testing/account_fixture.h"
#include "desktop/mac/Desktop/Core/testing/recording_window.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/linux/testing/web_socket_test_server.h"
#include "platform/web_socket.h"
#include "syncer.pb.h"
#include "syncer/app/api/testing/test_certificates.h"
#include "syncer/core/base/testing/log_capture.h"

namespace account_testing {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using platform::testing::WebSocketTestServer;
using syncer::testing::ScopedLogCapture;

// The bytes of a sync response with a single thread that is its own root, enough for the store to
// take it and for a window to report its id.
std::string ThreadFrame(const std::string& id) {
  proto::api::SyncerResponse response;
  syncer::Thread* thread = response.mutable_payloads()->add_threads();
  thread->set_id(id);
  thread->set_sequence(1);
  thread->set_part_checksum(1);
  thread->set_root_id(id);
  return response.SerializeAsString();
}

class PushChannelSoupTest : public AccountFixture {
 protected:
  // The URLs come from the caller because the loopback server's address is known only at run time.
  std::shared_ptr<Syncer> MakeOwner(const std::string& listen,
                                    const std::string& notify) {
    return MakeSyncer(MakeAccount(kUserA, listen, notify));
  }

  void SetUp() override {
    AccountFixture::SetUp();
    // Made anew for each test. The ASSERT ends SetUp on failure, and the test body is then
    // skipped.
    ASSERT_TRUE(syncer::testing::MakeTestCertificates(&certificates_));
  }

  syncer::testing::TestCertificates certificates_;
  WebSocketTestServer server_;
};

// Both sockets go through a real TLS handshake, and the server's record of each request is
// compared with what the client should have sent.
TEST_F(PushChannelSoupTest, ConnectsWithExactlyTheThreeFields) {
  server_.EnableTls(certificates_.server_cert_pem, certificates_.server_key_pem);
  ASSERT_TRUE(server_.Start());
  platform_.UseSoupWebSockets(certificates_.ca_pem);
  const std::string listen = server_.Url("/listen/abc?key=secret-value");
  ScopedLogCapture log;
  std::shared_ptr<Syncer> syncer =
      MakeOwner(listen, server_.Url("/notify/abc"));
  syncer->EnterForeground(false);
  // Waits for both ends: the server has counted two connections, and the client has seen both
  // sockets open.
  ASSERT_TRUE(RunUntil([&] {
    return server_.ConnectionCount() == 2 &&
           syncer->push_channel()->socket(PushChannel::kListen)->IsOpen() &&
           syncer->push_channel()->socket(PushChannel::kNotify)->IsOpen();
  }));
  // The checks are the same for both connections, so it does not matter which of them arrived
  // first.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(server_.Path(i));
    EXPECT_EQ(server_.RequestHeader(i, "Authorization"),
              std::string("Bearer ") + kToken);
    EXPECT_EQ(server_.RequestHeader(i, "X-Drux-Device-Version"),
              API::EncodedDeviceVersion());
    EXPECT_EQ(server_.RequestHeader(i, "Accept-Language"),
              Localization::CurrentLocaleName());
    // An empty string stands for a field the request did not carry.
    EXPECT_EQ(server_.RequestHeader(i, "Cookie"), "");
  }
  // What is logged of the URL keeps no query value.
  EXPECT_TRUE(log.Contains(syncer::LogLevel::DATA, "LISTEN Connected to "));
  EXPECT_FALSE(log.ContainsAnywhere("secret-value"));

  // A frame over the real socket reaches the account's window.
  RecordingWindow window(&windows_, kUserA);
  // The two sockets connect in no fixed order, so the path tells which connection is LISTEN.
  const int listen_connection = server_.Path(0).starts_with("/listen") ? 0 : 1;
  server_.SendBinary(listen_connection, ThreadFrame("abcAAthr007"));
  ASSERT_TRUE(RunUntil([&] { return !window.ChangedIds().empty(); }));
  EXPECT_THAT(window.ChangedIds(), ElementsAre("abcAAthr007"));
  syncer->StopUpdating();
  // The close is seen from the server's side, which shows it reached the wire and was not merely
  // recorded in the client.
  EXPECT_TRUE(RunUntil([&] {
    return server_.IsClosed(0) && server_.IsClosed(1);
  }));
}

// The client is given the authority that signed this certificate, so the host name is the one
// thing that does not match.
TEST_F(PushChannelSoupTest, ACertificateForAnotherHostIsRefused) {
  syncer::testing::TestCertificates other;
  ASSERT_TRUE(syncer::testing::MakeTestCertificates(&other, "DNS:other.test"));
  server_.EnableTls(other.server_cert_pem, other.server_key_pem);
  ASSERT_TRUE(server_.Start());
  platform_.UseSoupWebSockets(other.ca_pem);
  ScopedLogCapture log;
  std::shared_ptr<Syncer> syncer =
      MakeOwner(server_.Url("/listen/abc"), server_.Url("/notify/abc"));
  syncer->EnterForeground(false);
  // A pending reconnection on both slots shows that both attempts failed and were reported to the
  // channel.
  ASSERT_TRUE(RunUntil([&] {
    return syncer->push_channel()->ReconnectPending(PushChannel::kListen) &&
           syncer->push_channel()->ReconnectPending(PushChannel::kNotify);
  }));
  EXPECT_TRUE(log.Contains(syncer::LogLevel::ERROR, "Could not connect to wss://"));
  // Neither attempt got far enough for the server to count it as a connection.
  EXPECT_EQ(server_.ConnectionCount(), 0);
  // Cancels the two waiting reconnections before the server goes away.
  syncer->StopUpdating();
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace account_testing
