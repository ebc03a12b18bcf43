// The web-view layer on the fake back end: scheme tasks, the claiming and
// serving of http(s) requests, cookie stores and popovers. What every back
// end must do alike is in the contract suite (gtk/webkit).

#include "platform/web_view.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/cookie_store.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_web_context.h"
#include "platform/http_claims.h"
#include "platform/popover.h"
#include "platform/window.h"
#include "syncer/core/base/testing/log_capture.h"

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Takes requests whose origin is listed under "origins".
bool ClaimsListedOrigin(const WebRequest& request, const ClaimData& data) {
  const auto it = data.find("origins");
  if (it == data.end()) return false;
  const std::string origin = UrlOrigin(request.url);
  for (const std::string& listed : it->second) {
    if (listed == origin) return true;
  }
  return false;
}
// The fixture's AddClaim refers to the function by this name, so the two strings must stay the
// same.
DRUX_REGISTER_HTTP_CLAIM("web-view-test-origins", &ClaimsListedOrigin);

// Keeps the tasks it is given, for the test to answer.
class RecordingHandler : public SchemeHandler {
 public:
  // Holding the shared pointer keeps the task alive after StartTask returns, so a test can answer
  // it late, out of order or not at all.
  void StartTask(const std::shared_ptr<SchemeTask>& task) override { started.push_back(task); }
  void StopTask(const std::shared_ptr<SchemeTask>& task) override { stopped.push_back(task); }

  std::vector<std::shared_ptr<SchemeTask>> started;
  std::vector<std::shared_ptr<SchemeTask>> stopped;
};

// Gives a whole answer in the order a task accepts: the response, then the data, then the end.
void Serve(SchemeTask* task, const std::string& body) {
  task->DidReceiveResponse(WebResponse{task->request().url, 200, "text/plain", {}});
  task->DidReceiveData(body);
  task->DidFinish();
}

class WebViewTest : public ::testing::Test {
 protected:
  // The two routing calls each publish a state with claiming still off, so a test that counts
  // published states starts from two. The handler for drux-app goes into the configuration before
  // the view is made from it.
  WebViewTest() {
    configuration_.scheme_handlers["drux-app"] = app_;
    context_.http_routing()->AddClaim("web-view-test-origins", server_);
    context_.http_routing()->SetClaimData("origins", {"https://cdn.example.com"});
    view_ = context_.NewWebView(configuration_);
  }
  // The view goes first, while the context and the handlers it may still call are there.
  ~WebViewTest() override { view_.reset(); }

  FakeWebView* view() { return static_cast<FakeWebView*>(view_.get()); }

  FakePlatform platform_;
  FakeWebContext context_;
  std::shared_ptr<RecordingHandler> app_ = std::make_shared<RecordingHandler>();
  std::shared_ptr<RecordingHandler> server_ = std::make_shared<RecordingHandler>();
  WebViewConfiguration configuration_;
  std::unique_ptr<WebView> view_;
};

TEST_F(WebViewTest, ClaimedRequestIsServedByItsClaimWithTheOriginalUrl) {
  // Off at start: the request goes to the network.
  WebRequest request{"https://cdn.example.com/h1?extension=png", "GET",
                     {{"Accept", "image/png"}}, ""};
  // Null means that no handler was given the request, not that it failed.
  EXPECT_EQ(view()->SimulateRequest(request), nullptr);

  context_.http_routing()->SetClaimsHttp(true);
  // The committed page is what the claim's handler later sees as the request's main document.
  view()->SimulateCommit("drux-app://app/page.html");
  const std::shared_ptr<FakeSchemeTask> task = view()->SimulateRequest(request);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->request().url, "drux-intercept://https.cdn.example.com/h1?extension=png");
  ASSERT_EQ(server_->started.size(), 1u);
  const WebRequest& served = server_->started[0]->request();
  EXPECT_EQ(served.url, "https://cdn.example.com/h1?extension=png");
  EXPECT_EQ(FindHeader(served.headers, "accept"), "image/png");
  EXPECT_EQ(served.main_document_url, "drux-app://app/page.html");

  Serve(server_->started[0].get(), "png bytes");
  EXPECT_TRUE(task->finished());
  EXPECT_EQ(task->data(), "png bytes");
  EXPECT_EQ(task->response()->status, 200);

  // Requests no claim takes still go to the network.
  EXPECT_EQ(view()->SimulateRequest({"https://other.example/h1", "GET", {}, ""}), nullptr);

  // Every change reached the web processes, in order.
  ASSERT_EQ(context_.published_states().size(), 3u);
  EXPECT_THAT(context_.published_states()[0].claims, ElementsAre("web-view-test-origins"));
  EXPECT_FALSE(context_.published_states()[1].claims_http);
  EXPECT_EQ(context_.published_states()[2], context_.http_routing()->state());
}

TEST_F(WebViewTest, TheClaimsTaskHoldsTheWebViewsTaskUntilItIsLetGo) {
  // A back end's task lives only while something holds it: an answer that
  // comes later must still find the web view's task.
  context_.http_routing()->SetClaimsHttp(true);
  // Only a weak pointer is kept, so the returned shared pointer is gone at the end of this
  // statement. From here on the task in server_->started is what keeps the web view's task alive.
  std::weak_ptr<FakeSchemeTask> task =
      view()->SimulateRequest({"https://cdn.example.com/later", "GET", {}, ""});
  ASSERT_EQ(server_->started.size(), 1u);
  ASSERT_FALSE(task.expired());
  Serve(server_->started[0].get(), "later");
  ASSERT_FALSE(task.expired());
  EXPECT_EQ(task.lock()->data(), "later");
  // Finishing the task did not free it; dropping the claim's task, its last holder, does.
  server_->started.clear();
  EXPECT_TRUE(task.expired());
}

TEST_F(WebViewTest, InternalSchemeNamedByThePageIsAskedOfTheClaimsAgain) {
  context_.http_routing()->SetClaimsHttp(true);
  // A page can write the internal scheme itself, so the URL is turned back and put to the claims
  // again. The first names a listed origin, the second an origin that is not listed, and the third
  // starts with ftp, which is not an intercepted scheme. The last two fail with an error and do
  // not fall back to the network.
  const struct Case {
    const char* url;
    bool served;
    const char* error;
  } cases[] = {
      {"drux-intercept://https.cdn.example.com/h2", true, nullptr},
      {"drux-intercept://https.other.example/h2", false, "no claim takes this request"},
      {"drux-intercept://ftp.cdn.example.com/h2", false, "not an intercepted URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Cleared for each case, so that the count below is of this case alone.
    server_->started.clear();
    const std::shared_ptr<FakeSchemeTask> task = view()->SimulateRequest({c.url, "GET", {}, ""});
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(server_->started.size(), c.served ? 1u : 0u);
    if (c.error != nullptr) {
      ASSERT_TRUE(task->error().has_value());
      EXPECT_EQ(task->error()->description, c.error);
    }
  }
  // Claiming switched off: nothing is served any more.
  context_.http_routing()->SetClaimsHttp(false);
  server_->started.clear();
  // The URL was served a moment ago; with claiming off the same one gets an error and its handler
  // is not asked.
  const auto task = view()->SimulateRequest({"drux-intercept://https.cdn.example.com/h2", "GET", {}, ""});
  EXPECT_TRUE(task->error().has_value());
  EXPECT_THAT(server_->started, IsEmpty());
}

TEST_F(WebViewTest, StoppedTaskDropsLaterAnswersAndTellsItsHandler) {
  context_.http_routing()->SetClaimsHttp(true);
  const auto claimed = view()->SimulateRequest({"https://cdn.example.com/h3", "GET", {}, ""});
  const auto custom = view()->SimulateRequest({"drux-app://app/a.js", "GET", {}, ""});
  ASSERT_EQ(server_->started.size(), 1u);
  ASSERT_EQ(app_->started.size(), 1u);

  view()->StopRequest(claimed);
  view()->StopRequest(custom);
  ASSERT_EQ(server_->stopped.size(), 1u);
  // A claimed request has two tasks, the view's and the one made for the claim, and the handler is
  // told of the one it was started with. For a custom scheme there is only the view's task, so the
  // next check compares with that directly.
  EXPECT_EQ(server_->stopped[0], server_->started[0]);
  EXPECT_THAT(app_->stopped, ElementsAre(custom));

  syncer::testing::ScopedLogCapture log;
  // Late answers to a stopped task are normal, as a handler may already be at work when the stop
  // comes. They are dropped without an error line, unlike answers given out of order.
  Serve(server_->started[0].get(), "late");
  Serve(app_->started[0].get(), "late");
  for (const auto& task : {claimed, custom}) {
    EXPECT_FALSE(task->response().has_value());
    EXPECT_FALSE(task->finished());
  }
  EXPECT_THAT(log.Texts(syncer::LogLevel::ERROR), IsEmpty());
}

TEST_F(WebViewTest, AnswersOutOfOrderAreDroppedAndAGoneViewStopsItsTasks) {
  const auto task = view()->SimulateRequest({"drux-app://app/b.js", "GET", {}, ""});
  // A plain pointer will do, since app_->started holds the task to the end of the test.
  SchemeTask* served = app_->started[0].get();
  syncer::testing::ScopedLogCapture log;
  served->DidReceiveData("early");
  served->DidFinish();
  EXPECT_EQ(task->data(), "");
  EXPECT_FALSE(task->finished());
  // One line for the data and one for the end, both given before a response. Neither spoils the
  // task: the full answer that follows still gets through.
  EXPECT_EQ(log.Texts(syncer::LogLevel::ERROR).size(), 2u);

  Serve(served, "body");
  served->DidReceiveData("after the end");
  EXPECT_EQ(task->data(), "body");
  // The third line is for data after the end, which leaves the body as it was.
  EXPECT_EQ(log.Texts(syncer::LogLevel::ERROR).size(), 3u);

  // A request still waiting when the view goes is stopped.
  const auto waiting = view()->SimulateRequest({"drux-app://app/c.js", "GET", {}, ""});
  view_.reset();
  EXPECT_THAT(app_->stopped, ElementsAre(waiting));
  EXPECT_TRUE(waiting->is_stopped());
  // The first task had finished before the view went, so it is not stopped with the waiting one.
  EXPECT_FALSE(task->is_stopped());
}

TEST_F(WebViewTest, CookiesMatchHostPathAndSchemeAndEphemeralViewsKeepTheirOwn) {
  const int64_t now = platform_.clock()->NowSeconds();
  CookieStore* shared = view()->cookie_store();
  EXPECT_EQ(shared, context_.shared_cookie_store());
  // Each cookie differs from the first in one respect, so that a lookup shows which rule let it in
  // or kept it out. The two times lie on either side of the fake clock's now.
  const Cookie cookies[] = {
      {"host", "1", "web.example.com", "/", std::nullopt, false, false},
      {"domain", "2", ".example.com", "/", std::nullopt, false, false},
      {"path", "3", "web.example.com", "/docs", std::nullopt, false, false},
      {"secure", "4", "web.example.com", "/", std::nullopt, true, true},
      {"expired", "5", "web.example.com", "/", now - 1, false, false},
      {"later", "6", "web.example.com", "/", now + 60, false, false},
  };
  for (const Cookie& cookie : cookies) shared->AddCookie(cookie, [](bool ok) { EXPECT_TRUE(ok); });

  // Returns the names of the cookies the store finds for a URL. The answer comes through a
  // callback, so the loop is run before returning; answered catches a callback that did not come,
  // which would otherwise look like an empty result.
  const auto names_for = [&](CookieStore* store, const std::string& url) {
    std::vector<std::string> names;
    bool answered = false;
    store->GetCookies(url, [&](bool ok, std::vector<Cookie> found) {
      EXPECT_TRUE(ok);
      answered = true;
      for (const Cookie& cookie : found) names.push_back(cookie.name);
    });
    platform_.RunUntilIdle();
    EXPECT_TRUE(answered);
    return names;
  };
  EXPECT_THAT(names_for(shared, "https://web.example.com/docs/a"),
              ElementsAre("host", "domain", "path", "secure", "later"));
  // /docsx only begins with the same letters as /docs and is not below it, so "path" is left out;
  // "secure" is left out because the URL is http.
  EXPECT_THAT(names_for(shared, "http://web.example.com/docsx"),
              ElementsAre("host", "domain", "later"));
  // A cookie for .example.com reaches subdomains and example.com itself, but the match stops at a
  // dot, so notexample.com gets nothing. A cookie for web.example.com does not reach
  // sub.example.com.
  EXPECT_THAT(names_for(shared, "https://sub.example.com/"), ElementsAre("domain"));
  EXPECT_THAT(names_for(shared, "https://example.com/"), ElementsAre("domain"));
  EXPECT_THAT(names_for(shared, "https://notexample.com/"), IsEmpty());

  shared->DeleteCookie(cookies[1], [](bool ok) { EXPECT_TRUE(ok); });
  EXPECT_THAT(names_for(shared, "https://sub.example.com/"), IsEmpty());

  // The sign-in view's cookies stay its own.
  WebViewConfiguration ephemeral;
  ephemeral.ephemeral = true;
  std::unique_ptr<WebView> sign_in = context_.NewWebView(ephemeral);
  EXPECT_NE(sign_in->cookie_store(), shared);
  EXPECT_THAT(names_for(sign_in->cookie_store(), "https://web.example.com/"), IsEmpty());
  sign_in->cookie_store()->AddCookie(cookies[0], [](bool) {});
  platform_.RunUntilIdle();
  // Six were added and one deleted. The expired cookie is still counted, as it is left out of
  // lookups and not of the store, and the sign-in view's cookie is not among them.
  EXPECT_EQ(context_.fake_cookie_store()->cookies().size(), 5u);

  // A failing store says so, and keeps what it holds.
  context_.fake_cookie_store()->set_fail(true);
  // Set to the opposite of what is expected, so that a callback that does not run fails the check
  // too. The same is done before the deletion below.
  bool answered_ok = true;
  shared->GetCookies("https://web.example.com/", [&](bool ok, std::vector<Cookie>) { answered_ok = ok; });
  platform_.RunUntilIdle();
  EXPECT_FALSE(answered_ok);
  answered_ok = true;
  shared->DeleteAllCookies([&](bool ok) { answered_ok = ok; });
  platform_.RunUntilIdle();
  EXPECT_FALSE(answered_ok);
  EXPECT_EQ(context_.fake_cookie_store()->cookies().size(), 5u);

  // Deleting all empties the shared store, not the sign-in view's.
  context_.fake_cookie_store()->set_fail(false);
  shared->DeleteAllCookies([&](bool ok) { answered_ok = ok; });
  platform_.RunUntilIdle();
  EXPECT_TRUE(answered_ok);
  EXPECT_TRUE(context_.fake_cookie_store()->cookies().empty());
  EXPECT_THAT(names_for(sign_in->cookie_store(), "https://web.example.com/"), ElementsAre("host"));
}

TEST_F(WebViewTest, RoutingIsOnOnlyWhileSwitchedOnAndNoHoldIsTaken) {
  HttpRouting* routing = context_.http_routing();
  // The claiming flag of each published state, in order. A test can thus see a change that should
  // not have been published, which the current state alone would hide.
  const auto published = [&] {
    std::vector<bool> states;
    for (const RoutingState& state : context_.published_states()) {
      states.push_back(state.claims_http);
    }
    return states;
  };
  // A hold taken before the switch keeps it off; changes that change
  // nothing publish nothing.
  std::unique_ptr<HttpRouting::Hold> sign_in = routing->TakeHold();
  routing->SetClaimsHttp(true);
  EXPECT_FALSE(routing->state().claims_http);
  std::unique_ptr<HttpRouting::Hold> dialog = routing->TakeHold();
  EXPECT_EQ(routing->hold_count(), 2);
  // One of two holds is let go, and the other still keeps routing off. Only the release of the
  // last one lets the switch take effect.
  sign_in.reset();
  EXPECT_FALSE(routing->state().claims_http);
  dialog.reset();
  EXPECT_TRUE(routing->state().claims_http);
  routing->SetClaimsHttp(false);
  // With the switch off, taking and releasing a hold leaves routing off and publishes nothing: the
  // end of a hold brings back what the switch says, not simply on.
  std::unique_ptr<HttpRouting::Hold> late = routing->TakeHold();
  late.reset();
  EXPECT_FALSE(routing->state().claims_http);
  // Two claim-data changes from the fixture, then on and off once each.
  EXPECT_THAT(published(), ElementsAre(false, false, true, false));
  EXPECT_EQ(routing->hold_count(), 0);

  // A hold may outlive its routing.
  auto other = std::make_unique<FakeWebContext>();
  std::unique_ptr<HttpRouting::Hold> orphan = other->http_routing()->TakeHold();
  other.reset();
  // Releasing the hold must not reach into the routing, which went with its context on the line
  // before.
  orphan.reset();
}

TEST_F(WebViewTest, ClaimedTaskComesFromTheViewAndFrameOfTheRequest) {
  context_.http_routing()->SetClaimsHttp(true);
  view()->SimulateCommit("drux-app://app/page.html");
  const FrameFacts frame = FrameFacts::Of({false, "drux-app://app/frame.html"});
  const auto task = view()->SimulateRequest({"https://cdn.example.com/h4", "GET", {}, ""}, frame);
  ASSERT_EQ(server_->started.size(), 1u);
  // The claim's task reports the view and frame the request came from, although it is a separate
  // task from the one the view holds.
  EXPECT_EQ(server_->started[0]->web_view(), view());
  EXPECT_EQ(server_->started[0]->frame(), frame);
  // Stopped with the view's task, it lets go of the view.
  view()->StopRequest(task);
  // The handler still holds its task here, so the link to the view has to be cut by the stop and
  // not by the task's end.
  EXPECT_EQ(server_->started[0]->web_view(), nullptr);
  EXPECT_EQ(task->web_view(), nullptr);
}

// The shell's windows need a desktop; popovers, a web context.
// The engine tells of a download on a later turn than the page's action:
// the view's rule hears of it then, or it is refused with a line that names
// no more of it than its origin.
TEST_F(WebViewTest, DownloadsReachTheViewsRuleOnALaterTurnOrAreRefused) {
  // With own set it records the URL of each download; without it the call goes on to the base
  // class, which puts the default refusal under test.
  class Rule : public WebViewDelegate {
   public:
    explicit Rule(bool own) : own_(own) {}
    void HandleDownload(WebView* view, const DownloadRequest& download) override {
      if (!own_) return WebViewDelegate::HandleDownload(view, download);
      heard.push_back(download.url);
    }
    std::vector<std::string> heard;

   private:
    const bool own_;
  };
  // The last two expect the same line, since in both there is no delegate left to ask once the
  // engine tells of the download.
  enum class Delegate { kOwnRule, kDefaultRule, kNone, kViewGone };
  constexpr char kUrl[] = "https://files.test/a.pdf?s=secret";
  const struct Case {
    const char* name;
    Delegate delegate;
    const char* refusal;  // null: the rule hears of it
  } cases[] = {
      {"a rule of its own", Delegate::kOwnRule, nullptr},
      {"the default rule", Delegate::kDefaultRule,
       "Refused a download in a web view that takes none, from https://files.test"},
      {"no delegate", Delegate::kNone,
       "Refused a download of no web view that takes one, from https://files.test"},
      {"a view gone before the engine tells", Delegate::kViewGone,
       "Refused a download of no web view that takes one, from https://files.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the view, so the delegate outlives the view that points to it.
    Rule rule(c.delegate == Delegate::kOwnRule);
    std::unique_ptr<WebView> view = context_.NewWebView(configuration_);
    if (c.delegate != Delegate::kNone) view->set_delegate(&rule);
    syncer::testing::ScopedLogCapture log;

    static_cast<FakeWebView*>(view.get())->SimulateDownload(kUrl);
    // Nothing is heard or logged yet, because the download is told of on a later turn. This gap is
    // what lets the next step destroy the view in between.
    EXPECT_THAT(rule.heard, IsEmpty());
    EXPECT_THAT(log.Texts(syncer::LogLevel::WARN), IsEmpty());
    if (c.delegate == Delegate::kViewGone) view.reset();
    platform_.RunUntilIdle();

    if (c.refusal == nullptr) {
      EXPECT_THAT(rule.heard, ElementsAre(kUrl));
      EXPECT_THAT(log.Texts(syncer::LogLevel::WARN), IsEmpty());
    } else {
      EXPECT_THAT(rule.heard, IsEmpty());
      // The whole text is compared, so a path or query slipping into the line would fail the case.
      EXPECT_THAT(log.Texts(syncer::LogLevel::WARN), ElementsAre(c.refusal));
    }
  }
}

TEST(OriginForLogTest, KeepsTheOriginOrTheSchemeOnly) {
  // An http(s) URL keeps its scheme, host and port and loses the rest. For blob: and data: only
  // the scheme is kept, even where a blob URL has an origin inside it. Text without a scheme is
  // replaced by a fixed phrase, so none of it gets into the log.
  const struct Case {
    const char* url;
    const char* logged;
  } cases[] = {
      {"https://files.test:8443/a.pdf?s=secret#x", "https://files.test:8443"},
      {"blob:https://files.test/5f1c", "blob:"},
      {"data:application/pdf;base64,JVBERi0=", "data:"},
      {"report.pdf?s=secret", "a URL without a scheme"},
      {"", "a URL without a scheme"},
  };
  for (const Case& c : cases) EXPECT_EQ(OriginForLog(c.url), c.logged) << c.url;
}

class PopoverTest : public WebViewTest {
 protected:
  // A popover needs an anchor view that is on screen, so the view is put in a window and the
  // window is shown before a test begins.
  PopoverTest() {
    window_ = std::make_unique<Window>(MakeRect(0, 0, 400, 300), kTitledWindowMask);
    view_->AttachToWindow(window_.get());
    window_->MakeKeyAndOrderFront();
  }
  // window_ belongs to this class and is destroyed before the base class's view_, so the view has
  // to leave the window first.
  ~PopoverTest() override { view_->AttachToWindow(nullptr); }

  FakeDesktop desktop_;
  // Hides the base class's app_ handler: in popover tests this name means the application.
  Application app_{&desktop_};
  std::unique_ptr<Window> window_;
};

class ClosedCounter : public PopoverDelegate {
 public:
  void PopoverDidClose(Popover*) override { ++closed; }
  int closed = 0;
};

TEST_F(PopoverTest, AFailedMoveKeepsTheAnchorAndAGonePopoverTellsNoOne) {
  // Declared before the popover, so that its count can still be read after the popover is gone.
  ClosedCounter delegate;
  auto popover = std::make_unique<Popover>();
  popover->set_delegate(&delegate);
  FakePopoverPeer* peer = context_.PeerOf(popover.get());
  const Rect rect = MakeRect(10, 20, 30, 40);
  ASSERT_TRUE(popover->ShowRelativeToRect(rect, view_.get(), RectEdge::kMinX));

  // Moving onto a view that is not on screen fails and changes nothing.
  std::unique_ptr<WebView> hidden = context_.NewWebView(configuration_);
  {
    syncer::testing::ScopedLogCapture log;
    EXPECT_FALSE(popover->ShowRelativeToRect(MakeRect(1, 2, 3, 4), hidden.get(), RectEdge::kMaxX));
    EXPECT_TRUE(log.Contains(syncer::LogLevel::ERROR, "anchor view is not on screen"));
  }
  // The popover is still up with its first view, rect and edge, so the new anchor is not stored
  // before it is known to be usable.
  EXPECT_TRUE(popover->is_shown());
  EXPECT_EQ(popover->positioning_view(), view_.get());
  EXPECT_EQ(popover->positioning_rect(), rect);
  EXPECT_EQ(popover->preferred_edge(), RectEdge::kMinX);

  // Changes while shown reach the screen; the views are held weakly.
  popover->SetContentView(hidden.get());
  popover->SetContentSize(Size{100, 50});
  // One update for the content view and one for the size; the failed move added none.
  EXPECT_EQ(peer->updates(), 2);
  hidden.reset();
  // The popover does not own its content view, so once the view is destroyed it reports null and
  // not a stale pointer.
  EXPECT_EQ(popover->content_view(), nullptr);

  // Destroyed while shown, it leaves the screen without a word.
  popover.reset();
  // The delegate is not told of a close that comes from destruction, yet the popover is gone from
  // the context's list.
  EXPECT_EQ(delegate.closed, 0);
  EXPECT_THAT(context_.popovers(), IsEmpty());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform
