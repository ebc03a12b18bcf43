/*
 * Runs MacAPI against a fake HTTP server on this machine and checks what was sent, returned,
 * logged and written to disk. The fixture uses that server as both API and CDN; tests script its
 * replies, make a call, then read back the recorded requests. The delegate is a strict mock, so a
 * sign-out request that no test announced is a failure. After each test the captured logs are
 * searched for the token. Calls run on the test's own thread, which works because the main thread
 * is registered only inside the death test's child process.
 */
#include "syncer/app/api/mac_api.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api.pb.h"
#include "cocoa/Core/http.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer.pb.h"
#include "syncer/app/api/http_connection.h"
#include "syncer/app/api/testing/fake_http_server.h"
#include "syncer/app/api/testing/mock_delegate.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/main_thread.h"
#include "syncer/core/base/testing/log_capture.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::_;
using ::testing::StrictMock;
using testing::FakeHttpServer;
using testing::MockDelegate;
using testing::ScopedLogCapture;

// Distinctive text, so that a hit in the logs can only be the token itself.
constexpr char kToken[] = "tok-SECRET-5f2a9";
constexpr char kUserId[] = "user-1";

using Names = std::set<std::string>;

FakeHttpServer::Reply Answer(int status, std::string body = "") {
  FakeHttpServer::Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// The request is taken but nothing comes back, so a call hangs until it times out or is cancelled.
FakeHttpServer::Reply Silence() {
  FakeHttpServer::Reply reply;
  reply.silent = true;
  return reply;
}

// Names come in readdir's order, which is not sorted, so comparing whole lists is reliable only
// for at most one entry. A directory that cannot be opened gives an empty list.
std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// A missing file reads as empty text, so a match with non-empty text also proves that the file
// exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class MacApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the test body be skipped, so no test runs without a server.
    ASSERT_TRUE(server_.Start());
    api_ = std::make_unique<MacAPI>(&delegate_, server_.base_url(), kToken,
                                    server_.base_url() + "/cdn", kUserId);
  }

  void TearDown() override {
    // Whatever happened, the token never reached a log line.
    EXPECT_FALSE(logs_.ContainsAnywhere(kToken));
  }

  // Answers every request with `reply`.
  void ReplyWith(FakeHttpServer::Reply reply) {
    // The reply is captured by value because the script is used long after this function has
    // returned.
    server_.SetScript([reply](const FakeHttpServer::Request&) { return reply; });
  }

  // With no request recorded, the test is marked failed and an empty request returned, as back()
  // on an empty vector is undefined.
  FakeHttpServer::Request LastRequest() {
    auto requests = server_.requests();
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? FakeHttpServer::Request() : requests.back();
  }

  // Members are destroyed in reverse order: api_ goes first, before the delegate it points to and
  // the server it talks to, and the log capture goes last.
  ScopedLogCapture logs_;
  FakeHttpServer server_;
  StrictMock<MockDelegate> delegate_;
  std::unique_ptr<MacAPI> api_;
};

// Header names are compared as whole sets, so a header that libcurl adds by itself, such as Accept
// or Expect, fails the test just as a missing one does.
TEST_F(MacApiTest, SendsExactlyTheListedHeaders) {
  proto::api::GenericResponse response;
  ASSERT_TRUE(api_->ApiCall("partial", "body", &response, false, nullptr));
  FakeHttpServer::Request put = LastRequest();
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.target, "/2/partial");
  EXPECT_EQ(put.HeaderNames(), (Names{"authorization", "content-encoding",
                                      "content-length", "host", "user-agent"}));
  EXPECT_EQ(put.Header("authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(put.Header("content-encoding"), "identity");
  EXPECT_EQ(put.Header("user-agent"), HTTP::UserAgent());
  EXPECT_EQ(put.body, "body");

  // A GET without a body still names its encoding and carries the token.
  Payload payload;
  // The URL lies on the API's own server, which is why this download carries the token.
  ASSERT_TRUE(api_->DownloadBulkPayload(server_.base_url() + "/bulk/7", &payload));
  FakeHttpServer::Request get = LastRequest();
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.target, "/bulk/7");
  EXPECT_EQ(get.HeaderNames(), (Names{"authorization", "content-encoding",
                                      "host", "user-agent"}));
  EXPECT_EQ(get.Header("authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(get.Header("content-encoding"), "identity");

  // The CDN gets neither token nor encoding, and never the fragment.
  char dir[] = "/tmp/mac_api_test.XXXXXX";
  // mkdtemp writes the final name into its argument, hence the char array instead of a pointer to
  // a literal.
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/file";
  ASSERT_TRUE(api_->CdnDownloadHashToPath("abc123", path));
  FakeHttpServer::Request cdn = LastRequest();
  EXPECT_EQ(cdn.method, "GET");
  EXPECT_EQ(cdn.target, "/cdn/abc123");
  EXPECT_EQ(cdn.HeaderNames(), (Names{"host", "user-agent"}));
  unlink(path.c_str());
  rmdir(dir);
}

// The sizes sit on both sides of the limit: 1023 bytes stay plain, 1024 are compressed, and
// without permission even 50000 stay plain.
TEST_F(MacApiTest, GzipsOnlyAllowedBodiesOfAtLeast1024Bytes) {
  struct Case {
    size_t size;
    bool gzip_allowed;
    const char* encoding;
  } cases[] = {
      {1023, true, "identity"}, {1024, true, "gzip"},
      {50000, true, "gzip"},    {1024, false, "identity"},
      {50000, false, "identity"}, {0, true, "identity"},
  };
  for (const Case& c : cases) {
    std::string body;
    // Repeats "abcdefg", so the content is predictable at any length.
    for (size_t i = 0; i < c.size; ++i) body += static_cast<char>('a' + i % 7);
    proto::api::GenericResponse response;
    ASSERT_TRUE(api_->ApiCall("save-payloads", body, &response, c.gzip_allowed,
                              nullptr));
    FakeHttpServer::Request request = LastRequest();
    EXPECT_EQ(request.Header("content-encoding"), c.encoding) << c.size;
    // `body` is the decoded form and must match in every case; `raw_body` holds the bytes as sent,
    // which differ from it only under gzip.
    EXPECT_EQ(request.body, body) << c.size;
    EXPECT_EQ(request.raw_body != body, std::string(c.encoding) == "gzip")
        << c.size;
  }
}

TEST_F(MacApiTest, StatusAndParsing) {
  proto::api::GenericResponse filled;
  filled.set_unused(true);
  // An empty 200 body is a valid message with default values. In "\xff\xff\xff" every byte has the
  // varint continuation bit set, so the input ends inside the first tag and parsing fails.
  struct Case {
    int status;
    std::string body;
    bool result;
    const char* error_log;
  } cases[] = {
      {200, filled.SerializeAsString(), true, nullptr},
      {200, "", true, nullptr},
      {200, "\xff\xff\xff", false, "Failed to parse proto response for URL: "},
      {500, "boom", false, " failed with HTTP status 500"},
      {404, "", false, " failed with HTTP status 404"},
  };
  for (const Case& c : cases) {
    // A capture for each case, so an error line from an earlier case cannot satisfy this one.
    ScopedLogCapture logs;
    ReplyWith(Answer(c.status, c.body));
    proto::api::GenericResponse response;
    // Starts at -1 because 0 is a real result ("no answer"); this way a status that was never
    // written shows up.
    int status = -1;
    EXPECT_EQ(api_->ApiCall("account", "x", &response, false, &status), c.result)
        << c.status;
    EXPECT_EQ(status, c.status);
    if (c.result) {
      // Tells the two good cases apart: the filled message must arrive with its flag set, the
      // empty body must leave it unset.
      EXPECT_EQ(response.unused(), c.body == filled.SerializeAsString());
    }
    if (c.error_log) {
      EXPECT_TRUE(logs.Contains(LogLevel::ERROR, c.error_log));
    }
  }
}

TEST_F(MacApiTest, LogsServerTimingHeaders) {
  FakeHttpServer::Reply reply;
  reply.headers = {{"X-Drux-Request-Cost", "12"},
                   {"X-Drux-Tracer-Stats", "db=3"},
                   {"X-Drux-Tracer-Id", "g7"}};
  ReplyWith(reply);
  proto::api::GenericResponse response;
  ASSERT_TRUE(api_->ApiCall("search", "x", &response, false, nullptr));
  EXPECT_TRUE(logs_.Contains(LogLevel::DATA, "PUT " + server_.base_url() +
                                                 "/2/search request (1 bytes)"));
  // Matched as one string, which also fixes the order of the three fields and the single space
  // before each.
  EXPECT_TRUE(logs_.Contains(
      LogLevel::DATA, " server_response_time_ms=12 db=3 global_id=g7"));
}

// The same kind of text arrives with 500, 403 and 401 to show that the wording decides, not the
// status: a plain 401 "Unauthorized" signs nobody out.
TEST_F(MacApiTest, RefusedTokenAsksTheShellToSignOut) {
  struct Case {
    int status;
    const char* body;
    std::optional<proto::api::SignOutReason_Code> reason;
  } cases[] = {
      {500, "OAuth token is invalid or expired (simple expiration)",
       proto::api::SignOutReason::EXPIRED_TOKEN},
      {403, "(simple expiration): OAuth token is invalid or expired",
       proto::api::SignOutReason::EXPIRED_TOKEN},
      {401, "error: OAuth token is invalid or expired",
       proto::api::SignOutReason::INVALID_TOKEN},
      {401, "Unauthorized", std::nullopt},
      {500, "(simple expiration)", std::nullopt},
  };
  // Each round first settles the expectation of the round before; the last one is checked when the
  // mock is destroyed.
  for (const Case& c : cases) {
    ::testing::Mock::VerifyAndClearExpectations(&delegate_);
    // Without an expectation the strict mock turns any call into a failure, which is how the cases
    // with no reason are checked.
    if (c.reason) {
      EXPECT_CALL(delegate_, ClientShouldSignOut(*c.reason, kUserId)).Times(1);
    }
    ReplyWith(Answer(c.status, c.body));
    proto::api::GenericResponse response;
    int status = 0;
    EXPECT_FALSE(api_->ApiCall("partial", "x", &response, false, &status));
    EXPECT_EQ(status, c.status);
  }
  EXPECT_EQ(API::GetSignOutReason(static_cast<const char*>(nullptr)),
            proto::api::SignOutReason::VALID_TOKEN);
}

TEST_F(MacApiTest, OnlyAnswersToTheTokenSignTheUserOut) {
  const std::string refusal = "OAuth token is invalid or expired";
  FakeHttpServer other;
  ASSERT_TRUE(other.Start());
  other.SetScript([&](const FakeHttpServer::Request&) {
    return Answer(401, refusal);
  });
  // One path redirects to the other server with 307; every other path gives the same refusal
  // directly, so both servers answer with identical text and only the token's presence differs.
  server_.SetScript([&](const FakeHttpServer::Request& request) {
    if (request.target == "/2/to-other") {
      FakeHttpServer::Reply reply;
      reply.status = 307;
      reply.headers = {{"Location", other.base_url() + "/refuses"}};
      return reply;
    }
    return Answer(401, refusal);
  });
  // A bulk-payload host and a foreign redirect target never saw the token.
  Payload payload;
  // No expectation is set yet, so a sign-out request from either of the next two calls would fail
  // the test.
  EXPECT_FALSE(api_->DownloadBulkPayload(other.base_url() + "/bulk", &payload));
  proto::api::GenericResponse response;
  int status = 0;
  EXPECT_FALSE(api_->ApiCall("to-other", "x", &response, false, &status));
  // The foreign server's 401 still reaches the caller as the status; only the sign-out is held
  // back.
  EXPECT_EQ(status, 401);
  ::testing::Mock::VerifyAndClearExpectations(&delegate_);

  // The API's own origin did.
  EXPECT_CALL(delegate_, ClientShouldSignOut(
                             proto::api::SignOutReason::INVALID_TOKEN, kUserId))
      .Times(2);
  EXPECT_FALSE(api_->DownloadBulkPayload(server_.base_url() + "/bulk", &payload));
  EXPECT_FALSE(api_->ApiCall("partial", "x", &response, false, &status));
}

TEST_F(MacApiTest, TokenWithControlCharactersIsRefused) {
  // The length argument keeps the embedded NUL: built from the bare literal, the string would end
  // after "to".
  const std::string tokens[] = {"tok\r\nX-Injected: 1", "tok\n", "\rtok",
                                std::string("to\0k", 4), "tok\x7f"};
  for (const std::string& token : tokens) {
    ScopedLogCapture logs;
    MacAPI api(&delegate_, server_.base_url(), token, server_.base_url() + "/cdn",
               kUserId);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "refused: it holds control characters"));
    proto::api::GenericResponse response;
    int status = -1;
    EXPECT_FALSE(api.ApiCall("partial", "x", &response, false, &status));
    EXPECT_EQ(status, 0);
    Payload payload;
    EXPECT_FALSE(api.DownloadBulkPayload(server_.base_url() + "/bulk", &payload));
    // The copy is built from the same token, so its constructor must come to the same refusal.
    EXPECT_FALSE(api.Copy()->ApiCall("partial", "x", &response, false, &status));
    EXPECT_TRUE(server_.requests().empty());
  }
  // A tab or any printable text is an ordinary token.
  MacAPI api(&delegate_, server_.base_url(), "tok en-1.~", "", kUserId);
  proto::api::GenericResponse response;
  EXPECT_TRUE(api.ApiCall("partial", "x", &response, false, nullptr));
}

// Raw replies control the exact bytes. Either one header field or some body is enough for success;
// only the bare status line fails.
TEST_F(MacApiTest, EmptyAnswerWithoutHeaderFieldsFails) {
  struct Case {
    const char* raw;
    bool ok;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\n\r\n\x08\x01", true},  // a body without headers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    ScopedLogCapture logs;
    FakeHttpServer::Reply reply;
    reply.raw = c.raw;
    ReplyWith(reply);
    proto::api::GenericResponse response;
    int status = -1;
    EXPECT_EQ(api_->ApiCall("partial", "x", &response, false, &status), c.ok);
    // The status is 200 even in the failing case, so callers must go by the return value and not
    // by the status alone.
    EXPECT_EQ(status, 200);
    EXPECT_EQ(logs.Contains(LogLevel::WARN, "empty answer without header fields"),
              !c.ok);
  }
}

TEST_F(MacApiTest, BodyBeyondTheCapFailsWithAnError) {
  api_->SetMaxBodyBytesForTesting(1000);
  // One byte over the cap set above.
  ReplyWith(Answer(200, std::string(1001, 'x')));
  proto::api::GenericResponse response;
  int status = -1;
  EXPECT_FALSE(api_->ApiCall("partial", "x", &response, false, &status));
  EXPECT_TRUE(logs_.Contains(LogLevel::ERROR, "answer body over 1000 bytes"));
  // Pins the default cap: 256 << 20 is 268435456 bytes, or 256 MiB.
  EXPECT_EQ(HttpRequest::kMaxBodyBytes, size_t{256} << 20);
}

TEST_F(MacApiTest, UnreachableServerGivesStatusZero) {
  // The port is noted before the stop, so the new object aims at an address where nothing listens
  // any more.
  const int port = server_.port();
  server_.Stop();
  MacAPI api(&delegate_, "http://127.0.0.1:" + std::to_string(port), kToken,
             "", kUserId);
  proto::api::SyncerResponse response;
  int status = -1;
  EXPECT_FALSE(api.SavePayloads(proto::api::SavePayloadsRequest(), &response,
                                &status));
  EXPECT_EQ(status, 0);
  // The log line has ": " after the time only when an error text follows, so this match proves
  // that a reason was given.
  EXPECT_TRUE(logs_.Contains(LogLevel::WARN, "ms: "));
}

TEST_F(MacApiTest, SilentServerHitsTheIdleTimeOut) {
  ReplyWith(Silence());
  api_->SetIdleTimeoutForTesting(0.3);
  const int64_t start = Clock::Monotonic()->NowMicros();
  proto::api::GenericResponse response;
  int status = -1;
  EXPECT_FALSE(api_->ApiCall("partial", "x", &response, false, &status));
  EXPECT_EQ(status, 0);
  const int64_t elapsed = Clock::Monotonic()->NowMicros() - start;
  // In microseconds: no earlier than the 0.3 s limit, and under 10 s. The upper bound is loose for
  // slow machines yet far below the default of 300 s.
  EXPECT_GE(elapsed, 300000);
  EXPECT_LT(elapsed, 10000000);
}

TEST_F(MacApiTest, StopAcceptingCancelsInFlightAndRefusesNewCalls) {
  ReplyWith(Silence());
  // ApiCall blocks its thread, so it runs on another one while this thread issues the stop.
  auto in_flight = std::async(std::launch::async, [&] {
    proto::api::GenericResponse response;
    int status = -1;
    const bool ok = api_->ApiCall("partial", "x", &response, false, &status);
    return std::make_pair(ok, status);
  });
  // Waits until the request has arrived; a stop before that could refuse the call instead of
  // cancelling it.
  ASSERT_TRUE(server_.WaitForRequests(1, 5000));
  api_->StopAcceptingRequests();
  // Ten seconds is far less than the default idle limit, so an end within it comes from the
  // cancellation and not from a time-out.
  ASSERT_EQ(in_flight.wait_for(std::chrono::seconds(10)),
            std::future_status::ready);
  EXPECT_EQ(in_flight.get(), std::make_pair(false, 0));
  EXPECT_TRUE(logs_.Contains(LogLevel::WARN, HttpConnection::kCancelledError));

  // Refused at once, without touching the network.
  proto::api::GenericResponse response;
  int status = -1;
  EXPECT_FALSE(api_->ApiCall("partial", "x", &response, false, &status));
  EXPECT_EQ(status, 0);
  // Still only the cancelled request: the refused call added none.
  EXPECT_EQ(server_.requests().size(), 1u);

  // Replaces the silent reply, or the call after the resume would hang until its time-out.
  ReplyWith({});
  api_->ResumeAcceptingRequests();
  EXPECT_TRUE(api_->ApiCall("partial", "x", &response, false, &status));
  EXPECT_EQ(status, 200);
}

// Covers the gap in DoFetch between registering a connection and performing the exchange: a cancel
// that lands there must still take effect.
TEST_F(MacApiTest, ConnectionCancelledBeforeItStartsNeverSends) {
  HttpConnection connection;
  connection.Cancel();
  HttpRequest request;
  request.method = "GET";
  request.url = server_.base_url() + "/x";
  HttpResponse response;
  std::string error;
  EXPECT_FALSE(connection.Perform(request, &response, &error));
  EXPECT_EQ(error, HttpConnection::kCancelledError);
  EXPECT_EQ(response.status, 0);
  EXPECT_TRUE(server_.requests().empty());
}

// Stopping the original must not reach the copy, which shares the token but keeps its own
// accepting flag.
TEST_F(MacApiTest, CopyHasItsOwnRegistry) {
  std::unique_ptr<API> copy = api_->Copy();
  api_->StopAcceptingRequests();
  proto::api::GenericResponse response;
  EXPECT_TRUE(copy->ApiCall("partial", "x", &response, false, nullptr));
  EXPECT_EQ(LastRequest().Header("authorization"),
            std::string("Bearer ") + kToken);
  EXPECT_FALSE(api_->ApiCall("partial", "x", &response, false, nullptr));
}

TEST_F(MacApiTest, CdnFileIsWrittenAtomicallyAndOnlyOn200) {
  char dir[] = "/tmp/mac_api_cdn.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/cfg-abc";

  ReplyWith(Answer(404, "missing"));
  EXPECT_FALSE(api_->CdnDownloadHashToPath("abc", path));
  // Neither the target nor a temporary file may exist, since the status is checked before anything
  // is written.
  EXPECT_TRUE(ListDirectory(dir).empty());

  ReplyWith(Answer(200, "resource bytes"));
  EXPECT_TRUE(api_->CdnDownloadHashToPath("abc", path));
  EXPECT_EQ(ReadFile(path), "resource bytes");
  ReplyWith(Answer(200, "new bytes"));
  EXPECT_TRUE(api_->CdnDownloadHashToPath("abc", path));
  EXPECT_EQ(ReadFile(path), "new bytes");
  // No temporary file is left behind.
  EXPECT_EQ(ListDirectory(dir), std::vector<std::string>{"cfg-abc"});

  // A failed answer leaves the previous file alone.
  ReplyWith(Answer(500));
  EXPECT_FALSE(api_->CdnDownloadHashToPath("abc", path));
  EXPECT_EQ(ReadFile(path), "new bytes");

  // A path that cannot be written fails cleanly.
  ReplyWith(Answer(200, "x"));
  // The parent directory does not exist, so creating the temporary file already fails.
  EXPECT_FALSE(api_->CdnDownloadHashToPath("abc", std::string(dir) + "/no/such"));
  // rmdir removes only empty directories, so the file has to go first.
  unlink(path.c_str());
  rmdir(dir);
}

TEST_F(MacApiTest, BulkPayloadTokenOnlyForTheApiOrigin) {
  syncer::Payload payload_message;
  // Same host as the API but another port, which is enough to make it a different origin.
  FakeHttpServer other;
  ASSERT_TRUE(other.Start());
  ASSERT_TRUE(api_->DownloadBulkPayload(other.base_url() + "/bulk", &payload_message));
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].HasHeader("authorization"));
  EXPECT_EQ(other.requests()[0].Header("content-encoding"), "identity");

  // Non-https URLs of other hosts are refused without a connection.
  EXPECT_FALSE(api_->DownloadBulkPayload("http://example.invalid/bulk",
                                         &payload_message));
  EXPECT_TRUE(logs_.Contains(LogLevel::WARN, "refused"));
}

TEST_F(MacApiTest, RedirectsNeverCarryTheTokenElsewhere) {
  FakeHttpServer other;
  ASSERT_TRUE(other.Start());
  const std::string other_url = other.base_url() + "/elsewhere";
  const std::string same_url = server_.base_url() + "/moved";
  // Three kinds of redirect: to another origin, within the API's origin, and to plain http on a
  // remote host. Any other path gets the default reply.
  server_.SetScript([&](const FakeHttpServer::Request& request) {
    FakeHttpServer::Reply reply;
    if (request.target == "/2/to-other") {
      reply.status = 307;
      reply.headers = {{"Location", other_url}};
    } else if (request.target == "/2/to-same") {
      reply.status = 308;
      reply.headers = {{"Location", same_url}};
    } else if (request.target == "/2/to-remote-http") {
      reply.status = 302;
      reply.headers = {{"Location", "http://example.invalid/x"}};
    }
    return reply;
  });
  proto::api::GenericResponse response;
  EXPECT_TRUE(api_->ApiCall("to-other", "body", &response, false, nullptr));
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].HasHeader("authorization"));
  // 307 repeats the request unchanged, so method and body arrive at the other server and only the
  // token is missing.
  EXPECT_EQ(other.requests()[0].method, "PUT");
  EXPECT_EQ(other.requests()[0].body, "body");

  EXPECT_TRUE(api_->ApiCall("to-same", "body", &response, false, nullptr));
  EXPECT_EQ(LastRequest().target, "/moved");
  EXPECT_EQ(LastRequest().Header("authorization"),
            std::string("Bearer ") + kToken);

  int status = 0;
  EXPECT_FALSE(api_->ApiCall("to-remote-http", "b", &response, false, &status));
  // The refused target is never contacted, so the status is still that of the redirect answer
  // itself.
  EXPECT_EQ(status, 302);
}

// The URL rule applies to the API base as well: the call ends before a connection is made, so the
// status is 0.
TEST_F(MacApiTest, RemoteApiBaseMustUseHttps) {
  MacAPI api(&delegate_, "http://example.invalid", kToken, "", kUserId);
  proto::api::GenericResponse response;
  int status = -1;
  EXPECT_FALSE(api.ApiCall("partial", "x", &response, false, &status));
  EXPECT_EQ(status, 0);
}

TEST_F(MacApiTest, RefusesTheMainThread) {
  // The threadsafe style runs the test binary again for the child instead of relying on a bare
  // fork, which matters in a process with several threads. The registration happens in that child,
  // so later tests can still make calls on this thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        RegisterMainThread();
        proto::api::GenericResponse response;
        api_->ApiCall("partial", "x", &response, false, nullptr);
      },
      "CHECK failed: !IsMainThread\\(\\)");
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
