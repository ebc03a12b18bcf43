/*
 * Drives the HTTP calls against real servers on the loopback host and compares both ends: the
 * requests as they arrived and the callbacks that ran. A typical test gives the server a script,
 * starts a call with callbacks that record into an Outcome, turns the main loop with Settle, and
 * then reads the Outcome, the server's request list and the captured log. The redirect tests add a
 * second server to have two origins. The last tests use HTTPSession directly, for cancelling,
 * blocking fetches and streamed bodies, which the HTTP calls used here do not offer.
 */
#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "cocoa/Core/file_url.h"
#include "cocoa/Core/http.h"
#include "cocoa/Core/http_session.h"
#include "cocoa/Core/testing/http_testing.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"
#include "syncer/app/api/testing/fake_http_server.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using syncer::LogLevel;
using syncer::testing::FakeHttpServer;
using syncer::testing::ScopedLogCapture;

FakeHttpServer::Reply Answer(int status, std::string body = "") {
  FakeHttpServer::Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// For answers that Answer cannot express: a status line without any header field, or an empty
// reply in place of an HTTP answer.
FakeHttpServer::Reply Raw(std::string bytes) {
  FakeHttpServer::Reply reply;
  reply.raw = std::move(bytes);
  return reply;
}

FakeHttpServer::Reply Redirect(int status, std::string location) {
  FakeHttpServer::Reply reply = Answer(status);
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

// A gzip stream of `size` zero bytes, made without holding them: a
// compression bomb, about a thousandth of its size on the wire.
std::string GzipOfZeros(size_t size) {
  z_stream stream{};
  // The window value 31 is 15 plus 16: the largest window, with 16 asking zlib for a gzip wrapper
  // instead of its own.
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  size_t left = size;
  int flush = Z_NO_FLUSH;
  // Feeds the same block of 1 MiB again and again, so 200 MiB takes 200 rounds. The round that
  // brings left to 0 also passes Z_FINISH, which writes the trailer. Because the test is at the
  // end, a size of 0 still runs once and gives a complete, empty stream.
  do {
    const size_t n = std::min(left, zeros.size());
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(n);
    left -= n;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled buffer means that deflate may hold more output, so it is called again
    // until some room stays free. Stopping earlier would lose bytes, or the trailer in the last
    // round.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof(buffer);
      deflate(&stream, flush);
      out.append(buffer, sizeof(buffer) - stream.avail_out);
    } while (stream.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&stream);
  return out;
}

// How one call ended: the callbacks count, so a second one shows.
struct Outcome {
  int calls = 0;
  std::optional<HTTPResponse> response;
  std::string data;
  std::optional<ShellError> error;

  // The callbacks hold a pointer to this object, so an Outcome has to stay alive and in place
  // until Settle has ended its call. A copy would not see the results.
  HTTP::OnResponse OnResponse() {
    return [this](const HTTPResponse& r, std::string d) {
      ++calls;
      response = r;
      data = std::move(d);
    };
  }
  HTTP::OnData OnData() {
    return [this](std::string d) {
      ++calls;
      data = std::move(d);
    };
  }
  HTTP::OnError OnError() {
    return [this](const ShellError& e) {
      ++calls;
      error = e;
    };
  }
};

// The boundary named by a multipart Content-Type.
std::string BoundaryOf(const FakeHttpServer::Request& request) {
  const std::string type = request.Header("content-type");
  const std::string prefix = "multipart/form-data; boundary=";
  EXPECT_EQ(type.rfind(prefix, 0), 0u) << type;
  // The check above reports a mismatch but does not stop. The smaller of the two sizes keeps
  // substr from throwing when the header is shorter than the prefix.
  return type.substr(std::min(prefix.size(), type.size()));
}

class HTTPRequestTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs without its server.
  void SetUp() override { ASSERT_TRUE(server_.Start()); }

  void Settle() { testing_http::Settle(&platform_); }

  std::string Url(const std::string& path) const {
    return server_.base_url() + path;
  }

  // A file under the test's folder; returns its URL.
  platform::Url File(const std::string& name, const std::string& contents) {
    return testing_http::WriteFile(&platform_, name, contents);
  }

  // The calls under test find the platform through Platform::Current() and not through a
  // parameter, so it has to exist before the first of them.
  platform::FakePlatform platform_;
  FakeHttpServer server_;
};

TEST_F(HTTPRequestTest, OnlyStatus200Succeeds) {
  // One row for each way a request can end. The two raw rows differ in kind: a status line alone
  // still counts as an answer and gets the HTTP domain with code 503, while no bytes at all is a
  // transport error.
  struct Case {
    const char* name;
    FakeHttpServer::Reply reply;
    // Success:
    bool succeeds;
    std::string data;
    // Failure:
    std::string domain;
    int code;
    // Unset when the error carries no body, as with bytes that are not UTF-8 or no answer. An
    // empty text means that an answer came and its body was empty.
    std::optional<std::string> body;
    const char* warning;
  } cases[] = {
      {"200 with an empty body", Answer(200), true, "", "", 0, {}, nullptr},
      {"200 with a body", Answer(200, "hello"), true, "hello", "", 0, {},
       nullptr},
      {"201", Answer(201, "made"), false, "", HTTP::ErrorDomain(), 201, "made",
       "failed with HTTP status 201"},
      {"204", Answer(204), false, "", HTTP::ErrorDomain(), 204, "",
       "failed with HTTP status 204"},
      {"503 with a body", Answer(503, "busy"), false, "", HTTP::ErrorDomain(),
       503, "busy", "failed with HTTP status 503"},
      {"404 with a body that is not UTF-8", Answer(404, "\xff\xfe"), false, "",
       HTTP::ErrorDomain(), 404, std::nullopt, "failed with HTTP status 404"},
      {"no header fields and no body", Raw("HTTP/1.1 200 OK\r\n\r\n"), false,
       "", HTTP::ErrorDomain(), 503, "", "failed with no response"},
      {"no answer at all", Raw(""), false, "",
       HTTPSession::kTransportErrorDomain, 52 /* nothing received */,
       std::nullopt, "failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each row, so the count of warnings starts from zero.
    ScopedLogCapture log;
    server_.SetScript([&](const FakeHttpServer::Request&) { return c.reply; });
    Outcome outcome;
    HTTP::Get(Url("/status"), {}, outcome.OnResponse(), outcome.OnError());
    EXPECT_EQ(outcome.calls, 0);  // never before the main loop turns
    Settle();
    EXPECT_EQ(outcome.calls, 1);
    if (c.succeeds) {
      ASSERT_TRUE(outcome.response);
      EXPECT_EQ(outcome.response->status, 200);
      EXPECT_EQ(outcome.data, c.data);
      EXPECT_TRUE(log.Texts(LogLevel::WARN).empty());
      continue;
    }
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, c.domain);
    EXPECT_EQ(outcome.error->code, c.code);
    EXPECT_EQ(outcome.error->body, c.body);
    // Only errors made from an answer carry a response; a transport error has nothing to attach.
    if (c.domain == HTTP::ErrorDomain()) {
      ASSERT_TRUE(outcome.error->response);
      EXPECT_EQ(outcome.error->response->url, Url("/status"));
    }
    ASSERT_EQ(log.Texts(LogLevel::WARN).size(), 1u);
    // Finding the text at position 0 makes this a prefix check. A transport failure adds its own
    // wording after "failed: ", which is not pinned here.
    EXPECT_EQ(log.Texts(LogLevel::WARN)[0].rfind("GET " + Url("/status") + " " +
                                                     c.warning,
                                                 0),
              0u)
        << log.Texts(LogLevel::WARN)[0];
  }
}

TEST_F(HTTPRequestTest, TransferWithoutProgressTimesOut) {
  server_.SetScript([](const FakeHttpServer::Request&) {
    FakeHttpServer::Reply reply;
    // The server takes the request and sends nothing back, so the timeout of 1 second passed below
    // is what ends the call.
    reply.silent = true;
    return reply;
  });
  Outcome outcome;
  HTTP::RequestWithMethod("GET", Url("/slow"), {}, std::nullopt, 1,
                          outcome.OnResponse(), outcome.OnError());
  Settle();
  ASSERT_EQ(outcome.calls, 1);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->domain, HTTPSession::kTransportErrorDomain);
  EXPECT_EQ(outcome.error->code, 28 /* timed out */);
}

TEST_F(HTTPRequestTest, UserAgentUnlessTheCallerGivesOne) {
  ScopedLogCapture log;
  Outcome first, second;
  // A field with a line break would smuggle in fields of its own.
  HTTP::Get(Url("/a"), {{"X-One", "1"}, {"X-Two", "2\r\nX-Evil: 1"}},
            first.OnResponse(), first.OnError());
  // The lower-case name shows that a caller's field replaces the default whatever its letters.
  HTTP::Put(Url("/b"), "raw", {{"user-agent", "Mine/1"}},
            HTTP::kDefaultTimeoutSeconds, second.OnResponse(),
            second.OnError());
  Settle();
  ASSERT_EQ(first.calls + second.calls, 2);
  // Both calls are under way at once and may arrive in either order, so the requests are looked up
  // by target and not by position.
  std::map<std::string, FakeHttpServer::Request> by_target;
  for (const auto& request : server_.requests()) {
    by_target[request.target] = request;
  }
  EXPECT_EQ(by_target["/a"].Header("user-agent"), HTTP::UserAgent());
  EXPECT_EQ(by_target["/a"].Header("x-one"), "1");
  EXPECT_FALSE(by_target["/a"].HasHeader("x-two"));
  EXPECT_FALSE(by_target["/a"].HasHeader("x-evil"));
  // The line names the dropped field but not its value.
  EXPECT_EQ(log.Texts(LogLevel::ERROR),
            std::vector<std::string>{
                "Dropped header field with a line break: X-Two"});
  EXPECT_EQ(by_target["/b"].method, "PUT");
  EXPECT_EQ(by_target["/b"].raw_body, "raw");
  EXPECT_EQ(by_target["/b"].Header("user-agent"), "Mine/1");
  EXPECT_FALSE(by_target["/b"].HasHeader("content-type"));
  // Header gives one value for a name and could hide a second field, so the list itself is
  // counted.
  int user_agents = 0;
  for (const auto& [name, value] : by_target["/b"].headers) {
    user_agents += name == "user-agent";
  }
  EXPECT_EQ(user_agents, 1);
}

TEST_F(HTTPRequestTest, TextsMakeAFormAnythingElseMultipart) {
  ScopedLogCapture log;
  // The length is given because the first byte is a NUL, which would otherwise end the string at
  // once.
  const std::string data("\0\x01pb", 4);
  const HTTPArguments form = {HTTPArgument::Text("b", "x y&z"),
                              HTTPArgument::Text("a", "1")};
  // One argument for each outcome. The last two, a web URL and a missing file, leave no part and
  // one warning each, so four parts are expected from six arguments.
  const HTTPArguments multipart = {
      HTTPArgument::Text("t", "v"),
      HTTPArgument::Bytes("d", data),
      HTTPArgument::Url("f", File("report.pdf", "PDF!")),
      HTTPArgument::Url("n", File("noext", "raw")),
      HTTPArgument::Url("w", *platform::Url::Parse("https://x.example/f?s=1")),
      HTTPArgument::Url("m", *FileUrl::ForPath(platform_.root() + "/missing")),
  };
  Outcome first, second;
  // The wrong Content-Type is there to be replaced by the one that belongs to the built body.
  HTTP::PostData(Url("/form"), {{"Content-Type", "text/wrong"}}, form,
                 HTTP::kDefaultTimeoutSeconds, std::nullopt, first.OnData(),
                 first.OnError());
  HTTP::Post(Url("/multipart"), {}, multipart, HTTP::kDefaultTimeoutSeconds,
             std::nullopt, second.OnResponse(), second.OnError());
  Settle();
  ASSERT_EQ(first.calls + second.calls, 2);
  std::map<std::string, FakeHttpServer::Request> by_target;
  for (const auto& request : server_.requests()) {
    by_target[request.target] = request;
  }

  EXPECT_EQ(by_target["/form"].method, "POST");
  EXPECT_EQ(by_target["/form"].Header("content-type"),
            "application/x-www-form-urlencoded");
  // Keeps the order of the arguments, b before a. The space becomes %20 and not a plus sign, and
  // the & inside the value is escaped so that it does not split the pair.
  EXPECT_EQ(by_target["/form"].raw_body, "b=x%20y%26z&a=1");

  const FakeHttpServer::Request& request = by_target["/multipart"];
  const std::string boundary = BoundaryOf(request);
  // A UUID in text form has 32 hex digits and 4 hyphens. Its version digit comes after 8 digits, a
  // hyphen, 4 digits and another hyphen, so at index 14.
  ASSERT_EQ(boundary.size(), 36u);
  EXPECT_EQ(boundary[14], '4');  // a version 4 UUID
  // The line break before the dashes belongs to the delimiter and not to the data of the part
  // before it. The expected body starts with one more, so two line breaks come before the first
  // delimiter.
  const std::string d = "\r\n--" + boundary + "\r\n";
  const std::string expected =
      "\r\n" + d + "Content-Disposition: form-data; name=\"t\"\r\n\r\nv" + d +
      "Content-Disposition: form-data; name=\"d\"; filename=\"payload.pb\"\r\n"
      "Content-Type: application/protobuf\r\n\r\n" +
      data + d +
      "Content-Disposition: form-data; name=\"f\"; filename=\"report.pdf\"\r\n"
      "Content-Type: application/pdf\r\n\r\nPDF!" +
      d +
      "Content-Disposition: form-data; name=\"n\"; filename=\"noext\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\nraw" +
      "\r\n--" + boundary + "--\r\n";
  EXPECT_EQ(request.raw_body, expected);
  // The comparison above pins the exact bytes; this asks the server's own parser whether they can
  // be read.
  EXPECT_TRUE(request.multipart_ok);
  EXPECT_EQ(log.Texts(LogLevel::WARN),
            (std::vector<std::string>{
                "Will not upload non-file:/// URL https://x.example/f?s=\xE2\x80\xA6",
                "Could not read the file of argument m: No such file or "
                "directory"}));
}

TEST_F(HTTPRequestTest, FileNamesCannotBreakThePartHeaders) {
  // Each name is given in three forms: on disk, escaped in the header and read back. In the row
  // with line breaks both are dropped, so what looked like a header of its own stays inside the
  // file name.
  struct Case {
    std::string file_name;
    std::string sent;  // the parameter as it stands in the header
    std::string read;  // what a reader takes from it
    std::string content_type;
  } cases[] = {
      {"plain.txt", "plain.txt", "plain.txt", "text/plain"},
      {"say \"hi\".pdf", "say \\\"hi\\\".pdf", "say \"hi\".pdf",
       "application/pdf"},
      {"back\\slash.png", "back\\\\slash.png", "back\\slash.png", "image/png"},
      {"cr\rlf\nX-Evil: 1.csv", "crlfX-Evil: 1.csv", "crlfX-Evil: 1.csv",
       "text/csv"},
      {"tab\tbell\a\x7F.md", "tabbell.md", "tabbell.md", "text/markdown"},
      {"end\\", "end\\\\", "end\\", "application/octet-stream"},
  };
  HTTPArguments arguments;
  for (size_t i = 0; i < std::size(cases); ++i) {
    arguments.push_back(HTTPArgument::Url(
        "file" + std::to_string(i), File(cases[i].file_name, "bytes")));
  }
  Outcome outcome;
  HTTP::Post(Url("/upload"), {}, arguments, 300, std::nullopt,
             outcome.OnResponse(), outcome.OnError());
  Settle();
  ASSERT_EQ(outcome.calls, 1);
  ASSERT_EQ(server_.requests().size(), 1u);
  const FakeHttpServer::Request request = server_.requests()[0];
  ASSERT_TRUE(request.multipart_ok);
  // Has to stop the test on a mismatch, as the loop below indexes parts by the position of the
  // case.
  ASSERT_EQ(request.parts.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const FakeHttpServer::Part& part = request.parts[i];
    SCOPED_TRACE(c.sent);
    // The closing quote and line break are part of the searched text, so a parameter that ended
    // early or ran on would not be found.
    EXPECT_NE(request.raw_body.find("; filename=\"" + c.sent + "\"\r\n"),
              std::string::npos);
    EXPECT_EQ(part.name, "file" + std::to_string(i));
    EXPECT_EQ(part.filename, c.read);
    EXPECT_EQ(part.content_type, c.content_type);
    EXPECT_EQ(part.data, "bytes");
    // The two are Content-Disposition and Content-Type. A name that broke out of its quotes would
    // show up as a third.
    ASSERT_EQ(part.headers.size(), 2u);  // nothing added
  }
}

// Covers both kinds of body, since compression comes after the choice between form and multipart
// and has to leave either one readable.
TEST_F(HTTPRequestTest, GzipEncodingCompressesTheBody) {
  Outcome form, multipart;
  HTTP::PostData(Url("/form"), {}, {HTTPArgument::Text("html", "<p>hi</p>")},
                 60, std::string(HTTP::kGzipEncoding), form.OnData(),
                 form.OnError());
  HTTP::PostData(Url("/multipart"), {},
                 {HTTPArgument::Bytes("pb", std::string(5000, 'p'))}, 60,
                 std::string(HTTP::kGzipEncoding), multipart.OnData(),
                 multipart.OnError());
  Settle();
  ASSERT_EQ(form.calls + multipart.calls, 2);
  for (const auto& request : server_.requests()) {
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.Header("content-encoding"), "gzip");
    ASSERT_GE(request.raw_body.size(), 2u);
    // These two bytes open each gzip stream. The check is on the raw body; the field called body,
    // read below, holds the decoded form.
    EXPECT_EQ(request.raw_body.substr(0, 2), "\x1f\x8b");
    if (request.target == "/form") {
      EXPECT_EQ(request.body, "html=%3Cp%3Ehi%3C%2Fp%3E");
    } else {
      // 5000 equal bytes shrink far below 1000, so the body was really compressed and not merely
      // labelled.
      EXPECT_LT(request.raw_body.size(), 1000u);
      EXPECT_TRUE(request.multipart_ok);
      ASSERT_EQ(request.parts.size(), 1u);
      EXPECT_EQ(request.parts[0].data, std::string(5000, 'p'));
    }
  }
}

TEST_F(HTTPRequestTest, PostBodiesOf100MiBAreRefused) {
  FakeHttpServer big;
  // The server accepts a little more than the client's limit, so a refusal at exactly the limit
  // can only come from the client.
  big.set_body_limit(HTTP::kMaxUploadSize + 1024);
  ASSERT_TRUE(big.Start());
  // Set from the server's script and read by the test, hence atomic. It stays 0 if no request gets
  // through.
  std::atomic<size_t> received{0};
  big.SetScript([&received](const FakeHttpServer::Request& request) {
    received = request.raw_body.size();
    return Answer(200, "ok");
  });
  // One data part, sized to make a body of exactly `size` bytes (the
  // boundary is always 36 characters).
  const size_t overhead =
      HTTPBody::Build({HTTPArgument::Bytes("a", "")}, HTTPBody::NewBoundary())
          .bytes.size();
  auto body_of_size = [overhead](size_t size) {
    return HTTPArguments{
        HTTPArgument::Bytes("a", std::string(size - overhead, 'x'))};
  };

  // At exactly the limit the call has to fail before anything is sent, so the server must not have
  // seen even a request.
  Outcome refused;
  HTTP::PostData(big.base_url() + "/up", {}, body_of_size(HTTP::kMaxUploadSize),
                 300, std::nullopt, refused.OnData(), refused.OnError());
  Settle();
  ASSERT_EQ(refused.calls, 1);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->domain, HTTP::ErrorDomain());
  EXPECT_EQ(refused.error->code, 400);
  EXPECT_EQ(refused.error->max_upload_size, 100);
  EXPECT_EQ(received, 0u);
  EXPECT_TRUE(big.requests().empty());

  // One byte less has to go through whole, which pins the limit from the other side.
  Outcome sent;
  HTTP::PostData(big.base_url() + "/up", {},
                 body_of_size(HTTP::kMaxUploadSize - 1), 300, std::nullopt,
                 sent.OnData(), sent.OnError());
  Settle();
  ASSERT_EQ(sent.calls, 1);
  EXPECT_FALSE(sent.error);
  EXPECT_EQ(sent.data, "ok");
  EXPECT_EQ(received, HTTP::kMaxUploadSize - 1);
}

TEST_F(HTTPRequestTest, LoggedUrlsCarryNoQueryValues) {
  ScopedLogCapture log;
  server_.SetScript(
      [](const FakeHttpServer::Request&) { return Answer(404, "gone"); });
  Outcome get, post;
  HTTP::Get(Url("/2/pdf/DOC?s=SECRETPATH&table_id=TABLE7#noloop"),
            {{"Authorization", "Bearer TOKEN9"}}, get.OnResponse(),
            get.OnError());
  // The first call is finished before the second starts, so the log lines come in a known order
  // and can be compared by position.
  Settle();
  HTTP::PostData(Url("/2/convert?s=SECRETPATH"), {},
                 {HTTPArgument::Text("s", "SECRETPATH")}, 60,
                 std::string(HTTP::kGzipEncoding), post.OnData(),
                 post.OnError());
  Settle();
  ASSERT_EQ(get.calls + post.calls, 2);
  // The bytes E2 80 A6 are an ellipsis in UTF-8. It stands in for each query value, while the
  // names s and table_id stay and the fragment is gone.
  const std::string get_url = Url("/2/pdf/DOC?s=\xE2\x80\xA6&table_id=\xE2\x80\xA6");
  const std::string post_url = Url("/2/convert?s=\xE2\x80\xA6");
  const std::vector<std::string> data = log.Texts(LogLevel::DATA);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0], "GET " + get_url);
  // Only the start is compared, because the byte count that follows depends on how well the body
  // was compressed.
  EXPECT_EQ(data[1].rfind("POST " + post_url + " (", 0), 0u) << data[1];
  EXPECT_EQ(log.Texts(LogLevel::WARN),
            (std::vector<std::string>{
                "GET " + get_url + " failed with HTTP status 404",
                "POST " + post_url + " failed with HTTP status 404"}));
  // The four come from different places: a query value that is also a form value, a second query
  // value, a request header and the fragment. The search covers the log at all levels.
  for (const char* secret : {"SECRETPATH", "TABLE7", "TOKEN9", "noloop"}) {
    EXPECT_FALSE(log.ContainsAnywhere(secret)) << secret;
  }
}

// Two origins on the loopback host: the same address on two ports.
class HTTPRedirectTest : public HTTPRequestTest {
 protected:
  // Runs the base version first, since overriding it would otherwise leave server_ not started.
  void SetUp() override {
    HTTPRequestTest::SetUp();
    ASSERT_TRUE(other_.Start());
  }

  using Routes = std::map<std::string, FakeHttpServer::Reply>;
  // The routes are copied into the script, so a caller may pass a temporary. A target without a
  // route answers 200 with "end", so a redirect to a path not listed ends the chain there.
  static FakeHttpServer::Script Serve(Routes routes) {
    return [routes](const FakeHttpServer::Request& request) {
      const auto it = routes.find(request.target);
      return it != routes.end() ? it->second : Answer(200, "end");
    };
  }

  FakeHttpServer other_;
};

TEST_F(HTTPRedirectTest, TokenStaysWithTheAddressedOrigin) {
  const std::string a = server_.base_url();
  const std::string b = other_.base_url();
  // In the fourth row the token goes to A, is dropped on the way to B, and stays off when B sends
  // the client back to A. In the last row the port is the same and only the spelling of the host
  // differs, which is enough to make another origin.
  struct Case {
    const char* name;
    Routes a_routes, b_routes;
    // Requests as "A GET /path auth" lines, in the order each server got them.
    std::vector<std::string> a_seen, b_seen;
  } cases[] = {
      {"same origin keeps it",
       {{"/start", Redirect(302, a + "/next")}},
       {},
       {"GET /start auth", "GET /next auth"},
       {}},
      {"a relative redirect keeps it",
       {{"/start", Redirect(301, "/next")}},
       {},
       {"GET /start auth", "GET /next auth"},
       {}},
      {"another origin drops it",
       {{"/start", Redirect(302, b + "/next")}},
       {},
       {"GET /start auth"},
       {"GET /next -"}},
      {"coming back does not bring it back",
       {{"/start", Redirect(307, b + "/hop")}},
       {{"/hop", Redirect(308, a + "/end")}},
       {"GET /start auth", "GET /end -"},
       {"GET /hop -"}},
      {"localhost is another origin than 127.0.0.1",
       {{"/start", Redirect(302, "http://localhost:" +
                                     std::to_string(server_.port()) + "/x")}},
       {},
       {"GET /start auth", "GET /x -"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetScript(Serve(c.a_routes));
    other_.SetScript(Serve(c.b_routes));
    // The servers keep their requests from earlier rows, so only those after this point belong to
    // the current one.
    const size_t a_before = server_.requests().size();
    const size_t b_before = other_.requests().size();
    Outcome outcome;
    HTTP::Get(a + "/start", {{"Authorization", "Bearer T"}},
              outcome.OnResponse(), outcome.OnError());
    Settle();
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.data, "end");
    auto seen = [](FakeHttpServer& server, size_t from) {
      std::vector<std::string> lines;
      const auto requests = server.requests();
      for (size_t i = from; i < requests.size(); ++i) {
        // A question mark stands for an authorization field with some other value. It matches no
        // expected line, so a changed token fails the test and is not taken for a dropped one.
        lines.push_back(requests[i].method + " " + requests[i].target + " " +
                        (requests[i].Header("authorization") == "Bearer T"
                             ? "auth"
                             : requests[i].HasHeader("authorization") ? "?"
                                                                       : "-"));
      }
      return lines;
    };
    EXPECT_EQ(seen(server_, a_before), c.a_seen);
    EXPECT_EQ(seen(other_, b_before), c.b_seen);
  }
}

// A "Cookie" header of the caller's is a credential too.
TEST_F(HTTPRedirectTest, CookieStaysWithTheAddressedOrigin) {
  const std::string a = server_.base_url();
  const std::string b = other_.base_url();
  // One chain covers both rules: /start to /next stays on the first server and keeps the cookie,
  // and /next to /away leaves it and loses the cookie.
  server_.SetScript(Serve({{"/start", Redirect(302, a + "/next")},
                           {"/next", Redirect(302, b + "/away")}}));
  other_.SetScript(Serve({}));
  Outcome outcome;
  HTTP::Get(a + "/start", {{"Cookie", "_api_session=S"}}, outcome.OnResponse(),
            outcome.OnError());
  Settle();
  ASSERT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.data, "end");
  const auto at_a = server_.requests();
  const auto at_b = other_.requests();
  // Both counts are asserted before the requests are indexed; too few would read past the end.
  ASSERT_EQ(at_a.size(), 2u);
  ASSERT_EQ(at_b.size(), 1u);
  EXPECT_EQ(at_a[0].Header("cookie"), "_api_session=S");
  EXPECT_EQ(at_a[1].Header("cookie"), "_api_session=S");
  EXPECT_FALSE(at_b[0].HasHeader("cookie"));
}

TEST_F(HTTPRedirectTest, MethodAndBodyAcrossRedirects) {
  // The first three statuses turn the POST into a GET without a body, and the last two repeat it
  // unchanged. The call starts with a gzip form, so there are two body headers that have to go or
  // stay together with the body.
  struct Case {
    int status;
    std::string method;  // of the second request
    bool body_kept;
  } cases[] = {
      {301, "GET", false},
      {302, "GET", false},
      {303, "GET", false},
      {307, "POST", true},
      {308, "POST", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server_.SetScript(Serve({{"/form", Redirect(c.status, "/done")}}));
    const size_t before = server_.requests().size();
    Outcome outcome;
    HTTP::PostData(Url("/form"), {}, {HTTPArgument::Text("a", "1")}, 60,
                   std::string(HTTP::kGzipEncoding), outcome.OnData(),
                   outcome.OnError());
    Settle();
    ASSERT_EQ(outcome.calls, 1);
    const auto requests = server_.requests();
    // Two more than before: the original request and the one after the redirect. The second is
    // then at index before + 1.
    ASSERT_EQ(requests.size(), before + 2);
    const FakeHttpServer::Request& second = requests[before + 1];
    EXPECT_EQ(second.target, "/done");
    EXPECT_EQ(second.method, c.method);
    // Compares the decoded body, so the expected text is plain although gzip went over the wire.
    EXPECT_EQ(second.body, c.body_kept ? "a=1" : "");
    // Fields that describe a body must not be left on a request that no longer has one.
    EXPECT_EQ(second.HasHeader("content-encoding"), c.body_kept);
    EXPECT_EQ(second.HasHeader("content-type"), c.body_kept);
  }
}

TEST_F(HTTPRedirectTest, OnlyHttpsOrLoopbackHttpIsFetched) {
  struct Case {
    const char* name;
    std::string url;
    Routes routes;
    int code;
    size_t requests;  // that reached the server
  } cases[] = {
      {"plain http elsewhere", "http://example.invalid/x", {},
       HTTPSession::kRefusedUrlError, 0},
      {"another scheme", "ftp://127.0.0.1/x", {},
       HTTPSession::kRefusedUrlError, 0},
      {"not a URL", "no url", {}, HTTPSession::kRefusedUrlError, 0},
      {"redirect to plain http elsewhere", Url("/r"),
       {{"/r", Redirect(302, "http://example.invalid/x")}},
       HTTPSession::kRefusedUrlError, 1},
      {"redirect to a file", Url("/r"), {{"/r", Redirect(302, "file:///etc/passwd")}},
       HTTPSession::kRefusedUrlError, 1},
      {"a redirect loop", Url("/loop"), {{"/loop", Redirect(302, "/loop")}},
       HTTPSession::kTooManyRedirectsError, HTTPSession::kMaxRedirects + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetScript(Serve(c.routes));
    const size_t before = server_.requests().size();
    Outcome outcome;
    HTTP::Get(c.url, {{"Authorization", "Bearer T"}}, outcome.OnResponse(),
              outcome.OnError());
    Settle();
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, HTTPSession::kTransportErrorDomain);
    // The code tells a refusal from a failed name lookup or connection, which would also end in a
    // transport error.
    EXPECT_EQ(outcome.error->code, c.code);
    // A refused first URL reaches no server, and a refused redirect target leaves just the request
    // that led to it. The loop counts the first request plus each redirect that was followed,
    // hence the limit plus one.
    EXPECT_EQ(server_.requests().size() - before, c.requests);
  }
}

// Measured before the mend: 199 KB on the wire became a 200 MB body (275 MB
// at the peak) handed whole to the caller.
TEST_F(HTTPRequestTest, DecodedBodiesBeyondTheCapFailTheCall) {
  const std::string bomb = GzipOfZeros(size_t{200} << 20);
  // On the wire this is far below the 1 MiB cap of the first case, so only counting decoded bytes
  // can trip the cap.
  ASSERT_LT(bomb.size(), 250u * 1024);
  const std::string big_bomb = GzipOfZeros(size_t{300} << 20);
  // Only the two large answers are labelled as gzip; /small goes out as plain text for the checks
  // at the end.
  server_.SetScript([&](const FakeHttpServer::Request& request) {
    FakeHttpServer::Reply reply = Answer(200);
    if (request.target == "/small") {
      reply.body = "fine";
      return reply;
    }
    reply.headers.emplace_back("Content-Encoding", "gzip");
    reply.body = request.target == "/bomb" ? bomb : big_bomb;
    return reply;
  });
  struct Case {
    const char* name;
    std::string path;
    size_t cap;
  } cases[] = {
      // A caller that knows its answers are small.
      {"200 MB from 200 KB, capped at 1 MiB", "/bomb", size_t{1} << 20},
      // Everyone else: the engine's transport cap.
      {"300 MB from 300 KB, default cap", "/big-bomb", HTTP::kMaxBodyBytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    Outcome outcome;
    HTTP::Get(Url(c.path + "?token=SECRET1"), {}, outcome.OnResponse(),
              outcome.OnError(), c.cap);
    Settle();
    ASSERT_EQ(outcome.calls, 1);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, HTTPSession::kTransportErrorDomain);
    EXPECT_EQ(outcome.error->code, HTTPSession::kBodyTooLargeError);
    // The line has to name the cap that applied, which shows that the caller's own value was used
    // in the first case and the default in the second.
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "answer body over " +
                                                  std::to_string(c.cap) +
                                                  " bytes"));
    EXPECT_FALSE(log.ContainsAnywhere("SECRET1"));
  }
  // Within the cap, as before.
  Outcome outcome;
  // The body "fine" is 4 bytes long and the cap is 4, so a body of exactly the cap is still
  // accepted.
  HTTP::Get(Url("/small"), {}, outcome.OnResponse(), outcome.OnError(), 4);
  Settle();
  EXPECT_EQ(outcome.data, "fine");
  // A body announced beyond the cap fails as well.
  Outcome announced;
  // The same 4 bytes against a cap of 3.
  HTTP::GetData(Url("/small"), {}, announced.OnData(), announced.OnError(), 3);
  Settle();
  ASSERT_TRUE(announced.error);
  EXPECT_EQ(announced.error->code, HTTPSession::kBodyTooLargeError);
}

TEST_F(HTTPRequestTest, ResultForms) {
  server_.SetScript([](const FakeHttpServer::Request& request) {
    if (request.target == "/json") return Answer(200, R"({"a":[1,"b"]})");
    if (request.target == "/broken") return Answer(200, "{nope");
    if (request.target == "/latin1") return Answer(200, "caf\xe9");
    if (request.target == "/fail") return Answer(500, "no");
    return Answer(200, "text \xE2\x9C\x93");
  });
  // All callbacks add to this one list under their tag, so the final comparison catches a missing
  // call, an extra one, and one that took the wrong path.
  std::vector<std::string> events;
  auto on_error = [&events](const char* tag) {
    return [&events, tag](const ShellError& error) {
      events.push_back(std::string(tag) + " error " + error.domain + " " +
                       std::to_string(error.code));
    };
  };
  auto on_json = [&events](const char* tag) {
    return [&events, tag](const nlohmann::json& value) {
      events.push_back(std::string(tag) + " " + value.dump());
    };
  };
  auto on_string = [&events](const char* tag) {
    return [&events, tag](std::optional<std::string> text) {
      // nullopt is written as "(none)" to keep it apart from an empty text.
      events.push_back(std::string(tag) + " " + text.value_or("(none)"));
    };
  };
  const auto steps = std::vector<std::function<void()>>{
      [&] { HTTP::GetJSON(Url("/json"), {}, on_json("json"), on_error("json")); },
      [&] {
        HTTP::GetJSON(Url("/broken"), {}, on_json("broken"),
                      on_error("broken"));
      },
      [&] { HTTP::GetJSON(Url("/fail"), {}, on_json("fail"), on_error("fail")); },
      [&] {
        HTTP::GetString(Url("/text"), {}, on_string("text"), on_error("text"));
      },
      [&] {
        // The byte E9 alone is not valid UTF-8, so the string form gives nullopt. The data form
        // below gets the same answer and passes the bytes through unchanged.
        HTTP::GetString(Url("/latin1"), {}, on_string("latin1"),
                        on_error("latin1"));
      },
      [&] {
        HTTP::GetData(
            Url("/latin1"), {},
            [&events](std::string data) { events.push_back("data " + data); },
            on_error("data"));
      },
      [&] {
        HTTP::PostJSON(Url("/json"), {}, {HTTPArgument::Text("q", "1")},
                       on_json("post json"), on_error("post json"));
      },
      [&] {
        HTTP::PostToString(Url("/text"), {}, {HTTPArgument::Text("q", "1")}, 60,
                           on_string("post text"), on_error("post text"));
      },
  };
  // Each step settles before the next begins, which fixes the order of the events.
  for (const auto& step : steps) {
    step();
    Settle();
  }
  // The broken JSON came with status 200, so its error has the JSON domain and the default code 0.
  // The failed request never gets as far as parsing and keeps the HTTP domain with code 500.
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(json {"a":[1,"b"]})",
                        "broken error JSON 0",
                        "fail error " + HTTP::ErrorDomain() + " 500",
                        "text text \xE2\x9C\x93",
                        "latin1 (none)",
                        "data caf\xe9",
                        R"(post json {"a":[1,"b"]})",
                        "post text text \xE2\x9C\x93",
                    }));
}

TEST_F(HTTPRequestTest, CancelledTransfersEndWithTheirError) {
  // Shared between the script and the test: the server holds back its answer to /held until the
  // test releases it.
  auto hold = std::make_shared<FakeHttpServer::Hold>();
  server_.SetScript([hold](const FakeHttpServer::Request& request) {
    FakeHttpServer::Reply reply = Answer(200, "answer " + request.target);
    if (request.target == "/held") reply.hold = hold;
    return reply;
  });
  std::vector<std::string> ended;
  // Goes to the session directly because the id that Start returns is needed for Cancel, and the
  // HTTP calls do not return one.
  auto start = [&](const std::string& path) {
    HTTPSession::Request request;
    request.method = "GET";
    request.url = Url(path);
    return HTTPSession::Shared()->Start(
        std::move(request), platform_.main_loop(), [&ended, path](HTTPSession::Result result) {
          ended.push_back(path + " " +
                          (result.error ? std::to_string(result.error->code) : result.body));
        });
  };
  const uint64_t held = start("/held");
  // Waits until the server has the request, so that Cancel meets a transfer under way and not one
  // still to be started.
  ASSERT_TRUE(server_.WaitForRequests(1, 10000));
  HTTPSession::Shared()->Cancel(held);
  Settle();
  EXPECT_EQ(ended, std::vector<std::string>{"/held " +
                                            std::to_string(HTTPSession::kCancelledError)});
  // Comes after the cancelled call has ended. An answer that still got through would add an entry
  // and break the final count of 2.
  hold->Release();

  // A transfer that has ended, or an id never given, is left alone.
  const uint64_t done = start("/done");
  Settle();
  HTTPSession::Shared()->Cancel(done);
  // Far beyond the ids given so far, so it belongs to no transfer.
  HTTPSession::Shared()->Cancel(done + 1000);
  Settle();
  EXPECT_EQ(ended.back(), "/done answer /done");
  // One entry for each Start: the late cancels neither ended the second transfer again nor changed
  // its result.
  EXPECT_EQ(ended.size(), 2u);
}

TEST_F(HTTPRequestTest, FetchWaitsOnTheCallingThread) {
  server_.SetScript([](const FakeHttpServer::Request& request) {
    return Answer(request.target == "/ok" ? 200 : 503, "body " + request.target);
  });
  HTTPSession::Request request;
  request.method = "GET";
  request.url = Url("/ok");
  // Returns with the result in hand, so this test has no Settle. The same request object is used
  // again below with only its URL changed.
  HTTPSession::Result ok = HTTPSession::Shared()->Fetch(request);
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.response.status, 200);
  EXPECT_EQ(ok.body, "body /ok");
  request.url = Url("/busy");
  HTTPSession::Result busy = HTTPSession::Shared()->Fetch(request);
  // At this level a 503 is simply the status of the response. Treating whatever is not 200 as an
  // error is left to the HTTP calls above the session.
  EXPECT_EQ(busy.response.status, 503);
  request.url = "ftp://127.0.0.1/x";
  HTTPSession::Result refused = HTTPSession::Shared()->Fetch(request);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code, HTTPSession::kRefusedUrlError);
  // Nothing was posted to the main loop.
  EXPECT_EQ(platform_.RunUntilIdle(), 0);
}

// A body stream that keeps what each hop wrote, and can refuse a write.
class RecordingStream : public HTTPSession::BodyStream {
 public:
  // Opens a new entry for the coming hop. Write appends to the last entry, so Restart has to run
  // before the first Write; on an empty list there would be no last entry.
  bool Restart() override {
    hops.emplace_back();
    return true;
  }
  bool Write(std::string_view data) override {
    if (refuse) return false;
    hops.back().append(data);
    return true;
  }
  std::vector<std::string> hops;
  bool refuse = false;
};

// Without the restart, what a redirect's own body wrote could end up in front of the file.
TEST_F(HTTPRequestTest, StreamedBodiesStartOverOnEachHop) {
  server_.SetScript([](const FakeHttpServer::Request& request) {
    if (request.target == "/moved") {
      FakeHttpServer::Reply reply = Answer(302, "the redirect's body");
      reply.headers = {{"Location", "/file"}};
      return reply;
    }
    return Answer(200, "the file");
  });
  HTTPSession::Request request;
  request.method = "GET";
  request.url = Url("/moved");
  auto stream = std::make_shared<RecordingStream>();
  // The test keeps its own pointer to the stream, to read the hops and to switch refuse on later.
  request.body_stream = stream;
  HTTPSession::Result result = HTTPSession::Shared()->Fetch(request);
  EXPECT_FALSE(result.error);
  // The bytes went to the stream, so the result's body stays empty even on success.
  EXPECT_EQ(result.body, "");
  // One entry for the redirect and one for the file. Only the last is compared, so what the
  // redirect wrote is left open.
  ASSERT_EQ(stream->hops.size(), 2u);
  EXPECT_EQ(stream->hops.back(), "the file");

  // A write the stream refuses fails the transfer.
  stream->refuse = true;
  // Skips the redirect, so the refused write is that of the file's own body.
  request.url = Url("/file");
  result = HTTPSession::Shared()->Fetch(request);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, HTTPSession::kBodyStreamError);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
