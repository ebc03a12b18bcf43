/*
 * Drives blob and content-delivery requests through the protocol and checks the answer, the error
 * and the log, with real files in the accounts' cache folders and a scripted local HTTP server
 * behind them. A test seeds a file or scripts a reply, then Request returns the task, or null when
 * the request is left to the network. Answered has to come before the task's response, data or
 * error is read, because the answer arrives asynchronously. The account comes from accounts_,
 * whose views, active user and caches a test sets before the request they are meant to affect.
 */
#include "desktop/mac/Desktop/Core/blob_url_protocol.h"

#include <fstream>
#include <memory>
#include <string>

#include "desktop/mac/Desktop/Core/api.h"
#include "desktop/mac/Desktop/Core/cdn.h"
#include "desktop/mac/Desktop/Core/testing/url_protocols_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using account_testing::UrlProtocolsFixture;
using syncer::LogLevel;
using syncer::testing::FakeHttpServer;
using syncer::testing::ScopedLogCapture;

// Shared by Blob and the seeded files, so that both name the same cache entry. It has to pass
// CDN::IsValidHash, or the load is refused before the disk is looked at.
constexpr char kHash[] = "hash01";

class BlobURLProtocolTest : public UrlProtocolsFixture {
 protected:
  void SetUp() override {
    UrlProtocolsFixture::SetUp();
    // Both accounts' caches use the same host but keep separate folders, since CDN::Directory
    // contains the user id. The same hash can therefore hold different bytes for each user.
    for (const char* user : {kUserA, kUserB}) {
      accounts_.caches[user] =
          CDN::Create(std::make_shared<const API>(MakeAccount(user), accounts_.host));
    }
    accounts_.active_user_id = kUserA;
    protocols_.PublishClaimData();
  }

  // Puts a file into `user`'s cache as "<hash>-<name>".
  void Cache(const std::string& user, const std::string& hash, const std::string& name,
             const std::string& data) {
    // The file name has to match what CDN::PathForHash builds, the hash, a dash and the recorded
    // name: hash "hash01" and name "file" give "hash01-file". Under another name the lookup misses
    // and the load goes to the network. Directory() makes the folder first, and the temporary
    // stream is closed at the end of the statement, so the bytes are on disk before a request is
    // made.
    std::ofstream(accounts_.caches[user]->Directory() + "/" + hash + "-" + name,
                  std::ios::binary)
        << data;
  }

  // `query` is appended as it stands, so it brings its own "?" or "#".
  std::string Blob(const std::string& query) const {
    return std::string(kWeb) + "/-/blob/abcAAthread1/" + kHash + query;
  }
  std::string CdnFile(const std::string& hash, const std::string& query = "") const {
    return cdn_server_.base_url() + "/" + hash + query;
  }
};

TEST_F(BlobURLProtocolTest, AnswerHeadersNameTheFile) {
  const struct {
    std::string name;
    // No value means that the header must be absent, which differs from present but empty.
    std::optional<std::string> disposition;
    std::optional<std::string> type;
  } kCases[] = {
      {"diagram.svg", "attachment; filename=\"diagram.svg\"", "image/svg+xml"},
      {"report.pdf", "attachment; filename=\"report.pdf\"", "application/vnd.drux.blob"},
      {"say \"hi\".txt", "attachment; filename=\"say \\\"hi\\\".txt\"", "application/vnd.drux.blob"},
      {"back\\slash", "attachment; filename=\"back\\\\slash\"", "application/vnd.drux.blob"},
      {"line\r\nX-Evil: 1.svg", "attachment; filename=\"lineX-Evil: 1.svg\"", "image/svg+xml"},
      {"", "attachment", std::nullopt},
  };
  // In the line break case CR and LF are dropped, which joins "line" and "X-Evil: 1.svg" into one
  // value instead of starting a second header. The type still follows the ".svg" ending.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const platform::HttpHeaders headers = BlobURLProtocol::AnswerHeaders(c.name);
    EXPECT_EQ(platform::FindHeader(headers, "Content-Disposition"), c.disposition);
    EXPECT_EQ(platform::FindHeader(headers, "Content-Type"), c.type);
    // Ten years of 365 days: 10 * 365 * 86400 = 315360000 seconds.
    EXPECT_EQ(platform::FindHeader(headers, "Cache-Control"), "public, max-age=315360000");
    // No origin may read every answer.
    EXPECT_EQ(platform::FindHeader(headers, "Access-Control-Allow-Origin"), std::nullopt);
    EXPECT_EQ(platform::FindHeader(headers, "X-Frame-Options"), "SAMEORIGIN");
    EXPECT_EQ(platform::FindHeader(headers, "X-Xss-Protection"), "1; mode=block");
  }
}

TEST_F(BlobURLProtocolTest, ServesACachedBlobOfTheNamedAccount) {
  // Seeded under the decoded name, for account B while A is the active one. The request is
  // answered only if the query's name is percent-decoded before the lookup and its user_id picks
  // the cache.
  Cache(kUserB, kHash, "say \"hi\".svg", "<svg/>");
  const auto task = Request(Blob("?s=secret12345&name=say%20%22hi%22.svg&user_id=" +
                                 std::string(kUserB)));
  ASSERT_TRUE(Answered(task));
  ASSERT_TRUE(task->finished());
  EXPECT_EQ(task->response()->status, 200);
  // The response keeps the URL as it was asked, with its escapes, not a decoded form.
  EXPECT_EQ(task->response()->url, Blob("?s=secret12345&name=say%20%22hi%22.svg&user_id=" +
                                        std::string(kUserB)));
  EXPECT_EQ(task->response()->mime_type, "image/svg+xml");
  EXPECT_EQ(platform::FindHeader(task->response()->headers, "Content-Disposition"),
            "attachment; filename=\"say \\\"hi\\\".svg\"");
  EXPECT_EQ(task->data(), "<svg/>");
}

// Asked with an empty name, through the cache, which keeps the file by a
// name of its own.
TEST_F(BlobURLProtocolTest, AnEmptyNameIsABareAttachment) {
  // CDN::CleanFileName turns an empty name into "file", so the lookup finds "hash01-file". The
  // answer's headers are still made from the empty name that was asked for.
  Cache(kUserA, kHash, "file", "bytes");
  const auto task = Request(Blob("?s=secret12345&name="));
  ASSERT_TRUE(Answered(task));
  ASSERT_TRUE(task->finished());
  EXPECT_EQ(task->data(), "bytes");
  EXPECT_EQ(platform::FindHeader(task->response()->headers, "Content-Disposition"),
            "attachment");
  EXPECT_EQ(platform::FindHeader(task->response()->headers, "Content-Type"), std::nullopt);
  EXPECT_EQ(task->response()->mime_type, "");
}

// A request acts only for its own page: the page's fetches (its origin)
// are served, a frame of another origin is refused. Without an origin, as
// any frame may ask, only what a page's images and media are fetched as is
// served (the headers as WebKit sends them).
TEST_F(BlobURLProtocolTest, OnlyThePagesOwnOriginIsServedAndMayRead) {
  Cache(kUserA, kHash, "image.png", "A's");
  Cache(kUserA, "cdnhash1", "image.png", "A's");
  // Parts of the logged lines, used to tell apart the two reasons that share the error code
  // kRefused.
  constexpr char kForeign[] = "from another origin than its page's";
  constexpr char kNoMedia[] = "without an origin that is no page's image or media";
  const struct {
    const char* name;
    platform::HttpHeaders headers;
    // Why it is refused; served when none.
    const char* refusal;
    // The expected Access-Control-Allow-Origin. Without an Origin header there is none to echo, so
    // the image and media cases expect the header to be absent.
    std::optional<std::string> allowed_origin = {};
  } kCases[] = {
      {"the page's fetch", {{"Origin", "file://"}, {"Sec-Fetch-Dest", "empty"}}, nullptr,
       "file://"},
      {"an image", {{"Sec-Fetch-Dest", "image"}, {"Sec-Fetch-Mode", "no-cors"}}, nullptr},
      {"a video", {{"Sec-Fetch-Dest", "video"}}, nullptr},
      {"an audio track", {{"Sec-Fetch-Dest", "audio"}}, nullptr},
      {"captions", {{"Sec-Fetch-Dest", "track"}}, nullptr},
      {"a media player's load, no destination named", {{"Range", "bytes=0-"}}, nullptr},
      {"a frame of another origin", {{"Origin", "http://127.0.0.1:8123"}}, kForeign},
      {"a sandboxed frame", {{"Origin", "null"}}, kForeign},
      {"a no-cors fetch", {{"Sec-Fetch-Dest", "empty"}, {"Sec-Fetch-Mode", "no-cors"}}, kNoMedia},
      {"a frame", {{"Sec-Fetch-Dest", "iframe"}}, kNoMedia},
      {"a script", {{"Sec-Fetch-Dest", "script"}}, kNoMedia},
      {"a style sheet", {{"Sec-Fetch-Dest", "style"}}, kNoMedia},
      {"an object", {{"Sec-Fetch-Dest", "object"}}, kNoMedia},
  };
  for (const auto& c : kCases) {
    // Both kinds of URL go through the same origin rule. The content-delivery URL carries the
    // secret too, so that the log check below means something for it.
    for (const std::string& url : {Blob("?s=secret12345"), CdnFile("cdnhash1", "?s=secret12345")}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << url);
      // A new capture for each pass, so a refusal logged for one case cannot satisfy the check of
      // the next.
      ScopedLogCapture log;
      const auto task = Request(url, c.headers);
      ASSERT_TRUE(Answered(task));
      if (c.refusal != nullptr) {
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->code, CDN::kRefused);
        EXPECT_TRUE(log.Contains(LogLevel::ERROR, c.refusal));
        EXPECT_FALSE(log.ContainsAnywhere("secret12345"));
        continue;
      }
      ASSERT_TRUE(task->finished());
      EXPECT_EQ(task->data(), "A's");
      EXPECT_EQ(platform::FindHeader(task->response()->headers, "Access-Control-Allow-Origin"),
                c.allowed_origin);
    }
  }
}

TEST_F(BlobURLProtocolTest, AWindowsPageGetsOnlyItsOwnAccountsBlobs) {
  Cache(kUserA, kHash, "image.png", "A's");
  Cache(kUserB, kHash, "image.png", "B's");
  // Ties the view to account A. B's file is cached as well, so the refusal below comes from the
  // account rule and not from a missing file.
  accounts_.views[view()] = kUserA;
  ScopedLogCapture log;
  const auto other = Request(Blob("?user_id=" + std::string(kUserB)));
  ASSERT_TRUE(Answered(other));
  ASSERT_TRUE(other->error());
  EXPECT_EQ(other->error()->code, BlobURLProtocol::kNoAccountError);
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "for another account"));
  // The line names the window's account, not the one asked for.
  EXPECT_FALSE(log.ContainsAnywhere(kUserB));

  const auto own = Request(Blob("?user_id=" + std::string(kUserA)));
  ASSERT_TRUE(Answered(own));
  EXPECT_EQ(own->data(), "A's");
}

TEST_F(BlobURLProtocolTest, TheWindowsAccountElseTheActiveOne) {
  Cache(kUserA, kHash, "image.png", "A's");
  Cache(kUserB, kHash, "image.png", "B's");
  // The view has no account entry yet, so the active account A is used. The different bytes show
  // which cache answered.
  const auto active = Request(Blob(""));
  ASSERT_TRUE(Answered(active));
  EXPECT_EQ(active->data(), "A's");

  accounts_.views[view()] = kUserB;
  accounts_.active_user_id = kUserA;
  const auto window = Request(Blob(""));
  // Taken when claimed: a later change of windows does not move the load.
  accounts_.views[view()] = kUserA;
  ASSERT_TRUE(Answered(window));
  EXPECT_EQ(window->data(), "B's");
  EXPECT_FALSE(accounts_.asked_off_the_main_thread);
}

TEST_F(BlobURLProtocolTest, NoEngineOwnerEndsWithAnError) {
  // Rule 4 takes a blob on a web host whatever account it names.
  ScopedLogCapture log;
  // This user has no cache in accounts_. The request is still claimed and gets a task, which ends
  // with an error instead of falling through to the network.
  const auto named = Request(Blob("?user_id=zzzAEuser09"));
  ASSERT_TRUE(Answered(named));
  ASSERT_TRUE(named->error());
  EXPECT_EQ(named->error()->code, BlobURLProtocol::kNoAccountError);
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "No signed-in account serves a blob request"));
  EXPECT_FALSE(log.ContainsAnywhere("zzzAEuser09"));

  // With no active user and no entry for the view, no account is left to choose.
  accounts_.active_user_id.reset();
  const auto nobody = Request(Blob(""));
  ASSERT_TRUE(Answered(nobody));
  EXPECT_EQ(nobody->error()->code, BlobURLProtocol::kNoAccountError);
}

TEST_F(BlobURLProtocolTest, ContentDeliveryFilesAreFetchedOnce) {
  // Echoes the request target, so the body shows what was sent: "/pic01", without the page's query
  // and without the "#noloop" fragment that CDN::FetchFromCdn adds.
  cdn_server_.SetScript([](const FakeHttpServer::Request& request) {
    FakeHttpServer::Reply reply;
    reply.body = "file at " + request.target;
    return reply;
  });
  const auto first = Request(CdnFile("pic01", "?extension=svg"));
  ASSERT_TRUE(Answered(first));
  ASSERT_TRUE(first->finished());
  EXPECT_EQ(first->data(), "file at /pic01");
  EXPECT_EQ(first->response()->mime_type, "image/svg+xml");
  EXPECT_EQ(platform::FindHeader(first->response()->headers, "Content-Disposition"),
            "attachment; filename=\"image.svg\"");

  // An unknown extension is logged without its value and ignored; the
  // file is served from the cache now.
  ScopedLogCapture log;
  // The first load recorded "image.svg" for this hash and wrote "pic01-image.svg". That name stays
  // recorded when the new extension is ignored, so the lookup finds the file again.
  const auto again = Request(CdnFile("pic01", "?extension=webpx"));
  ASSERT_TRUE(Answered(again));
  EXPECT_EQ(again->data(), "file at /pic01");
  EXPECT_TRUE(log.Contains(LogLevel::WARN, "BlobURLProtocol ignoring unknown file extension"));
  EXPECT_FALSE(log.ContainsAnywhere("webpx"));
  // Still one request on the server, which proves that the second answer came from disk.
  EXPECT_EQ(cdn_server_.requests().size(), 1u);

  // What is not served goes to the network: no task.
  EXPECT_EQ(Request(CdnFile("pic01", "?extension=mp4")), nullptr);
  EXPECT_EQ(Request(CdnFile("pic01"), {{"Accept", "text/css"}}), nullptr);
  EXPECT_EQ(Request(CdnFile("macosx_icon")), nullptr);
  // The cache marks its own content-delivery fetches with this fragment. If such a URL were
  // claimed, a fetch made on a miss could come back to the cache that is waiting for it.
  EXPECT_EQ(Request(Blob("#noloop")), nullptr);
}

TEST_F(BlobURLProtocolTest, AFailedFetchFailsTheLoad) {
  cdn_server_.SetScript([](const FakeHttpServer::Request&) {
    FakeHttpServer::Reply reply;
    reply.status = 404;
    return reply;
  });
  const auto task = Request(CdnFile("gone01"));
  ASSERT_TRUE(Answered(task));
  ASSERT_TRUE(task->error());
  // The HTTP status travels as the error's code through CDN::FetchFromCdn and CallDelegatesForHash
  // to the task.
  EXPECT_EQ(task->error()->code, 404);
  EXPECT_FALSE(task->response());
}

// The file is cached, so an answer would be ready. CDN posts even a cache hit to the main loop, so
// the stop comes before any answer, and Settle then gives the pending work its chance to run.
TEST_F(BlobURLProtocolTest, AStoppedTaskIsNotAnswered) {
  Cache(kUserA, kHash, "image.png", "A's");
  const auto task = Request(Blob(""));
  ASSERT_NE(task, nullptr);
  view()->StopRequest(task);
  platform_.Settle();
  EXPECT_FALSE(task->response());
  EXPECT_FALSE(task->error());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
