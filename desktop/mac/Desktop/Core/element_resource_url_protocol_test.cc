/*
 * Drives the live-app URL protocol and the scheme handler through fake web views. Two accounts
 * hold the same live app with different script text, so the bytes of an answer tell which engine
 * served it. A test sets the account, window or delegate state first, sends a request, waits for
 * it where a load is involved, and then checks the data, headers, error or log. The last test
 * stands apart and checks how framework names map to file URLs.
 */
#include "desktop/mac/Desktop/Core/element_resource_url_protocol.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "api.pb.h"
#include "desktop/mac/Desktop/Core/element_resource_loader.h"
#include "desktop/mac/Desktop/Core/element_resource_url_scheme_handler.h"
#include "desktop/mac/Desktop/Core/testing/url_protocols_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "metrics.pb.h"
#include "syncer/app/engine/application.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/app/runtime/testing/resource_files.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/type.h"

namespace {
namespace DRUX_UNITY_ID {

using account_testing::UrlProtocolsFixture;
using ::testing::HasSubstr;
using syncer::LogLevel;
using syncer::testing::ScopedLogCapture;

// Serves both as the configuration's id and as the start of the resource file names, so the
// request paths and the seeded files have to agree on it.
constexpr char kConfig[] = "abcAjconf01";

// The account's store holds a live app: its configuration, its manifest
// (resource "1:h1.js" of hash h1) and the resource file.
void SeedLiveApp(Syncer* syncer, const std::string& script) {
  // An ASSERT that fails in here leaves only this helper, not the SetUp that called it; it also
  // needs the function to return void.
  syncer::ElementConfig config;
  config.set_id(kConfig);
  config.set_sequence(1);
  proto::api::SyncerResponse answer;
  ASSERT_TRUE(syncer::Type::AddCopyToPayload(answer.mutable_payloads(), config));
  syncer::Changes changes(syncer::Changes::Source::SYNC);
  ASSERT_TRUE(syncer->database()->UpdateFromNetwork(answer, &changes, syncer::Source::PARTIAL));
  // The manifest lists h1 and h2, but only h1 gets a file below. The name of h2 stays free for the
  // test that puts a link there.
  ASSERT_TRUE(syncer::testing::StoreManifest(
      syncer->database(),
      syncer::testing::ManifestParcel(kConfig, syncer::testing::ScriptsManifest({"h1", "h2"})),
      /*finalize=*/true));
  const std::string directory = syncer->ElementResourcesDirectory();
  mkdir(directory.c_str(), 0700);
  // The file name is the configuration id, a dash and the hash: "abcAjconf01-h1". The unnamed
  // stream closes at the end of this statement, so the script is fully written before a request
  // can read it.
  std::ofstream(directory + "/" + kConfig + "-h1", std::ios::binary) << script;
}

// Plays the window that owns the elements view: a test sets user_id to choose the account the
// scheme handler uses, or resets it for a window without one.
class ElementDelegate : public ElementResourceUrlSchemeHandlerDelegate {
 public:
  std::optional<std::string> UserIdForElementResourceUrlSchemeHandler(
      ElementResourceUrlSchemeHandler*) override {
    return user_id;
  }
  std::optional<std::string> user_id;
  // Declared last, so it is destroyed first, while user_id is still there.
  platform::WeakPtrFactory<ElementResourceUrlSchemeHandlerDelegate> weak_factory{this};
};

class ElementResourceURLProtocolTest : public UrlProtocolsFixture {
 protected:
  void SetUp() override {
    // The accounts, protocols and context used below belong to the base fixture, so its set-up
    // runs first.
    UrlProtocolsFixture::SetUp();
    a_ = MakeSyncer(MakeAccount(kUserA));
    b_ = MakeSyncer(MakeAccount(kUserB));
    // Stops here when an engine could not be made, since SeedLiveApp uses both without a null
    // check.
    ASSERT_NE(a_, nullptr);
    ASSERT_NE(b_, nullptr);
    accounts_.syncers = {{kUserA, a_}, {kUserB, b_}};
    accounts_.active_user_id = kUserA;
    SeedLiveApp(a_.get(), "A's script");
    SeedLiveApp(b_.get(), "B's script");
    // CanInitWithRequest decides by the published claim data, so it has to be out before a test
    // makes its first request.
    protocols_.PublishClaimData();

    platform::WebViewConfiguration configuration;
    // The handler goes on the configuration before the view is made from it. The "drux-elements"
    // requests in these tests are served through this view; the default view leaves that scheme
    // unclaimed.
    handler_ = protocols_.ConfigureWebView(&configuration, delegate_.weak_factory.GetWeakPtr());
    elements_view_ = context_.NewWebView(configuration);
  }

  void TearDown() override {
    // The view was made from the base fixture's context, so it goes before the base is torn down.
    elements_view_.reset();
    UrlProtocolsFixture::TearDown();
  }

  platform::FakeWebView* elements_view() const {
    // The cast is unchecked and relies on the context making fake views. The result is null once
    // elements_view_ has been reset.
    return static_cast<platform::FakeWebView*>(elements_view_.get());
  }

  static std::string Resource(const std::string& scheme, const std::string& query = "") {
    return scheme + "://" + kElementsHost + "/-/element/resource/" + kConfig + "/1/h1.js" + query;
  }

  std::vector<proto::metrics::Metric> ClaimMetrics(Syncer* syncer) {
    proto::api::RecordMetricsRequest request;
    syncer->application()->metrics()->Claim(&request);
    // Copies the metrics out, because the request that holds them ends with this function.
    return {request.metrics().begin(), request.metrics().end()};
  }

  std::shared_ptr<Syncer> a_;
  std::shared_ptr<Syncer> b_;
  ElementDelegate delegate_;
  std::shared_ptr<ElementResourceUrlSchemeHandler> handler_;
  std::unique_ptr<platform::WebView> elements_view_;
};

TEST_F(ElementResourceURLProtocolTest, HttpRequestsOnTheLiveAppHostByTheirAccount) {
  // Both accounts are signed in, so the case that asks for kUserA from kUserB's window can fail
  // only for the mismatch, not for want of an engine.
  const struct {
    const char* name;
    std::string url;
    std::optional<std::string> window;
    std::optional<std::string> script;  // none: refused
  } kCases[] = {
      {"https, the active account", Resource("https"), std::nullopt, "A's script"},
      {"http too", Resource("http"), std::nullopt, "A's script"},
      {"user_id names the account", Resource("https", "?user_id=" + std::string(kUserB)),
       std::nullopt, "B's script"},
      {"its window's own account named", Resource("https", "?user_id=" + std::string(kUserB)),
       kUserB, "B's script"},
      {"another account than its window's", Resource("https", "?user_id=" + std::string(kUserA)),
       kUserB, std::nullopt},
      {"the window's account", Resource("https"), kUserB, "B's script"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.window) {
      accounts_.views[view()] = *c.window;
    } else {
      // The map lasts across the loop, so it is emptied to keep a window set by another case from
      // deciding this one.
      accounts_.views.clear();
    }
    // One capture per case, so an error line of one case cannot satisfy the check of another.
    ScopedLogCapture log;
    const auto task = Request(c.url);
    ASSERT_TRUE(Answered(task));
    if (!c.script) {
      ASSERT_TRUE(task->error());
      // The error is the same one a request without an account gets; only the log line shows that
      // it was refused for naming another account.
      EXPECT_EQ(task->error()->description, ElementResourceLoader::kNoUserIdError);
      EXPECT_TRUE(log.Contains(LogLevel::ERROR, "for another account"));
      continue;
    }
    ASSERT_TRUE(task->finished());
    EXPECT_EQ(task->response()->status, 200);
    // The answer carries the URL as asked, "user_id" query included.
    EXPECT_EQ(task->response()->url, c.url);
    EXPECT_EQ(platform::FindHeader(task->response()->headers, "Content-Type"),
              "application/javascript; charset=UTF-8");
    EXPECT_EQ(task->data(), c.script);
  }
  // Only the live-app host is claimed, and not the product's own scheme.
  EXPECT_EQ(Request("https://drux.test/-/element/resource/abcAjconf01/1/h1.js"), nullptr);
  // A null task means nothing claimed the request. One that was claimed and then failed would give
  // a task holding an error.
  EXPECT_EQ(Request(Resource("drux-elements")), nullptr);
}

// Live apps load in frames of the app's page, never as a window's page:
// the engine marks a top-level load, and a view loading the live-app page
// itself names it as its main document.
TEST_F(ElementResourceURLProtocolTest, ALiveAppNeverLoadsAsTheWindowsPage) {
  // "https" is five characters, so substr(5) below starts at "://", and "drux-elements" put before
  // it names the same frame in the product's scheme.
  const std::string frame = std::string("https://") + kElementsHost +
                            "/-/element/view-frame?element_config_id=" + kConfig + "&v=1";
  delegate_.user_id = kUserA;
  struct Case {
    const char* name;
    std::string url;
    platform::HttpHeaders headers;
    bool own_view;  // the live-app scheme's own view, whose page it would be
    bool served;
  } kCases[] = {
      {"a frame of the app's page", frame, {{"Sec-Fetch-Dest", "iframe"}}, false, true},
      {"the top frame", frame, {{"Sec-Fetch-Dest", "document"}}, false, false},
      {"the product's scheme in a frame", "drux-elements" + frame.substr(5), {}, true, true},
      {"the product's scheme as the page", "drux-elements" + frame.substr(5), {}, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    platform::FakeWebView* from = c.own_view ? elements_view() : view();
    // These cases send no "Sec-Fetch-Dest", so the view's own page decides. With main_url_
    // committed the request is for a frame inside that page; with c.url committed it is for the
    // page itself and is refused.
    if (c.own_view) from->SimulateCommit(c.served ? main_url_ : c.url);
    const auto task = Request(c.url, c.headers, platform::FrameFacts::Unknown(), from);
    ASSERT_TRUE(Answered(task));
    if (c.served) {
      EXPECT_TRUE(task->finished());
      continue;
    }
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->description, ElementResourceLoader::kRefusedError);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "live apps load only in frames"));
  }
}

// A live app's files are read by the page's own origin or the live apps'
// frames, never by a frame of another origin, and no answer names a
// wildcard.
TEST_F(ElementResourceURLProtocolTest, OnlyThePageOrALiveAppMayRead) {
  // "evilelements.drux.test" ends with the live-app host's text but has no dot before it, so a
  // bare suffix match would let it in, while "x1.elements.drux.test" is a real subdomain. The
  // "null" of a sandboxed frame is a header value and must not be taken for the first case, which
  // has no Origin header at all.
  const struct {
    const char* name;
    platform::HttpHeaders headers;
    bool served;
    std::optional<std::string> allowed_origin;
  } kCases[] = {
      {"no origin: a frame's own script", {}, true, std::nullopt},
      {"the page's fetch", {{"Origin", "file://"}}, true, "file://"},
      {"a live app's frame", {{"Origin", "https://x1.elements.drux.test"}}, true,
       "https://x1.elements.drux.test"},
      {"a frame of another origin", {{"Origin", "http://127.0.0.1:8123"}}, false, std::nullopt},
      {"a look-alike host", {{"Origin", "https://evilelements.drux.test"}}, false, std::nullopt},
      {"a sandboxed frame", {{"Origin", "null"}}, false, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedLogCapture log;
    // The query carries a marker value so that the refused cases can check that it does not reach
    // the log.
    const auto task = Request(Resource("https", "?t=secret77"), c.headers);
    ASSERT_TRUE(Answered(task));
    if (!c.served) {
      ASSERT_TRUE(task->error());
      EXPECT_EQ(task->error()->description, ElementResourceLoader::kRefusedError);
      EXPECT_TRUE(log.Contains(LogLevel::ERROR, "from another origin than its page's"));
      EXPECT_FALSE(log.ContainsAnywhere("secret77"));
      continue;
    }
    ASSERT_TRUE(task->finished());
    EXPECT_EQ(task->data(), "A's script");
    // For the case without an Origin the expected value is none: the header must be absent, not
    // filled with some default.
    EXPECT_EQ(platform::FindHeader(task->response()->headers, "Access-Control-Allow-Origin"),
              c.allowed_origin);
  }
}

TEST_F(ElementResourceURLProtocolTest, TheAccountIsTakenWhenTheRequestIsClaimed) {
  // Set to zero after SetUp, so the count of 1 below belongs to this request alone.
  accounts_.active_user_id_calls = 0;
  const auto task = Request(Resource("https"));
  // The front window changes while the load runs: the load keeps the
  // account it was claimed for, read once, on the main thread.
  accounts_.active_user_id = kUserB;
  ASSERT_TRUE(Answered(task));
  EXPECT_EQ(task->data(), "A's script");
  EXPECT_EQ(accounts_.active_user_id_calls, 1);
  // The load runs on the global queue, so an account lookup made from inside it would show up
  // here.
  EXPECT_FALSE(accounts_.asked_off_the_main_thread);
}

TEST_F(ElementResourceURLProtocolTest, NoAccountCouldBeFound) {
  accounts_.active_user_id.reset();
  // The first URL gives no user id at all, the second an id that has no engine. Both reach the
  // null check in StartTask and end with the same error.
  for (const std::string& url : {Resource("https"), Resource("https", "?user_id=zzzAEuser09")}) {
    SCOPED_TRACE(url);
    const auto task = Request(url);
    // Checked without waiting: this failure is sent from within StartTask, before a load is begun.
    ASSERT_TRUE(task && task->error());
    EXPECT_EQ(task->error()->description, "Could not get user ID ");
    EXPECT_EQ(task->error()->code, 0);
  }
}

TEST_F(ElementResourceURLProtocolTest, SchemeHandlerServesTheWindowsAccount) {
  delegate_.user_id = kUserB;
  const auto task = Request(Resource("drux-elements", "?user_id=" + std::string(kUserA)),
                            {}, platform::FrameFacts::Unknown(), elements_view());
  ASSERT_TRUE(Answered(task));
  // The scheme handler goes by its window, not by the query.
  EXPECT_EQ(task->data(), "B's script");

  // First the delegate names no account, then one without an engine. Both fail inside StartTask,
  // so neither request is waited for.
  delegate_.user_id.reset();
  const auto no_account =
      Request(Resource("drux-elements"), {}, platform::FrameFacts::Unknown(), elements_view());
  ASSERT_TRUE(no_account->error());
  EXPECT_EQ(no_account->error()->description, "Could not get user ID ");
  delegate_.user_id = "zzzAEuser09";
  const auto signed_out =
      Request(Resource("drux-elements"), {}, platform::FrameFacts::Unknown(), elements_view());
  ASSERT_TRUE(signed_out->error());
  EXPECT_EQ(signed_out->error()->description, "Could not get user ID ");
}

TEST_F(ElementResourceURLProtocolTest, AStoppedTaskIsNotAnswered) {
  delegate_.user_id = kUserA;
  const auto task =
      Request(Resource("drux-elements"), {}, platform::FrameFacts::Unknown(), elements_view());
  // The handler's StopTask does nothing, so the load goes on. Settling afterwards gives its answer
  // the chance to arrive and shows that it is dropped.
  elements_view()->StopRequest(task);
  platform_.Settle();
  EXPECT_FALSE(task->response());
  EXPECT_FALSE(task->error());
  // The window closing while a load runs: nothing to answer, nothing breaks.
  const auto orphan =
      Request(Resource("drux-elements"), {}, platform::FrameFacts::Unknown(), elements_view());
  elements_view_.reset();
  // `orphan` still holds the task after its view is gone, so its state can be checked once the
  // load has ended.
  platform_.Settle();
  EXPECT_FALSE(orphan->finished());
}

TEST_F(ElementResourceURLProtocolTest, ResourceFilesOfTheStoreOnly) {
  // h2 is in the manifest but its file is a link out of the resource folder.
  syncer::testing::ScopedTempDir outside;
  std::ofstream(outside.path() + "/secret") << "secret";
  // symlink fails when the name is taken, so this relies on SeedLiveApp having written no file for
  // h2.
  ASSERT_EQ(symlink((outside.path() + "/secret").c_str(),
                    (a_->ElementResourcesDirectory() + "/" + kConfig + "-h2").c_str()),
            0);
  ScopedLogCapture log;
  const std::string base = std::string("https://") + kElementsHost + "/-/element/resource/" +
                           kConfig + "/1/";
  const auto linked = Request(base + "h2.js");
  ASSERT_TRUE(Answered(linked));
  ASSERT_TRUE(linked->error());
  EXPECT_EQ(linked->error()->description, "Could not find resource file");
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "outside the resource folder"));

  // "%2e%2e" is ".." percent-encoded, standing where the other URLs have "1". The request must end
  // in an error and not climb out to a file.
  const auto climbing = Request(std::string("https://") + kElementsHost +
                                "/-/element/resource/" + kConfig + "/%2e%2e/h1.js");
  ASSERT_TRUE(Answered(climbing));
  EXPECT_TRUE(climbing->error());
  const auto missing_map = Request(base + "h3.js.map");
  ASSERT_TRUE(Answered(missing_map));
  const auto missing = Request(base + "h3.js");
  ASSERT_TRUE(Answered(missing));
  EXPECT_TRUE(missing->error());

  // The linked file and the missing script are counted; the map is not.
  std::vector<std::string> failed;
  // The requests named no user and came from no known window, so the active account's engine
  // served them and holds their metrics. They are claimed only after the last request was
  // answered.
  for (const proto::metrics::Metric& metric : ClaimMetrics(a_.get())) {
    if (metric.name() != "element_resource_fetch_failed") continue;
    for (const auto& argument : metric.arguments()) {
      if (argument.name() == "resource_url") failed.push_back(argument.value());
    }
  }
  // ElementsAre wants exactly these entries in this order, so it also shows that the climbing
  // request was not counted.
  EXPECT_THAT(failed, ::testing::ElementsAre(base + "h2.js", base + "h3.js"));
}

TEST_F(ElementResourceURLProtocolTest, FramesAreBuiltByTheEngine) {
  delegate_.user_id = kUserA;
  const std::string frame = std::string("drux-elements://") + kElementsHost +
                            "/-/element/view-frame?element_config_id=" + kConfig + "&v=1";
  const auto task = Request(frame, {}, platform::FrameFacts::Unknown(), elements_view());
  ASSERT_TRUE(Answered(task));
  ASSERT_TRUE(task->finished()) << task->error()->description;
  EXPECT_EQ(task->response()->mime_type, "text/html");
  // The base keeps the frame's own scheme, so relative URLs in the page resolve to "drux-elements"
  // and come back to the scheme handler.
  EXPECT_THAT(task->data(), HasSubstr("<base href='drux-elements://elements.drux.test"
                                      "/-/element/resource/abcAjconf01/1/'>"));
  const std::optional<std::string> policy =
      platform::FindHeader(task->response()->headers, "Content-Security-Policy");
  ASSERT_TRUE(policy);
  EXPECT_THAT(*policy, HasSubstr("default-src 'none';"));

  // This id was never seeded, so the engine has no configuration to build a frame from.
  const auto unknown = Request(std::string("drux-elements://") + kElementsHost +
                                   "/-/element/view-frame?element_config_id=abcAjconf99",
                               {}, platform::FrameFacts::Unknown(), elements_view());
  ASSERT_TRUE(Answered(unknown));
  EXPECT_TRUE(unknown->error());
}

TEST(ElementResourceLoaderTest, FrameworkNamesMapToTheShellsCopies) {
  // ApiResourceUrl takes no platform argument, yet its results depend on the resources added here,
  // so this fake has to stay alive through the loop.
  platform::FakePlatform platform;
  platform.AddResource("Web/elements_api.js", "js");
  platform.AddResource("Web/elements_api_ancillary.js", "js");
  platform.AddResource("Web/elements_api.css", "css");
  platform.AddResource("Web/elements_api.css-2x", "css");
  platform.AddResource("Web/fonts/Lato.woff", "font");
  const std::string web = "file://" + platform.bundle().resource_path() + "/Web/";
  // "fonts/Missing.woff" has the right beginning but no file was added for it, so the prefix alone
  // does not earn a URL. "Css" differs from a known name only in case and must not match.
  const struct {
    const char* name;
    std::optional<std::string> url;
  } kCases[] = {
      {"js", web + "elements_api.js"},
      {"ancillary_js", web + "elements_api_ancillary.js"},
      {"css", web + "elements_api.css"},
      {"css-2x", web + "elements_api.css-2x"},
      {"fonts/Lato.woff", web + "fonts/Lato.woff"},
      {"fonts/Missing.woff", std::nullopt},
      {"Css", std::nullopt},
      {"other", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ElementResourceLoader::ApiResourceUrl(c.name), c.url);
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
