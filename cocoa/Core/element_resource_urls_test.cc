/*
 * Drives ElementResourceUrls through a fake engine that keeps its resources in a temporary folder
 * and records what it is asked. The fixture's Load wraps a URL and the fixture's current settings
 * into one LoadRequest call, so a test sets the engine's files, its frame or the API URLs first,
 * loads, and then compares the result with what the engine saw. The records matter as much as the
 * results, since several tests prove that a request was stopped before the engine heard of it.
 */
#include "cocoa/Core/element_resource_urls.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cocoa/Core/deployment.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "platform/fake/fake_platform.h"
#include "platform/url.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"

namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using syncer::LogLevel;
using syncer::testing::ScopedLogCapture;
using FrameRequest = proto::handlers::GetElementFrame_Request;

// Eleven letters and digits, as the id pattern demands.
constexpr char kConfig[] = "abcAjconf01";
constexpr char kOrigin[] = "https://elements.drux.test";

// An engine whose resources are files of a temporary folder, named
// "<config>-<version>-<path with / as _>", and whose frames answer what the
// test sets.
class FakeElementEngine : public ElementResourceEngine {
 public:
  // Records the request before deciding the outcome, so a test can inspect what was asked even
  // when no frame is set and the call fails.
  bool GetElementFrame(const FrameRequest& request,
                       proto::handlers::GetElementFrame_Response* response) override {
    frame_requests.push_back(request);
    if (!frame) return false;
    *response = *frame;
    return true;
  }
  // The ask is recorded before the lookup, so an empty list proves that the loader stopped
  // earlier. For config abcAjconf01, version 3 and dist/app.js the file is
  // "abcAjconf01-3-dist_app.js".
  bool GetResourceFilePath(const std::string& config_id, const std::string& version,
                           const std::string& file_path, std::string* path) override {
    resource_asks.push_back(config_id + " " + version + " " + file_path);
    std::string name = config_id + "-" + version + "-" + file_path;
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path->append(directory.path() + "/" + name);
    // access follows symbolic links, so a link planted in the folder counts as a known resource
    // and the loader itself has to refuse it.
    return access(path->c_str(), F_OK) == 0;
  }
  std::string ResourceDirectory() const override { return directory.path(); }
  void RecordMetric(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& args) override {
    metrics.emplace_back(name, args);
  }

  void AddFile(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is on disk before a
    // load reads it.
    std::ofstream(directory.path() + "/" + name, std::ios::binary) << content;
  }

  syncer::testing::ScopedTempDir directory;
  // Unset until a test fills it, which stands for an engine that cannot build the frame.
  std::optional<proto::handlers::GetElementFrame_Response> frame;
  std::vector<FrameRequest> frame_requests;
  std::vector<std::string> resource_asks;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> metrics;
};

class ElementResourceUrlsTest : public ::testing::Test {
 protected:
  // Builds a new context for each load, so changes to the fixture's members between two loads take
  // effect.
  ElementResourceUrls::Result Load(const std::string& url) {
    ElementResourceUrls::LoadContext context;
    context.engine = &engine_;
    // A name missing from the map gives no URL, which sends ElementsUrl to the API form and makes
    // an API load fail.
    context.api_resource_url_fn = [this](const std::string& name) -> std::optional<std::string> {
      const auto it = api_urls_.find(name);
      if (it == api_urls_.end()) return std::nullopt;
      return it->second;
    };
    context.host = host_;
    context.extra_domains = extra_domains_;
    platform::WebRequest request;
    request.url = url;
    return ElementResourceUrls::LoadRequest(request, context);
  }

  static Host TestHost() {
    syncer::Host message;
    message.set_api_base_url("https://api.drux.test");
    message.set_web_base_url("https://drux.test");
    message.add_all_web_base_urls("https://drux.test");
    message.set_cdn_base_url("https://cdn.drux.test");
    message.set_mobile_document_import_base_url("https://drux.test");
    message.set_elements_base_host("elements.drux.test");
    // Works on a copy, since the shared settings are const. Setting the domain here makes it agree
    // with the drux.test URLs above, whatever domain the build was given.
    Deployment deployment = Deployment::Current();
    deployment.main_edition.domain = "drux.test";
    return Host::WithHost(message, deployment);
  }

  // Declared first, so the fake platform exists before host_ is built and is destroyed after the
  // other members.
  platform::FakePlatform platform_;
  FakeElementEngine engine_;
  Host host_ = TestHost();
  std::map<std::string, std::string> api_urls_;
  std::vector<std::string> extra_domains_;
};

// Each row gives the four answers for one URL. IsElementsUrl needs both a matching host and one of
// the three path forms, while the other three look at the path alone, so the last rows keep `api`
// true on foreign hosts. A subdomain matches at a dot only: a.elements.drux.test does,
// aelements.drux.test does not, and neither does port 444.
TEST_F(ElementResourceUrlsTest, ClassifiesTheThreeForms) {
  const struct {
    const char* url;
    bool elements_url;
    bool resource;
    bool frame;
    bool api;
  } kCases[] = {
      {"https://elements.drux.test/-/element/resource/abcAjconf01/3/dist/app.js", true, true, false, false},
      {"https://elements.drux.test/-/element/resource/abcAjconf01/3", false, false, false, false},
      {"https://elements.drux.test/-/element/view-frame?element_config_id=x", true, false, true, false},
      {"https://elements.drux.test/x/element/controller-frame", true, false, true, false},
      {"https://elements.drux.test/-/element/view-frame/", true, false, true, false},
      {"https://elements.drux.test/-/element/view-frame/extra", false, false, false, false},
      {"https://elements.drux.test/-/element/other-frame", false, false, false, false},
      {"https://elements.drux.test/-/element/api/js", true, false, false, true},
      {"https://elements.drux.test/-/element/api/fonts/Lato.woff", true, false, false, true},
      {"https://elements.drux.test/-/element/api/../../etc/passwd", false, false, false, false},
      {"https://elements.drux.test/-/element/api/a..b", false, false, false, false},
      {"https://elements.drux.test/-/element/api/%2e%2e/x", false, false, false, false},
      {"https://elements.drux.test/-/element/api/%zz", false, false, false, false},
      {"https://elements.drux.test/-/element/api/a%2Fb", false, false, false, false},
      {"https://elements.drux.test/-/element/api", false, false, false, false},
      {"https://a.elements.drux.test/-/element/api/js", true, false, false, true},
      {"https://aelements.drux.test/-/element/api/js", false, false, false, true},
      {"https://elements.drux.test:444/-/element/api/js", false, false, false, true},
      {"https://drux.test/-/element/api/js", false, false, false, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    const std::optional<platform::Url> url = platform::Url::Parse(c.url);
    // Guards the dereferences below; a URL that failed to parse ends the whole test, not just this
    // row.
    ASSERT_TRUE(url);
    EXPECT_EQ(ElementResourceUrls::IsElementsUrl(*url, host_), c.elements_url);
    EXPECT_EQ(ElementResourceUrls::IsElementResourcePath(*url), c.resource);
    EXPECT_EQ(ElementResourceUrls::IsElementFramePath(*url), c.frame);
    EXPECT_EQ(ElementResourceUrls::IsElementsApiPath(*url), c.api);
  }
}

// The port shows up only where the URL names one, and a scheme other than http or https is kept as
// it is.
TEST_F(ElementResourceUrlsTest, OriginsWithAndWithoutScheme) {
  const std::optional<platform::Url> plain = platform::Url::Parse("https://e.test/x");
  const std::optional<platform::Url> port = platform::Url::Parse("drux-elements://e.test:81/x");
  EXPECT_EQ(ElementResourceUrls::OriginForUrl(*plain, true), "https://e.test");
  EXPECT_EQ(ElementResourceUrls::OriginForUrl(*plain, false), "e.test");
  EXPECT_EQ(ElementResourceUrls::OriginForUrl(*port, true), "drux-elements://e.test:81");
  EXPECT_EQ(ElementResourceUrls::OriginForUrl(*port, false), "e.test:81");
}

// The file names follow the fake's flattening, so "dist/app.js" is stored as "dist_app.js".
TEST_F(ElementResourceUrlsTest, ResourceFilesWithTheirTypes) {
  engine_.AddFile("abcAjconf01-3-dist_app.js", "js!");
  engine_.AddFile("abcAjconf01-3-dist_app.css", "css!");
  engine_.AddFile("abcAjconf01-3-logo.png", "png!");
  const std::string base = std::string(kOrigin) + "/-/element/resource/abcAjconf01/3/";
  const struct {
    std::string file;
    std::string data;
    std::optional<std::string> type;
  } kCases[] = {
      {"dist/app.js", "js!", "application/javascript; charset=UTF-8"},
      {"dist/app.css", "css!", "text/css; charset=UTF-8"},
      {"logo.png", "png!", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const ElementResourceUrls::Result result = Load(base + c.file);
    ASSERT_FALSE(result.error);
    EXPECT_EQ(result.response.status, 200);
    EXPECT_EQ(result.response.url, base + c.file);
    EXPECT_EQ(result.data, c.data);
    // The expected list starts from the shared headers and gains the type last, in the order
    // LoadResource appends it. The .png row gains nothing, because only .css and .js files are
    // given a type.
    platform::HttpHeaders expected = ElementResourceUrls::CacheForeverHeaderFields();
    if (c.type) expected.emplace_back("Content-Type", *c.type);
    EXPECT_EQ(result.response.headers, expected);
  }
  // Files that were served must not count as failed fetches.
  EXPECT_THAT(engine_.metrics, IsEmpty());
}

// Some of these paths fail when the path is split or classified and others on the checks in
// LoadResource, yet the caller sees the same error for each.
TEST_F(ElementResourceUrlsTest, HostilePathsNeverReachTheEngine) {
  const std::string resource = std::string(kOrigin) + "/-/element/resource/";
  const char* kCases[] = {
      "abcAjconf0/3/a.js",        // 10 characters
      "abcAjconf012/3/a.js",      // 12
      "abcAjconf-1/3/a.js",       // outside A-Z, a-z, 0-9
      "abcAjconf01/../a.js",      // a climbing version
      "abcAjconf01/./a.js",
      "abcAjconf01/3/../../../etc/passwd",
      "abcAjconf01/3/a/./b.js",
      "abcAjconf01/%2e%2e/%2E%2E/x.js",
      "abcAjconf01/3/%2e%2e/x.js",
      "abcAjconf01/3/a%2F..%2Fb.js",  // a slash inside a component
  };
  for (const char* path : kCases) {
    SCOPED_TRACE(path);
    // A new capture for each path, so the warning has to come from this load and not from an
    // earlier one.
    ScopedLogCapture log;
    const ElementResourceUrls::Result result = Load(resource + path);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain, ElementResourceUrls::ErrorDomain());
    EXPECT_EQ(result.error->code, 0);
    EXPECT_EQ(result.error->description, "Could not find resource file");
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "Could not find element resource data for URL: "));
  }
  // This is the point of the test: a refused path may not even be looked up. The metric stays
  // empty too, because LoadResource returns before it gets to the fetch and its count.
  EXPECT_THAT(engine_.resource_asks, IsEmpty());
  EXPECT_THAT(engine_.metrics, IsEmpty());
}

// The link has the very name the fake looks for, so the engine reports the file as known. Only
// resolving the link shows that its target lies in another folder.
TEST_F(ElementResourceUrlsTest, AFileOutsideTheResourceFolderIsRefused) {
  syncer::testing::ScopedTempDir outside;
  const std::string secret = outside.path() + "/secret";
  std::ofstream(secret) << "secret";
  ASSERT_EQ(symlink(secret.c_str(), (engine_.directory.path() + "/abcAjconf01-3-a.js").c_str()), 0);
  ScopedLogCapture log;
  const ElementResourceUrls::Result result =
      Load(std::string(kOrigin) + "/-/element/resource/abcAjconf01/3/a.js");
  EXPECT_TRUE(result.error);
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "outside the resource folder, config abcAjconf01"));
  // Both the target's path and its content hold this word, so neither may appear in the log.
  EXPECT_FALSE(log.ContainsAnywhere("secret"));
}

// Nothing is stored for version 7, so both loads fail and only the kind of file decides whether
// the failure is counted.
TEST_F(ElementResourceUrlsTest, MissingFilesAreCountedButSourceMaps) {
  const std::string base = std::string(kOrigin) + "/-/element/resource/abcAjconf01/7/";
  EXPECT_TRUE(Load(base + "dist/app.js.map").error);
  EXPECT_THAT(engine_.metrics, IsEmpty());
  // The query is no part of the file path, so the path still ends in ".js" and is counted, while
  // the metric's URL keeps the "?x=1".
  EXPECT_TRUE(Load(base + "dist/app.js?x=1").error);
  ASSERT_EQ(engine_.metrics.size(), 1u);
  EXPECT_EQ(engine_.metrics[0].first, "element_resource_fetch_failed");
  EXPECT_THAT(engine_.metrics[0].second,
              ElementsAre(Pair("resource_url", base + "dist/app.js?x=1"),
                          Pair("element_config_id", kConfig), Pair("resource_version", "7")));
}

TEST_F(ElementResourceUrlsTest, ApiFilesComeFromTheUrlFunction) {
  syncer::testing::ScopedTempDir web;
  std::ofstream(web.path() + "/elements_api.js") << "api js";
  api_urls_["js"] = "file://" + web.path() + "/elements_api.js";
  // The function does name a URL here, but no file lies behind it, so this covers a failed read
  // apart from an unknown name.
  api_urls_["css"] = "file://" + web.path() + "/missing.css";
  const std::string api = std::string(kOrigin) + "/-/element/api/";

  const ElementResourceUrls::Result js = Load(api + "js");
  ASSERT_FALSE(js.error);
  EXPECT_EQ(js.data, "api js");
  // Framework files are answered with the shared headers alone; no content type is added by
  // extension.
  EXPECT_EQ(js.response.headers, ElementResourceUrls::CacheForeverHeaderFields());
  EXPECT_TRUE(Load(api + "css").error);     // the file is missing
  EXPECT_TRUE(Load(api + "css-2x").error);  // no URL for it
  ScopedLogCapture log;
  // The encoded slash keeps this from being an API path at all, so the URL function is not asked
  // and the log reports an unexpected URL.
  EXPECT_TRUE(Load(api + "..%2Fjs").error);
  EXPECT_TRUE(log.Contains(LogLevel::WARN, "Unexpected element resource URL: "));
}

// Follows each part of the URL and the context into the engine's request. Both style sheets have a
// URL, so the one that arrives shows which was chosen.
TEST_F(ElementResourceUrlsTest, FrameRequestFromTheUrl) {
  proto::handlers::GetElementFrame_Response frame;
  frame.set_html("<html>frame</html>");
  frame.set_csp("default-src 'none';");
  engine_.frame = frame;
  api_urls_ = {{"js", "https://static.drux.test/elements.js"},
               {"ancillary_js", "file:///opt/drux/Web/elements_api_ancillary.js"},
               {"css", "https://static.drux.test/elements.css"},
               {"css-2x", "https://static.drux.test/elements-2x.css"}};
  extra_domains_ = {"https://drux.localhost"};
  const char* languages = getenv("LANGUAGE");
  // Copied into a string, because the pointer from getenv may no longer be valid after setenv
  // changes the variable.
  const std::optional<std::string> saved =
      languages ? std::optional<std::string>(languages) : std::nullopt;
  // The preferred locales are read from this list, whose entries are split at the colon into de_AT
  // and fr.
  setenv("LANGUAGE", "de_AT:fr", 1);

  const std::string url = "https://elements.drux.test:8443/-/element/view-frame"
                          "?element_config_id=abcAjconf01&v=4&dev_base_href=https%3A%2F%2Fdev.test"
                          "&retina=True";
  const ElementResourceUrls::Result result = Load(url);
  // Restored before the first assertion, since a failing ASSERT leaves the test at once and would
  // leak the setting into later tests.
  if (saved) {
    setenv("LANGUAGE", saved->c_str(), 1);
  } else {
    unsetenv("LANGUAGE");
  }
  ASSERT_FALSE(result.error);
  EXPECT_EQ(result.data, "<html>frame</html>");
  EXPECT_EQ(result.response.mime_type, "text/html");
  // The full list is compared, which also shows that the frame dropped the headers LoadRequest had
  // prepared.
  EXPECT_EQ(result.response.headers,
            (platform::HttpHeaders{{"Content-Type", "text/html; charset=UTF-8"},
                                   {"Content-Security-Policy", "default-src 'none';"},
                                   {"Cache-Control", "public, max-age=315360000"}}));

  ASSERT_EQ(engine_.frame_requests.size(), 1u);
  const FrameRequest& request = engine_.frame_requests[0];
  EXPECT_EQ(request.element_config_id(), kConfig);
  // The query held https%3A%2F%2Fdev.test, so the value arrives decoded.
  EXPECT_EQ(request.dev_base_href(), "https://dev.test");
  EXPECT_EQ(request.elements_css_url(), "https://static.drux.test/elements-2x.css");
  EXPECT_EQ(request.elements_js_url(), "https://static.drux.test/elements.js");
  // A file URL is asked for again through the API form.
  EXPECT_EQ(request.elements_ancillary_js_url(), "/-/element/api/ancillary_js");
  EXPECT_EQ(request.cdn_base_url(), "https://cdn.drux.test");
  // The base comes from the request's own URL and keeps its port, unlike the image source below,
  // which comes from the host settings.
  EXPECT_EQ(request.base_href(), "https://elements.drux.test:8443");
  EXPECT_THAT(request.extra_domains(), ElementsAre("https://drux.localhost"));
  EXPECT_FALSE(request.is_mobile());
  EXPECT_EQ(request.frame_type(), FrameRequest::VIEW);
  EXPECT_THAT(request.img_src(), ElementsAre("https://drux.test"));
  EXPECT_THAT(request.language_codes(), ElementsAre("de_AT", "fr"));
  EXPECT_EQ(request.v(), 4);
}

TEST_F(ElementResourceUrlsTest, FrameQueryEdgeCases) {
  // A default response has an empty page and an empty policy, and that still counts as a
  // successful load.
  engine_.frame = proto::handlers::GetElementFrame_Response();
  api_urls_ = {{"css", "https://s.test/a.css"}, {"css-2x", "https://s.test/b.css"}};
  const std::string frame = std::string(kOrigin) + "/-/element/controller-frame";
  // The `v` rows cover trailing text, a negative number, a value beyond int32 and no number at
  // all: "12abc" gives 12, 99999999999 is clamped to 2147483647, and "x" gives 0. In the second
  // row "retina=true" is in the wrong case and gets the plain style sheet.
  const struct {
    std::string query;
    std::string css;
    int v;
    bool has_config;
  } kCases[] = {
      {"?element_config_id=abcAjconf01", "https://s.test/a.css", 0, true},
      {"?element_config_id=abcAjconf01&retina=true", "https://s.test/a.css", 0, true},
      {"?retina=True&v=12abc", "https://s.test/b.css", 12, false},
      {"?v=-3", "https://s.test/a.css", -3, false},
      {"?v=99999999999", "https://s.test/a.css", 2147483647, false},
      {"?v=x", "https://s.test/a.css", 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    // One engine serves all rows, so the requests of the row before are cleared to keep the count
    // below at 1.
    engine_.frame_requests.clear();
    EXPECT_FALSE(Load(frame + c.query).error);
    ASSERT_EQ(engine_.frame_requests.size(), 1u);
    const FrameRequest& request = engine_.frame_requests[0];
    EXPECT_EQ(request.frame_type(), FrameRequest::CONTROLLER);
    EXPECT_EQ(request.elements_css_url(), c.css);
    // `v` is set even when the query has none, whereas a missing config id stays unset.
    EXPECT_TRUE(request.has_v());
    EXPECT_EQ(request.v(), c.v);
    EXPECT_EQ(request.has_element_config_id(), c.has_config);
    // Names without a URL are asked for through the API form.
    EXPECT_EQ(request.elements_js_url(), "/-/element/api/js");
  }
}

TEST_F(ElementResourceUrlsTest, FrameFailures) {
  const std::string frame = std::string(kOrigin) + "/-/element/view-frame?element_config_id=x";
  // The engine cannot build it.
  EXPECT_TRUE(Load(frame).error);

  // A page that is not UTF-8 is served empty.
  proto::handlers::GetElementFrame_Response response;
  // The bytes FF and FE occur nowhere in valid UTF-8.
  response.set_html("\xff\xfe");
  response.set_csp("default-src 'none';");
  engine_.frame = response;
  const ElementResourceUrls::Result empty = Load(frame);
  // The load must succeed with no data, which sets this case apart from the failures before and
  // after it.
  ASSERT_FALSE(empty.error);
  EXPECT_EQ(empty.data, "");

  // A policy that could not be sent as a header fails the frame.
  response.set_html("<p>");
  // The line break would end the policy's header and start a second one, so the loader has to give
  // up the frame.
  response.set_csp("default-src 'none';\r\nX-Injected: 1");
  engine_.frame = response;
  ScopedLogCapture log;
  EXPECT_TRUE(Load(frame).error);
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "policy holds a line break"));
}

// The task subclass notes each callback in order, so the whole exchange can be compared at once,
// including that nothing follows the finish or the failure.
TEST_F(ElementResourceUrlsTest, AnswersTheTaskOnce) {
  class Task : public platform::SchemeTask {
   public:
    using SchemeTask::SchemeTask;
    std::vector<std::string> calls;

   protected:
    void OnResponse(const platform::WebResponse& r) override {
      calls.push_back("response " + std::to_string(r.status));
    }
    void OnData(std::string_view d) override { calls.push_back("data " + std::string(d)); }
    void OnFinish() override { calls.push_back("finish"); }
    void OnFail(const platform::WebError& e) override { calls.push_back("fail " + e.description); }
  };
  engine_.AddFile("abcAjconf01-1-a.png", "png");
  // The task's own request stays empty: AnswerTask works from the Result alone.
  Task ok(platform::WebRequest{}, platform::RequestSource{});
  ElementResourceUrls::AnswerTask(
      &ok, Load(std::string(kOrigin) + "/-/element/resource/abcAjconf01/1/a.png"));
  EXPECT_THAT(ok.calls, ElementsAre("response 200", "data png", "finish"));
  Task failed(platform::WebRequest{}, platform::RequestSource{});
  // "/nothing" has none of the three forms, so the load gives an error and the task must see the
  // failure without a response or data.
  ElementResourceUrls::AnswerTask(&failed, Load(std::string(kOrigin) + "/nothing"));
  EXPECT_THAT(failed.calls, ElementsAre("fail Could not find resource file"));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
