// Web views on WebKitGTK, on a virtual display. Run by CTest under Xvfb;
// each test skips itself when there is no display. The web processes load
// the extension built for the tests (with the "test-origins" claim).

#include "platform/gtk/webkit/gtk_web_view.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/cookie_store.h"
#include "platform/fake/fake_services.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/webkit/gtk_popover_peer.h"
#include "platform/gtk/webkit/gtk_web_context.h"
#include "platform/gtk/webkit/testing/click.h"
#include "platform/gtk/webkit/testing/draw_watch.h"
#include "platform/gtk/webkit/testing/screenshot.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/linux_platform.h"
#include "platform/popover.h"
#include "platform/window.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Serves pages from a map of URL to HTML, and records what it served.
class PageHandler : public SchemeHandler {
 public:
  void StartTask(const std::shared_ptr<SchemeTask>& task) override {
    requests.push_back(task->request());
    const auto it = pages.find(task->request().url);
    if (it == pages.end()) {
      task->DidFail(WebError{"test", 404, "no such page"});
      return;
    }
    task->DidReceiveResponse(WebResponse{task->request().url, 200, it->second.first, {}});
    task->DidReceiveData(it->second.second);
    task->DidFinish();
  }

  // URL -> (MIME type, body).
  std::map<std::string, std::pair<std::string, std::string>> pages;
  std::vector<WebRequest> requests;
};

// Records page messages.
class Recorder : public ScriptMessageHandler {
 public:
  void DidReceiveScriptMessage(WebView*, const ScriptMessage& message) override {
    messages.push_back(message);
  }
  std::vector<std::string> Bodies() const {
    std::vector<std::string> bodies;
    for (const auto& message : messages) bodies.push_back(message.body.value_or("(none)"));
    return bodies;
  }
  std::vector<ScriptMessage> messages;
};

class Delegate : public WebViewDelegate {
 public:
  void DecidePolicyForNavigationAction(WebView*, const NavigationAction& action,
                                       std::function<void(NavigationPolicy)> decide) override {
    navigations.push_back(action.request.url);
    decide(action.request.url.find("blocked") != std::string::npos ? NavigationPolicy::kCancel
                                                                     : NavigationPolicy::kAllow);
  }
  void DidFinishNavigation(WebView* view) override { finished.push_back(view->url()); }
  void DidFailNavigation(WebView*, const WebError& error) override { failed.push_back(error); }
  void WebProcessDidTerminate(WebView*, WebProcessTerminationReason reason) override {
    terminations.push_back(reason);
  }

  std::vector<std::string> navigations;
  std::vector<std::string> finished;
  std::vector<WebError> failed;
  std::vector<WebProcessTerminationReason> terminations;
};

constexpr char kHtml[] = "text/html";

class GtkWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_ = std::make_unique<LinuxPlatform>();
    desktop_ = std::make_unique<GtkDesktop>(&crash_reporter_);
    if (!desktop_->Init()) GTEST_SKIP() << "the GTK desktop did not start (no display?)";
    app_ = std::make_unique<Application>(desktop_.get());
    context_ = std::make_unique<GtkWebContext>(
        GtkWebContext::Options{DRUX_TEST_WEB_EXTENSION_DIR});
    window_ = std::make_unique<Window>(MakeRect(100, 100, 640, 400),
                                       kTitledWindowMask | kClosableWindowMask | kResizableWindowMask);
    window_->SetTitle("Web view");
    configuration_.scheme_handlers["drux-test"] = pages_;
    configuration_.user_content_controller->AddScriptMessageHandler("probe", recorder_);
  }
  void TearDown() override {
    views_.clear();
    window_.reset();
    context_.reset();
    app_.reset();
    desktop_.reset();
    platform_.reset();
  }

  bool RunUntil(const std::function<bool()>& done, double seconds = 30) {
    return platform_->glib_main_loop()->RunUntil(done, seconds);
  }

  WebView* NewView(const WebViewConfiguration& configuration) {
    views_.push_back(context_->NewWebView(configuration));
    views_.back()->set_delegate(&delegate_);
    return views_.back().get();
  }

  void AddPage(const std::string& url, const std::string& html) {
    pages_->pages[url] = {kHtml, html};
  }

  // `view` filling the test's window, on screen and laid out.
  void ShowInWindow(WebView* view) {
    view->AttachToWindow(window_.get());
    window_->MakeKeyAndOrderFront();
    ASSERT_TRUE(RunUntil([&] { return view->size().height > 1; }));
  }

  FakeCrashReporter crash_reporter_;
  std::unique_ptr<LinuxPlatform> platform_;
  std::unique_ptr<GtkDesktop> desktop_;
  std::unique_ptr<Application> app_;
  std::unique_ptr<GtkWebContext> context_;
  std::unique_ptr<Window> window_;
  std::shared_ptr<PageHandler> pages_ = std::make_shared<PageHandler>();
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  Delegate delegate_;
  WebViewConfiguration configuration_;
  std::vector<std::unique_ptr<WebView>> views_;
};

// The main page posts, and so does an iframe of another origin: only the
// main frame has the entry, and the message says which frame posted it.
TEST_F(GtkWebViewTest, PageMessagesComeFromTheMainFrameOnly) {
  AddPage("drux-test://app/index.html", R"html(<!doctype html>
<html><body style="background:#e8f0ff;font:20px sans-serif">
<h1 id="status">Web view test page</h1>
<iframe src="drux-test://other/frame.html" width="400" height="120"></iframe>
<script>
  window.webkit.messageHandlers.probe.postMessage('from main');
  window.webkit.messageHandlers.probe.postMessage({not: 'text'});
  window.addEventListener('message', (event) => {
    window.webkit.messageHandlers.probe.postMessage('frame reports: ' + event.data);
  });
</script></body></html>)html");
  AddPage("drux-test://other/frame.html", R"html(<!doctype html><body>frame<script>
  let result = 'posted';
  try {
    window.webkit.messageHandlers.probe.postMessage('from frame');
  } catch (e) { result = 'no entry'; }
  try {
    window.top.webkit.messageHandlers.probe.postMessage('from frame via top');
    result += ', posted via top';
  } catch (e) { result += ', no entry via top'; }
  window.parent.postMessage(result, '*');
</script></body>)html");

  WebView* view = NewView(configuration_);
  view->AttachToWindow(window_.get());
  window_->MakeKeyAndOrderFront();
  view->LoadUrl("drux-test://app/index.html");
  ASSERT_TRUE(RunUntil([&] { return recorder_->messages.size() >= 3; }));

  EXPECT_THAT(recorder_->Bodies(),
              ElementsAre("from main", "(none)", "frame reports: no entry, no entry via top"));
  for (const ScriptMessage& message : recorder_->messages) {
    EXPECT_EQ(message.handler_name, "probe");
    EXPECT_TRUE(message.main_frame);
    EXPECT_EQ(message.frame_url, "drux-test://app/index.html");
  }
  ASSERT_TRUE(RunUntil([&] { return !delegate_.finished.empty(); }));
  EXPECT_EQ(view->url(), "drux-test://app/index.html");
  if (getenv("DRUX_SCREENSHOT_DIR") != nullptr) {
    RunUntil([] { return false; }, 1);  // painted
    EXPECT_FALSE(platform::testing::SaveScreenshot("web_view_page_messages").empty());
  }
}

TEST_F(GtkWebViewTest, ClaimedRequestIsRewrittenAndServedWithItsOriginalUrl) {
  auto server = std::make_shared<PageHandler>();
  server->pages["http://claimed.test/pixel.svg?size=7#noloop"] = {
      "image/svg+xml",
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="7" height="5"><rect width="7" height="5" fill="red"/></svg>)svg"};
  context_->http_routing()->AddClaim("test-origins", server);
  context_->http_routing()->SetClaimData("test-origins", {"http://claimed.test"});
  AddPage("drux-test://app/start.html", "<p>start</p>");
  AddPage("drux-test://app/claim.html", R"html(<!doctype html><body>
<img id="img" src="http://claimed.test/pixel.svg?size=7#noloop"
     onload="window.webkit.messageHandlers.probe.postMessage('loaded ' + this.naturalWidth)"
     onerror="window.webkit.messageHandlers.probe.postMessage('failed')">
</body>)html");

  // The web process starts with claiming off and hears of the change.
  WebView* view = NewView(configuration_);
  view->LoadUrl("drux-test://app/start.html");
  ASSERT_TRUE(RunUntil([&] { return !delegate_.finished.empty(); }));
  context_->http_routing()->SetClaimsHttp(true);
  view->LoadUrl("drux-test://app/claim.html");
  ASSERT_TRUE(RunUntil([&] { return !recorder_->messages.empty(); }));

  EXPECT_THAT(recorder_->Bodies(), ElementsAre("loaded 7"));
  ASSERT_EQ(server->requests.size(), 1u);
  EXPECT_EQ(server->requests[0].url, "http://claimed.test/pixel.svg?size=7#noloop");
  EXPECT_EQ(server->requests[0].main_document_url, "drux-test://app/claim.html");
}

TEST_F(GtkWebViewTest, ScriptsNavigationsCookiesAndTheWebProcess) {
  AddPage("drux-test://app/index.html", "<title>t</title><p id=p>text</p>");
  WebView* view = NewView(configuration_);
  view->LoadUrl("drux-test://app/index.html");
  ASSERT_TRUE(RunUntil([&] { return !delegate_.finished.empty(); }));

  // Scripts: strings as they are, other values as JSON, failures as such.
  const struct Case {
    const char* script;
    bool ok;
    const char* value;
  } cases[] = {
      {"document.getElementById('p').textContent", true, "text"},
      {"1 + 2", true, "3"},
      {"({a: [true, null]})", true, R"({"a":[true,null]})"},
      {"undefined", true, "undefined"},
      {"throw new Error('no')", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const ScriptResult result = view->EvaluateScriptAndWait(c.script, 10);
    EXPECT_EQ(result.ok, c.ok) << result.error;
    EXPECT_EQ(result.value, c.value);
  }

  // A navigation the delegate cancels leaves the page where it was.
  view->EvaluateScriptAndWait("location.href = 'drux-test://app/blocked.html'; 0", 10);
  ASSERT_TRUE(RunUntil([&] { return delegate_.navigations.size() >= 2; }));
  EXPECT_THAT(delegate_.navigations,
              ElementsAre("drux-test://app/index.html", "drux-test://app/blocked.html"));
  EXPECT_EQ(view->url(), "drux-test://app/index.html");

  // Cookies: the shared store, and an ephemeral view's own.
  CookieStore* shared = view->cookie_store();
  EXPECT_EQ(shared, context_->shared_cookie_store());
  const auto names_for = [&](CookieStore* store, const std::string& url) {
    std::optional<std::vector<std::string>> names;
    store->GetCookies(url, [&](bool ok, std::vector<Cookie> cookies) {
      EXPECT_TRUE(ok);
      names.emplace();
      for (const Cookie& cookie : cookies) names->push_back(cookie.name);
    });
    EXPECT_TRUE(RunUntil([&] { return names.has_value(); }));
    return names.value_or(std::vector<std::string>{"(no answer)"});
  };
  const auto add = [&](CookieStore* store, const Cookie& cookie) {
    std::optional<bool> done;
    store->AddCookie(cookie, [&](bool ok) { done = ok; });
    EXPECT_TRUE(RunUntil([&] { return done.has_value(); }));
    EXPECT_EQ(done, true);
  };
  const Cookie session{"session", "token", ".example.com", "/", std::nullopt, true, true};
  add(shared, session);
  EXPECT_THAT(names_for(shared, "https://web.example.com/a"), ElementsAre("session"));
  EXPECT_THAT(names_for(shared, "http://web.example.com/a"), IsEmpty());

  WebViewConfiguration ephemeral = configuration_;
  ephemeral.ephemeral = true;
  WebView* sign_in = NewView(ephemeral);
  ASSERT_NE(sign_in->cookie_store(), shared);
  EXPECT_THAT(names_for(sign_in->cookie_store(), "https://web.example.com/a"), IsEmpty());
  std::optional<bool> deleted;
  shared->DeleteCookie(session, [&](bool ok) { deleted = ok; });
  ASSERT_TRUE(RunUntil([&] { return deleted.has_value(); }));
  EXPECT_THAT(names_for(shared, "https://web.example.com/a"), IsEmpty());

  // Deleting every cookie reaches all domains of the shared store only.
  add(shared, session);
  add(shared, Cookie{"other", "1", "other.test", "/", std::nullopt, false, false});
  add(sign_in->cookie_store(), session);
  std::optional<bool> cleared;
  shared->DeleteAllCookies([&](bool ok) { cleared = ok; });
  ASSERT_TRUE(RunUntil([&] { return cleared.has_value(); }));
  EXPECT_EQ(cleared, true);
  EXPECT_THAT(names_for(shared, "https://web.example.com/a"), IsEmpty());
  EXPECT_THAT(names_for(shared, "http://other.test/"), IsEmpty());
  EXPECT_THAT(names_for(sign_in->cookie_store(), "https://web.example.com/a"),
              ElementsAre("session"));

  // Ending the web process is reported as asked for.
  view->TerminateWebProcess();
  ASSERT_TRUE(RunUntil([&] { return !delegate_.terminations.empty(); }));
  EXPECT_EQ(delegate_.terminations[0], WebProcessTerminationReason::kRequestedByClient);
}

// A loopback HTTP server on the test's main context: "/<name>-to-<path>"
// answers with a redirect to "/<path>", anything else with `pages` or an
// empty page.
class RedirectingServer {
 public:
  explicit RedirectingServer(std::map<std::string, std::string> pages)
      : pages_(std::move(pages)), server_(soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(server_, nullptr, &RedirectingServer::Serve, this, nullptr);
  }
  ~RedirectingServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  bool Start() {
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) return false;
    GSList* uris = soup_server_get_uris(server_);
    if (uris == nullptr) return false;
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return true;
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  static void Serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                    gpointer data) {
    auto* self = static_cast<RedirectingServer*>(data);
    const std::string requested = path;
    const size_t to = requested.find("-to-");
    if (to != std::string::npos) {
      soup_server_message_set_redirect(message, SOUP_STATUS_FOUND,
                                       self->Url("/" + requested.substr(to + 4)).c_str());
      return;
    }
    const auto it = self->pages_.find(requested);
    const std::string body = it == self->pages_.end() ? "<p>page</p>" : it->second;
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body.data(),
                                     body.size());
  }

  const std::map<std::string, std::string> pages_;
  SoupServer* const server_;
  int port_ = 0;
};

// Records the navigation actions and lets each load.
class ActionRecorder : public WebViewDelegate {
 public:
  void DecidePolicyForNavigationAction(WebView*, const NavigationAction& action,
                                       std::function<void(NavigationPolicy)> decide) override {
    actions.push_back(action);
    decide(NavigationPolicy::kAllow);
  }
  const NavigationAction* For(const std::string& url) const {
    for (const NavigationAction& action : actions) {
      if (action.request.url == url) return &action;
    }
    return nullptr;
  }
  std::vector<NavigationAction> actions;
};

// WebKitGTK names no frame; a redirect of the main frame's load still tells
// the URL that answered with it (the step a page's link took first), and a
// frame's redirect tells none.
TEST_F(GtkWebViewTest, RedirectsOfTheMainFrameTellWhoAnsweredWithThem) {
  RedirectingServer server({
      {"/page", "<script>location.href = '/first-to-second-to-end'</script>"},
      {"/framed", "<iframe src='/framed-to-frame-end'></iframe>"},
  });
  ASSERT_TRUE(server.Start());
  WebView* view = NewView(configuration_);
  ActionRecorder recorder;
  view->set_delegate(&recorder);
  view->LoadUrl(server.Url("/page"));
  ASSERT_TRUE(RunUntil([&] { return recorder.For(server.Url("/end")) != nullptr; }));
  view->LoadUrl(server.Url("/framed"));
  ASSERT_TRUE(RunUntil([&] { return recorder.For(server.Url("/frame-end")) != nullptr; }));

  const struct {
    std::string url;
    bool redirect;
    std::string redirected_from;
  } cases[] = {
      {server.Url("/page"), false, ""},
      {server.Url("/first-to-second-to-end"), false, ""},
      {server.Url("/second-to-end"), true, server.Url("/first-to-second-to-end")},
      {server.Url("/end"), true, server.Url("/second-to-end")},
      {server.Url("/framed-to-frame-end"), false, ""},
      {server.Url("/frame-end"), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const NavigationAction* action = recorder.For(c.url);
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->redirect, c.redirect);
    EXPECT_EQ(action->redirected_from, c.redirected_from);
    EXPECT_FALSE(action->source_frame.known());
  }
  view->set_delegate(&delegate_);
}

// Records every navigation action and cancels those that leave ("/out-").
class LeavingRecorder : public WebViewDelegate {
 public:
  void DecidePolicyForNavigationAction(WebView*, const NavigationAction& action,
                                       std::function<void(NavigationPolicy)> decide) override {
    actions.push_back(action);
    decide(action.request.url.find("/out-") != std::string::npos ? NavigationPolicy::kCancel
                                                                  : NavigationPolicy::kAllow);
  }
  // The actions toward `/out-<kind>-<n>`.
  std::vector<NavigationAction> Leaving(const std::string& n) const {
    std::vector<NavigationAction> out;
    for (const NavigationAction& action : actions) {
      const std::string& url = action.request.url;
      if (url.find("/out-") != std::string::npos && url.ends_with("-" + n)) out.push_back(action);
    }
    return out;
  }
  std::vector<NavigationAction> actions;
};

// WebKit hands a user gesture on through postMessage and through timers
// started within about a second. The program's scripts run as none, so
// neither the page nor a frame of another site the page posts to while it
// runs one has a gesture to open links with; the user's own click has one,
// and the frame the page posts to on that click gets it too (WebKitGTK
// does not say it came from the page). WebKitGTK's own evaluate call would
// have run the script as a gesture.
TEST_F(GtkWebViewTest, TheProgramsScriptsRunAsNoGesture) {
  RedirectingServer server({
      {"/gesture-page",
       "<!doctype html><body style='margin:0'>"
       "<div id='poke' style='width:200px;height:100px;background:#36c'"
       " onclick='poke(\"click\")'>poke</div><script>"
       "const f = document.createElement('iframe');"
       "f.src = 'http://localhost:' + location.port + '/gesture-frame';"
       "document.body.appendChild(f);"
       "window.framesReady = 0;"
       "window.done = [];"
       "addEventListener('message', e => {"
       "  if (e.data === 'ready') ++framesReady; else done.push(e.data); });"
       "window.poke = n => {"
       "  frames[0].postMessage(n, '*');"
       "  setTimeout(() => { location.href = '/out-page-' + n; }, 20);"
       "  return 'success';"
       "};</script>"},
      {"/gesture-frame",
       "<!doctype html><body><script>"
       "const out = (kind, n, blank) => { const a = document.createElement('a');"
       "  a.href = 'http://127.0.0.1:' + location.port + '/out-' + kind + '-' + n;"
       "  a.referrerPolicy = 'no-referrer'; if (blank) a.target = '_blank';"
       "  document.body.appendChild(a); a.click(); };"
       "addEventListener('message', e => {"
       "  out('blank', e.data, true); out('frame', e.data, false);"
       "  setTimeout(() => { out('timer', e.data, true);"
       "    setTimeout(() => parent.postMessage('done-' + e.data, '*'), 100); }, 50); });"
       "parent.postMessage('ready', '*');</script>"},
  });
  ASSERT_TRUE(server.Start());
  WebView* view = NewView(configuration_);
  LeavingRecorder recorder;
  view->set_delegate(&recorder);
  ShowInWindow(view);
  view->LoadUrl(server.Url("/gesture-page"));
  ASSERT_TRUE(RunUntil([&] {
    return view->EvaluateScriptAndWait("String(window.framesReady)", 5).value == "1";
  }));

  // Four kinds of navigation may leave: the frame's blank link, its own
  // link, its timer's blank link, the page's timer's move. Without a gesture
  // WebKit opens no window for a blank link, so those may never be asked.
  auto ran = [&](const std::string& n) {
    return RunUntil(
        [&] {
          return view->EvaluateScriptAndWait("done.join()", 5).value.find("done-" + n) !=
                 std::string::npos;
        },
        10);
  };
  auto gestures = [&](const std::string& n) {
    std::vector<std::string> out;
    for (const NavigationAction& action : recorder.Leaving(n)) {
      const std::string& url = action.request.url;
      out.push_back(url.substr(url.find("/out-") + 5) + (action.user_gesture ? " gesture" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // The program's script: no gesture anywhere.
  view->EvaluateScript("poke('program')", nullptr);
  ASSERT_TRUE(ran("program"));
  RunUntil([] { return false; }, 0.3);
  EXPECT_THAT(gestures("program"), ElementsAre("frame-program", "page-program"));

  // WebKitGTK's own evaluate call runs it as a gesture, which the frame's
  // links and both timers take on: the road the program no longer takes.
  webkit_web_view_evaluate_javascript(static_cast<GtkWebView*>(view)->webkit_view(),
                                      "poke('webkit')", -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  ASSERT_TRUE(ran("webkit"));
  RunUntil([] { return false; }, 0.3);
  EXPECT_THAT(gestures("webkit"),
              ElementsAre("blank-webkit gesture", "frame-webkit gesture", "page-webkit gesture",
                          "timer-webkit gesture"));

  // The user's click: the page's handler and the frame it posts to have it.
  testing::ClickInWebView(view, 40, 40);
  ASSERT_TRUE(ran("click"));
  RunUntil([] { return false; }, 0.3);
  EXPECT_THAT(gestures("click"),
              ElementsAre("blank-click gesture", "frame-click gesture", "page-click gesture",
                          "timer-click gesture"));
  view->set_delegate(&delegate_);
}

// A loopback HTTP server on the test's main context whose answers never
// complete a load: "/no-content" answers 204, "/dropped" closes the
// connection without an answer, and "/slow" holds its answer until
// Release(), then serves `slow_page`; "/to-slow" redirects there.
class UnansweringServer {
 public:
  explicit UnansweringServer(std::string slow_page)
      : slow_page_(std::move(slow_page)), server_(soup_server_new(nullptr, nullptr)) {
    soup_server_add_handler(server_, nullptr, &UnansweringServer::Serve, this, nullptr);
  }
  ~UnansweringServer() {
    Release();
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  bool Start() {
    if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) return false;
    GSList* uris = soup_server_get_uris(server_);
    if (uris == nullptr) return false;
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return true;
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  void Release() {
    if (held_ == nullptr) return;
    soup_server_message_set_status(held_, SOUP_STATUS_OK, nullptr);
    soup_server_message_set_response(held_, "text/html", SOUP_MEMORY_COPY, slow_page_.data(),
                                     slow_page_.size());
    soup_server_message_unpause(held_);
    held_ = nullptr;
  }
  bool holding() const { return held_ != nullptr; }
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  static void Serve(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                    gpointer data) {
    auto* self = static_cast<UnansweringServer*>(data);
    self->paths_.push_back(path);
    const std::string requested = path;
    if (requested == "/no-content") {
      soup_server_message_set_status(message, SOUP_STATUS_NO_CONTENT, nullptr);
    } else if (requested == "/dropped") {
      GIOStream* connection = soup_server_message_steal_connection(message);
      g_io_stream_close(connection, nullptr, nullptr);
      g_object_unref(connection);
    } else if (requested == "/to-slow") {
      soup_server_message_set_redirect(message, SOUP_STATUS_FOUND, self->Url("/slow").c_str());
    } else if (requested == "/slow" && self->held_ == nullptr) {
      soup_server_message_pause(message);
      self->held_ = message;
    } else {
      soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
    }
  }

  const std::string slow_page_;
  SoupServer* const server_;
  SoupServerMessage* held_ = nullptr;
  int port_ = 0;
  std::vector<std::string> paths_;
};

// A page's message names the document that posted it, and a request's
// main document is the one shown: a main-frame load that failed (204, a
// dropped connection) or is still under way changes neither; the load that
// does commit changes both.
TEST_F(GtkWebViewTest, APageStaysTheSenderUntilAnotherCommits) {
  // The slow page's image is the claim's only when taken for the old page.
  UnansweringServer server(R"html(<script>
  window.webkit.messageHandlers.probe.postMessage('slow page');
  const img = new Image();
  img.onload = () => window.webkit.messageHandlers.probe.postMessage('image loaded');
  img.onerror = () => window.webkit.messageHandlers.probe.postMessage('image failed');
  img.src = '/image';
</script>)html");
  ASSERT_TRUE(server.Start());
  const std::pair<std::string, std::string> image = {
      "image/svg+xml",
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="7" height="5"><rect width="7" height="5" fill="red"/></svg>)svg"};
  // One image for each load, so that none comes from the cache.
  auto claimed = std::make_shared<PageHandler>();
  claimed->pages["http://claimed.test/pixel.svg?no-content"] = image;
  claimed->pages["http://claimed.test/pixel.svg?dropped"] = image;
  claimed->pages[server.Url("/image")] = image;
  context_->http_routing()->AddClaim("test-pages", claimed);
  context_->http_routing()->SetClaimData("test-pages", {"drux-test://app/index.html"});
  context_->http_routing()->SetClaimsHttp(true);
  AddPage("drux-test://app/index.html", R"html(<!doctype html><body><script>
  function post(text) { window.webkit.messageHandlers.probe.postMessage(text); }
  function loadImage(tag) {
    const img = new Image();
    img.onload = () => post(tag + ' loaded ' + img.naturalWidth);
    img.onerror = () => post(tag + ' failed');
    img.src = 'http://claimed.test/pixel.svg?' + tag;
  }
</script></body>)html");
  WebView* view = NewView(configuration_);
  view->LoadUrl("drux-test://app/index.html");
  ASSERT_TRUE(RunUntil([&] { return !delegate_.finished.empty(); }));

  // The first message the page posts once it ran `script`.
  const auto posted = [&](const std::string& script) {
    recorder_->messages.clear();
    view->EvaluateScript(script + "; 0", [](const ScriptResult&) {});
    EXPECT_TRUE(RunUntil([&] { return !recorder_->messages.empty(); }, 10)) << script;
    return recorder_->messages.empty() ? ScriptMessage{} : recorder_->messages.front();
  };
  for (const std::string tag : {"no-content", "dropped"}) {
    SCOPED_TRACE(tag);
    const size_t failures = delegate_.failed.size();
    view->EvaluateScript("location.href = '" + server.Url("/" + tag) + "'; 0",
                         [](const ScriptResult&) {});
    ASSERT_TRUE(RunUntil([&] { return delegate_.failed.size() > failures; }));
    EXPECT_EQ(server.paths().back(), "/" + tag);
    EXPECT_EQ(view->url(), "drux-test://app/index.html");
    const ScriptMessage message = posted("post('after')");
    EXPECT_EQ(message.body, "after");
    EXPECT_EQ(message.frame_url, "drux-test://app/index.html");
    EXPECT_EQ(posted("loadImage('" + tag + "')").body, tag + " loaded 7");
  }

  // While the next page is on its way (its load, redirected, not taken by
  // the shown page's claim), the shown one still posts. (WebKit starts no
  // request of the page it leaves.)
  view->EvaluateScript("location.href = '" + server.Url("/to-slow") + "'; 0",
                       [](const ScriptResult&) {});
  ASSERT_TRUE(RunUntil([&] { return server.holding(); }));
  const ScriptMessage during = posted("post('during')");
  EXPECT_EQ(during.body, "during");
  EXPECT_EQ(during.frame_url, "drux-test://app/index.html");

  // The page that commits is the sender from then on, and its requests its
  // own.
  recorder_->messages.clear();
  server.Release();
  ASSERT_TRUE(RunUntil([&] { return recorder_->messages.size() >= 2; }));
  EXPECT_EQ(recorder_->Bodies(), (std::vector<std::string>{"slow page", "image failed"}));
  for (const ScriptMessage& message : recorder_->messages) {
    EXPECT_EQ(message.frame_url, server.Url("/slow"));
  }
  EXPECT_EQ(server.paths().back(), "/image");
}

// Where GTK put `popover` on screen, in the coordinates of `anchor`'s top
// left. A popover has a window of its own.
GdkRectangle PlacedAgainst(GtkWidget* popover, GtkWidget* anchor) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(anchor);
  int anchor_x = 0;
  int anchor_y = 0;
  gtk_widget_translate_coordinates(anchor, toplevel, 0, 0, &anchor_x, &anchor_y);
  int toplevel_x = 0;
  int toplevel_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &toplevel_x, &toplevel_y);
  int popover_x = 0;
  int popover_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(popover), &popover_x, &popover_y);
  return GdkRectangle{popover_x - toplevel_x - anchor_x, popover_y - toplevel_y - anchor_y,
                      gtk_widget_get_allocated_width(popover),
                      gtk_widget_get_allocated_height(popover)};
}

// The rectangle is given from the view's bottom left; GTK counts from the
// top, so a popover on the wrong side of it shows the flip went wrong.
TEST_F(GtkWebViewTest, PopoverPointsAtTheRectangleOnItsEdge) {
  WebView* anchor = NewView(configuration_);
  WebView* content = NewView(configuration_);
  ShowInWindow(anchor);
  const double height = anchor->size().height;
  Popover popover;
  popover.SetContentView(content);
  popover.SetContentSize(Size{160, 90});
  auto* peer = static_cast<GtkPopoverPeer*>(popover.peer());
  GtkWidget* anchor_widget = GTK_WIDGET(static_cast<GtkWebView*>(anchor)->webkit_view());

  const Rect rect = MakeRect(300, 150, 40, 20);
  // The rectangle in GTK's terms: its top is `height` - 170.
  const int left = 300;
  const int right = 340;
  const int top = static_cast<int>(height) - 170;
  const int bottom = static_cast<int>(height) - 150;
  const struct Case {
    RectEdge edge;
    GtkPositionType position;
    std::function<bool(const GdkRectangle&)> beside;
  } cases[] = {
      {RectEdge::kMaxY, GTK_POS_TOP, [&](const GdkRectangle& r) { return r.y + r.height <= top; }},
      {RectEdge::kMinY, GTK_POS_BOTTOM, [&](const GdkRectangle& r) { return r.y >= bottom; }},
      {RectEdge::kMaxX, GTK_POS_RIGHT, [&](const GdkRectangle& r) { return r.x >= right; }},
      {RectEdge::kMinX, GTK_POS_LEFT, [&](const GdkRectangle& r) { return r.x + r.width <= left; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.edge));
    ASSERT_TRUE(popover.ShowRelativeToRect(rect, anchor, c.edge));
    GtkPopover* widget = GTK_POPOVER(peer->widget());
    GdkRectangle pointing;
    ASSERT_TRUE(gtk_popover_get_pointing_to(widget, &pointing));
    EXPECT_EQ(pointing.x, left);
    EXPECT_EQ(pointing.y, top);
    EXPECT_EQ(pointing.width, 40);
    EXPECT_EQ(pointing.height, 20);
    EXPECT_EQ(gtk_popover_get_position(widget), c.position);
    // Laid out beside the rectangle, the content at its size.
    EXPECT_TRUE(RunUntil([&] {
      return gtk_widget_get_mapped(GTK_WIDGET(widget)) &&
             c.beside(PlacedAgainst(GTK_WIDGET(widget), anchor_widget)) &&
             content->size() == Size{160, 90};
    }, 10));
    const GdkRectangle placed = PlacedAgainst(GTK_WIDGET(widget), anchor_widget);
    EXPECT_TRUE(c.beside(placed)) << placed.x << "," << placed.y << " " << placed.width << "x"
                                  << placed.height << " view height " << height;
    EXPECT_EQ(content->size(), (Size{160, 90}));
    popover.Close();
  }
  if (getenv("DRUX_SCREENSHOT_DIR") != nullptr) {
    ASSERT_TRUE(popover.ShowRelativeToRect(rect, anchor, RectEdge::kMaxY));
    RunUntil([] { return false; }, 1);  // painted
    EXPECT_FALSE(platform::testing::SaveScreenshot("web_view_popover").empty());
    popover.Close();
  }

  // Closed, it lets its anchor go; the content view lives on.
  views_.erase(views_.begin());
  EXPECT_EQ(content->EvaluateScriptAndWait("1 + 1", 10).value, "2");
  EXPECT_FALSE(popover.ShowRelativeToRect(rect, content, RectEdge::kMaxY));
}

// The colour of the screen at the middle of `view`.
std::optional<Color> ColourAtMiddle(WebView* view) {
  GtkWidget* widget = GTK_WIDGET(static_cast<GtkWebView*>(view)->webkit_view());
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(widget, toplevel, gtk_widget_get_allocated_width(widget) / 2,
                                   gtk_widget_get_allocated_height(widget) / 2, &x, &y);
  int origin_x = 0;
  int origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &origin_x, &origin_y);
  GdkPixbuf* pixel =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), origin_x + x, origin_y + y, 1, 1);
  if (pixel == nullptr) return std::nullopt;
  const guchar* rgb = gdk_pixbuf_get_pixels(pixel);
  const Color colour{rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0, 1};
  g_object_unref(pixel);
  return colour;
}

// A page without a background of its own shows the view's colour; a
// transparent one shows what lies beneath (here painted green).
TEST_F(GtkWebViewTest, BackgroundColourShowsWhereThePageDrawsNone) {
  AddPage("drux-test://app/bare.html", "<!doctype html><html><body></body></html>");
  WebView* view = NewView(configuration_);
  ShowInWindow(view);
  GtkCssProvider* green = gtk_css_provider_new();
  ASSERT_TRUE(gtk_css_provider_load_from_data(green, "* { background-color: #00ff00; }", -1,
                                              nullptr));
  GtkWidget* beneath = GtkDesktop::ContentArea(window_.get());
  gtk_style_context_add_provider(gtk_widget_get_style_context(beneath), GTK_STYLE_PROVIDER(green),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(green);
  view->LoadUrl("drux-test://app/bare.html");
  ASSERT_TRUE(RunUntil([&] { return !delegate_.finished.empty(); }));

  const struct Case {
    const char* name;
    Color set;
    Color seen;
  } cases[] = {
      {"red", Color{1, 0, 0, 1}, Color{1, 0, 0, 1}},
      {"transparent", kClearColor, Color{0, 1, 0, 1}},
      {"white", kWhiteColor, kWhiteColor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view->SetBackgroundColor(c.set);
    std::optional<Color> seen;
    EXPECT_TRUE(RunUntil([&] {
      seen = ColourAtMiddle(view);
      return seen == c.seen;
    }, 10));
    if (seen) {
      EXPECT_EQ(*seen, c.seen) << seen->red << " " << seen->green << " " << seen->blue;
    }
  }
}

// Until its web process has answered, WebKit's drawing of a view blocks
// the main loop waiting for it. A view drawn again every frame (a spinner
// turning over it) is left undrawn until a load of the process tells of
// itself, on the first start and after the process ended, and drawn after.
TEST_F(GtkWebViewTest, AViewIsDrawnOnlyOnceItsWebProcessHasAnswered) {
  AddPage("drux-test://app/index.html", "<!doctype html><p>text</p>");
  WebView* view = NewView(configuration_);
  platform::testing::DrawWatch watch(view);
  watch.RedrawEveryFrame();
  ShowInWindow(view);
  view->LoadUrl("drux-test://app/index.html");
  ASSERT_TRUE(RunUntil([&] {
    return !delegate_.finished.empty() && watch.webkit_draws_answered() > 0;
  }));
  const int first_start_frames = watch.frames_unanswered();
  EXPECT_GT(first_start_frames, 0);
  EXPECT_EQ(watch.webkit_draws_unanswered(), 0) << "of " << first_start_frames << " frames";

  view->TerminateWebProcess();
  ASSERT_TRUE(RunUntil([&] { return !delegate_.terminations.empty(); }));
  const int drawn = watch.webkit_draws_answered();
  view->Reload();
  ASSERT_TRUE(RunUntil([&] {
    return delegate_.finished.size() >= 2 && watch.webkit_draws_answered() > drawn;
  }));
  EXPECT_GT(watch.frames_unanswered(), first_start_frames);
  EXPECT_EQ(watch.webkit_draws_unanswered(), 0)
      << "of " << watch.frames_unanswered() - first_start_frames << " frames after the end";
}

}  // namespace
}  // namespace platform
