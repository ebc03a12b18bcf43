// The contract of the web views that every back end keeps: the same cases
// run on the fake and on WebKitGTK (on a virtual display; the WebKitGTK
// cases skip themselves without one). Where an engine does not tell a fact
// (a frame), the back end says "unknown"; what it does tell must be true.
//
// The fake plays the page as an engine would (the requests, navigations and
// messages a page's HTML makes); on WebKitGTK the page runs.

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/application.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_services.h"
#include "platform/fake/fake_web_context.h"
#include "platform/fake/fake_web_view.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/webkit/gtk_popover_peer.h"
#include "platform/gtk/webkit/gtk_web_context.h"
#include "platform/gtk/webkit/testing/click.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/linux_platform.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/popover.h"
#include "platform/web_view.h"
#include "platform/window.h"
#include "syncer/core/base/testing/log_capture.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kScheme[] = "drux-test";
constexpr char kProbe[] = "probe";
constexpr char kClaimedOrigin[] = "http://claimed.test";

// Serves pages of kScheme from a map and keeps every task it was given;
// URLs listed in `held` are left waiting.
class Pages : public SchemeHandler {
 public:
  void StartTask(const std::shared_ptr<SchemeTask>& task) override {
    tasks.push_back(task);
    const std::string& url = task->request().url;
    if (held.count(url) != 0) return;
    const auto it = pages.find(url);
    if (it == pages.end()) {
      task->DidFail(WebError{"test", 404, "no such page"});
      return;
    }
    task->DidReceiveResponse(WebResponse{url, 200, it->second.first, {}});
    task->DidReceiveData(it->second.second);
    task->DidFinish();
  }
  void StopTask(const std::shared_ptr<SchemeTask>& task) override { stopped.push_back(task); }

  // The newest task for `url`, or null.
  std::shared_ptr<SchemeTask> TaskFor(const std::string& url) const {
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
      if ((*it)->request().url == url) return *it;
    }
    return nullptr;
  }

  // URL -> (MIME type, body).
  std::map<std::string, std::pair<std::string, std::string>> pages;
  std::set<std::string> held;
  std::vector<std::shared_ptr<SchemeTask>> tasks;
  std::vector<std::shared_ptr<SchemeTask>> stopped;
};

struct Probe : public ScriptMessageHandler {
  void DidReceiveScriptMessage(WebView*, const ScriptMessage& message) override {
    bodies.push_back(message.body.value_or("(none)"));
  }
  std::vector<std::string> bodies;
};

// Records what each view tells its delegate.
class Recorder : public WebViewDelegate {
 public:
  struct Action {
    WebView* view;
    NavigationAction action;
  };

  void DecidePolicyForNavigationAction(WebView* view, const NavigationAction& action,
                                       std::function<void(NavigationPolicy)> decide) override {
    actions.push_back(Action{view, action});
    decide(NavigationPolicy::kAllow);
  }
  void DecidePolicyForNavigationResponse(WebView*, const NavigationResponse& response,
                                         std::function<void(NavigationPolicy)> decide) override {
    responses.push_back(response);
    decide(NavigationPolicy::kAllow);
  }
  void DidFinishNavigation(WebView* view) override { ++finished[view]; }
  void DidFailNavigation(WebView* view, const WebError&) override { ++finished[view]; }

  const NavigationAction* ActionFor(const std::string& url) const {
    for (const Action& action : actions) {
      if (action.action.request.url == url) return &action.action;
    }
    return nullptr;
  }
  const NavigationResponse* ResponseFor(const std::string& url) const {
    for (const NavigationResponse& response : responses) {
      if (response.url == url) return &response;
    }
    return nullptr;
  }

  std::vector<Action> actions;
  std::vector<NavigationResponse> responses;
  std::map<WebView*, int> finished;
};

// The script that loads `url` as an image and reports to the probe.
std::string ImageScript(const std::string& url) {
  return "(() => { const image = new Image();"
         " image.onload = () => window.webkit.messageHandlers.probe.postMessage('loaded');"
         " image.onerror = () => window.webkit.messageHandlers.probe.postMessage('failed');"
         " image.src = '" + url + "'; return 0; })()";
}

class Backend {
 public:
  virtual ~Backend() = default;
  // False when the back end cannot run here.
  virtual bool Init() = 0;
  virtual WebContext* context() = 0;
  // Turns the main loop until `done` holds; false when it never does.
  virtual bool RunUntil(const std::function<bool()>& done) = 0;
  // Turns the main loop a while: what is due runs.
  virtual void Settle() = 0;
  // Whether navigation actions name their frames.
  virtual bool tells_navigation_frames() const = 0;

  // Starts loading `url` into `view`, as the program does.
  virtual void Load(WebView* view, const std::string& url) = 0;
  // The page in `view` loads `url` as an image and tells the probe.
  virtual void LoadImage(WebView* view, const std::string& url) = 0;
  // The page in `view` follows a link to `url`.
  virtual void FollowLink(WebView* view, const std::string& url) = 0;
  // The user clicks the link to `url` at (x, y) of `view`, which is shown.
  virtual void ClickLink(WebView* view, double x, double y, const std::string& url) = 0;
  // A page loads into `view` whose own script moves it to `url` at once.
  virtual void LoadPageThatMoves(WebView* view, const std::string& url) = 0;
  // The user tries to close the popover (a click outside, Escape).
  virtual void DismissPopover(Popover* popover) = 0;
  // `window` closes under `popover`'s anchor.
  virtual void CloseAnchorWindow(Window* window, Popover* popover) = 0;
  // Whether the popover is on screen.
  virtual bool OnScreen(Popover* popover) = 0;
};

class FakeBackend : public Backend {
 public:
  bool Init() override { return true; }
  WebContext* context() override { return &context_; }
  bool RunUntil(const std::function<bool()>& done) override {
    platform_.RunUntilIdle();
    return done();
  }
  void Settle() override { platform_.RunUntilIdle(); }
  bool tells_navigation_frames() const override { return true; }

  void Load(WebView* view, const std::string& url) override {
    FakeWebView* fake = static_cast<FakeWebView*>(view);
    fake->LoadUrl(url);
    Navigate(fake, NavigationAction{{url, "GET", {}, url}, false, FrameFacts::None(),
                                    FrameFacts::Of({true, fake->url()}), /*redirect=*/false,
                                    /*redirected_from=*/""});
  }
  void LoadImage(WebView* view, const std::string& url) override {
    FakeWebView* fake = static_cast<FakeWebView*>(view);
    const auto task = fake->SimulateRequest({url, "GET", {}, fake->url()},
                                            FrameFacts::Of({true, fake->url()}));
    if (task != nullptr && !task->is_done()) return;  // still waiting
    const bool loaded = task != nullptr && task->finished();
    fake->PostScriptMessage({kProbe, loaded ? "loaded" : "failed", true, fake->url()});
  }
  void FollowLink(WebView* view, const std::string& url) override {
    FakeWebView* fake = static_cast<FakeWebView*>(view);
    const FrameInfo page{true, fake->url()};
    Navigate(fake, NavigationAction{{url, "GET", {{"Referer", fake->url()}}, url}, false,
                                    FrameFacts::Of(page), FrameFacts::Of(page),
                                    /*redirect=*/false, /*redirected_from=*/""});
  }
  void ClickLink(WebView* view, double, double, const std::string& url) override {
    FakeWebView* fake = static_cast<FakeWebView*>(view);
    const FrameInfo page{true, fake->url()};
    NavigationAction action{{url, "GET", {{"Referer", fake->url()}}, url}, false,
                            FrameFacts::Of(page), FrameFacts::Of(page),
                            /*redirect=*/false, /*redirected_from=*/""};
    action.user_gesture = true;
    action.type = NavigationType::kLinkActivated;
    Navigate(fake, action);
  }
  void LoadPageThatMoves(WebView* view, const std::string& url) override {
    FakeWebView* fake = static_cast<FakeWebView*>(view);
    const FrameInfo page{true, fake->url()};
    Navigate(fake, NavigationAction{{url, "GET", {{"Referer", fake->url()}}, url}, false,
                                    FrameFacts::Of(page), FrameFacts::Of(page),
                                    /*redirect=*/false, /*redirected_from=*/""});
  }
  void DismissPopover(Popover* popover) override {
    context_.PeerOf(popover)->SimulateDismiss();
  }
  void CloseAnchorWindow(Window* window, Popover* popover) override {
    window->OrderOut();
    context_.PeerOf(popover)->SimulateAnchorLeftScreen();
  }
  bool OnScreen(Popover* popover) override {
    FakePopoverPeer* peer = context_.PeerOf(popover);
    return popover->is_shown() && peer->shows() > peer->hides();
  }

 private:
  // As an engine goes: the action, the main resource, its response, the
  // commit and the end.
  void Navigate(FakeWebView* view, const NavigationAction& action) {
    if (view->SimulateNavigationAction(action) != NavigationPolicy::kAllow) return;
    const std::string& url = action.request.url;
    const auto task = view->SimulateRequest(action.request, FrameFacts::Of({true, url}));
    if (task == nullptr || !task->finished()) {
      view->SimulateFail(WebError{"test", 1, "not loaded"});
      return;
    }
    view->SimulateNavigationResponse(
        NavigationResponse{url, task->response()->status, task->response()->mime_type, true, true});
    view->SimulateCommit(url);
    view->SimulateFinish();
  }

  FakePlatform platform_;
  FakeDesktop desktop_;
  Application app_{&desktop_};
  FakeWebContext context_;
};

class WebKitBackend : public Backend {
 public:
  ~WebKitBackend() override {
    context_.reset();
    app_.reset();
    desktop_.reset();
  }
  bool Init() override {
    desktop_ = std::make_unique<GtkDesktop>(&crash_reporter_);
    if (!desktop_->Init()) return false;
    app_ = std::make_unique<Application>(desktop_.get());
    context_ = std::make_unique<GtkWebContext>(
        GtkWebContext::Options{DRUX_TEST_WEB_EXTENSION_DIR});
    return true;
  }
  WebContext* context() override { return context_.get(); }
  bool RunUntil(const std::function<bool()>& done) override {
    return platform_.glib_main_loop()->RunUntil(done, 30);
  }
  void Settle() override {
    platform_.glib_main_loop()->RunUntil([] { return false; }, 0.5);
  }
  bool tells_navigation_frames() const override { return false; }

  void Load(WebView* view, const std::string& url) override { view->LoadUrl(url); }
  void LoadImage(WebView* view, const std::string& url) override {
    view->EvaluateScript(ImageScript(url), nullptr);
  }
  void FollowLink(WebView* view, const std::string& url) override {
    view->EvaluateScript("location.href = '" + url + "'; 0", nullptr);
  }
  void ClickLink(WebView* view, double x, double y, const std::string&) override {
    testing::ClickInWebView(view, x, y);
  }
  void LoadPageThatMoves(WebView* view, const std::string& url) override {
    // Not a script the program runs: the engine counts those as the user's.
    view->LoadData("<!doctype html><script>location = '" + url + "';</script>", "text/html",
                   "drux-test://app/");
  }
  void DismissPopover(Popover* popover) override {
    // What GTK does on a click outside a modal popover, or Escape in it.
    gtk_popover_popdown(GTK_POPOVER(Widget(popover)));
  }
  void CloseAnchorWindow(Window* window, Popover*) override { window->OrderOut(); }
  bool OnScreen(Popover* popover) override {
    GtkWidget* widget = Widget(popover);
    return widget != nullptr && gtk_widget_get_mapped(widget);
  }

 private:
  static GtkWidget* Widget(Popover* popover) {
    return static_cast<GtkPopoverPeer*>(popover->peer())->widget();
  }

  FakeCrashReporter crash_reporter_;
  LinuxPlatform platform_;
  std::unique_ptr<GtkDesktop> desktop_;
  std::unique_ptr<Application> app_;
  std::unique_ptr<GtkWebContext> context_;
};

// Answers whether a popover may close as told, and counts.
class PopoverRecorder : public PopoverDelegate {
 public:
  bool PopoverShouldClose(Popover*) override {
    ++asked;
    return allow_close;
  }
  void PopoverDidClose(Popover*) override { ++closed; }

  bool allow_close = false;
  int asked = 0;
  int closed = 0;
};

constexpr char kHtml[] = "text/html";
constexpr char kOne[] = "drux-test://app/one.html";
constexpr char kTwo[] = "drux-test://app/two.html";
constexpr char kPixel[] = "drux-test://app/pixel.svg";
constexpr char kSlow[] = "drux-test://app/slow.svg";
constexpr char kSvg[] =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="3" height="2"><rect width="3" height="2"/></svg>)svg";

class WebViewContractTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "fake") {
      backend_ = std::make_unique<FakeBackend>();
    } else {
      backend_ = std::make_unique<WebKitBackend>();
    }
    if (!backend_->Init()) GTEST_SKIP() << "the GTK desktop did not start (no display?)";
    pages_->pages[kOne] = {kHtml, "<!doctype html><p>one</p>"};
    pages_->pages[kTwo] = {kHtml, "<!doctype html><p>two</p>"};
    pages_->pages[kPixel] = {"image/svg+xml", kSvg};
    pages_->pages[kSlow] = {"image/svg+xml", kSvg};
    configuration_.scheme_handlers[kScheme] = pages_;
    configuration_.user_content_controller->AddScriptMessageHandler(kProbe, probe_);
  }
  void TearDown() override {
    popovers_.clear();
    views_.clear();
    windows_.clear();
    backend_.reset();
  }

  WebView* NewView() {
    views_.push_back(backend_->context()->NewWebView(configuration_));
    views_.back()->set_delegate(&recorder_);
    return views_.back().get();
  }
  Window* NewWindow() {
    windows_.push_back(std::make_unique<Window>(
        MakeRect(100, 100, 640, 400), kTitledWindowMask | kResizableWindowMask));
    return windows_.back().get();
  }
  // `view` in a window on screen, laid out.
  Window* ShowInWindow(WebView* view) {
    Window* window = NewWindow();
    view->AttachToWindow(window);
    window->MakeKeyAndOrderFront();
    EXPECT_TRUE(RunUntil([&] { return view->size().height > 1; }));
    return window;
  }
  Popover* NewPopover() {
    popovers_.push_back(std::make_unique<Popover>());
    return popovers_.back().get();
  }

  bool RunUntil(const std::function<bool()>& done) { return backend_->RunUntil(done); }
  // Loads `url` into `view` and waits for the end of the load.
  bool Load(WebView* view, const std::string& url) {
    const int before = recorder_.finished[view];
    backend_->Load(view, url);
    return RunUntil([&] { return recorder_.finished[view] > before; });
  }
  // The probe's answer to an image the page loads.
  std::string LoadImage(WebView* view, const std::string& url) {
    const size_t before = probe_->bodies.size();
    backend_->LoadImage(view, url);
    if (!RunUntil([&] { return probe_->bodies.size() > before; })) return "(no answer)";
    return probe_->bodies.back();
  }
  bool fake() const { return std::string(GetParam()) == "fake"; }

  std::unique_ptr<Backend> backend_;
  std::shared_ptr<Pages> pages_ = std::make_shared<Pages>();
  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  Recorder recorder_;
  WebViewConfiguration configuration_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::vector<std::unique_ptr<WebView>> views_;
  std::vector<std::unique_ptr<Popover>> popovers_;
};

// What a back end tells of the page's frame must be true.
void ExpectMainFrameOrUnknown(const FrameFacts& frame, const std::string& url) {
  if (!frame.known()) return;
  EXPECT_EQ(frame, FrameFacts::Of({true, url}));
}

TEST_P(WebViewContractTest, SchemeTasksTellTheirViewAndPage) {
  // Two views on one configuration share the handler: the task tells them
  // apart.
  WebView* one = NewView();
  WebView* two = NewView();
  ASSERT_TRUE(Load(one, kOne));
  ASSERT_TRUE(Load(two, kTwo));
  for (const auto& [view, url] : {std::pair{one, kOne}, std::pair{two, kTwo}}) {
    SCOPED_TRACE(url);
    const auto task = pages_->TaskFor(url);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->web_view(), view);
    EXPECT_EQ(task->request().main_document_url, url);
    ExpectMainFrameOrUnknown(task->frame(), url);
  }

  EXPECT_EQ(LoadImage(one, kPixel), "loaded");
  const auto image = pages_->TaskFor(kPixel);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->web_view(), one);
  EXPECT_EQ(image->request().main_document_url, kOne);
  ExpectMainFrameOrUnknown(image->frame(), kOne);

  // A task still waiting when its view goes is stopped and forgets it; a
  // finished one forgets it too.
  pages_->held.insert(kSlow);
  backend_->LoadImage(two, kSlow);
  ASSERT_TRUE(RunUntil([&] { return pages_->TaskFor(kSlow) != nullptr; }));
  const auto waiting = pages_->TaskFor(kSlow);
  EXPECT_EQ(waiting->web_view(), two);
  const auto finished = pages_->TaskFor(kTwo);
  views_.erase(views_.begin() + 1);
  EXPECT_TRUE(waiting->is_stopped());
  EXPECT_THAT(pages_->stopped, ElementsAre(waiting));
  EXPECT_EQ(waiting->web_view(), nullptr);
  EXPECT_EQ(finished->web_view(), nullptr);
  EXPECT_EQ(image->web_view(), one);
}

TEST_P(WebViewContractTest, ClaimedRequestsTellTheirViewAndHoldsKeepThemOff) {
  auto server = std::make_shared<Pages>();
  const std::string claimed = std::string(kClaimedOrigin) + "/pixel.svg";
  server->pages[claimed] = {"image/svg+xml", kSvg};
  HttpRouting* routing = backend_->context()->http_routing();
  routing->AddClaim("test-origins", server);
  routing->SetClaimData("test-origins", {kClaimedOrigin});
  routing->SetClaimsHttp(true);

  WebView* view = NewView();
  ASSERT_TRUE(Load(view, kOne));
  EXPECT_EQ(LoadImage(view, claimed), "loaded");
  ASSERT_EQ(server->tasks.size(), 1u);
  const auto& task = server->tasks[0];
  EXPECT_EQ(task->request().url, claimed);
  EXPECT_EQ(task->web_view(), view);
  EXPECT_EQ(task->request().main_document_url, kOne);
  ExpectMainFrameOrUnknown(task->frame(), kOne);

  // While any hold lasts, the request goes to the network as it is.
  std::unique_ptr<HttpRouting::Hold> sign_in = routing->TakeHold();
  std::unique_ptr<HttpRouting::Hold> dialog = routing->TakeHold();
  EXPECT_EQ(LoadImage(view, claimed + "?held"), "failed");
  sign_in.reset();
  EXPECT_EQ(LoadImage(view, claimed + "?still-held"), "failed");
  EXPECT_EQ(server->tasks.size(), 1u);
  dialog.reset();
  server->pages[claimed + "?free"] = server->pages[claimed];
  EXPECT_EQ(LoadImage(view, claimed + "?free"), "loaded");
  EXPECT_EQ(server->tasks.size(), 2u);
}

TEST_P(WebViewContractTest, NavigationsTellTheirFramesOrSayUnknown) {
  WebView* view = NewView();
  ASSERT_TRUE(Load(view, kOne));
  backend_->FollowLink(view, kTwo);
  ASSERT_TRUE(RunUntil([&] { return recorder_.finished[view] == 2; }));
  EXPECT_EQ(view->url(), kTwo);

  const NavigationAction* link = recorder_.ActionFor(kTwo);
  ASSERT_NE(link, nullptr);
  EXPECT_FALSE(link->new_window);
  EXPECT_EQ(link->source_frame.known(), backend_->tells_navigation_frames());
  EXPECT_EQ(link->target_frame.known(), backend_->tells_navigation_frames());
  ExpectMainFrameOrUnknown(link->source_frame, kOne);
  ExpectMainFrameOrUnknown(link->target_frame, kOne);

  // Every back end tells whether a response is the main frame's.
  const NavigationResponse* response = recorder_.ResponseFor(kTwo);
  ASSERT_NE(response, nullptr);
  EXPECT_TRUE(response->main_frame);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->mime_type, kHtml);
}

// A click on a link is the user's, and tells so; a page's own script is
// not.
TEST_P(WebViewContractTest, NavigationsTellWhetherTheUserStartedThem) {
  constexpr char kLinks[] = "drux-test://app/links.html";
  pages_->pages[kLinks] = {
      kHtml,
      "<!doctype html><body style='margin:0'><a href='drux-test://app/two.html'"
      " style='display:block;width:200px;height:100px'>two</a>"};
  WebView* view = NewView();
  ShowInWindow(view);
  ASSERT_TRUE(Load(view, kLinks));
  backend_->ClickLink(view, 40, 40, kTwo);
  ASSERT_TRUE(RunUntil([&] { return recorder_.ActionFor(kTwo) != nullptr; }));
  const NavigationAction* click = recorder_.ActionFor(kTwo);
  EXPECT_TRUE(click->user_gesture);
  EXPECT_EQ(click->type, NavigationType::kLinkActivated);
  EXPECT_FALSE(click->new_window);

  backend_->LoadPageThatMoves(view, kOne);
  ASSERT_TRUE(RunUntil([&] { return recorder_.ActionFor(kOne) != nullptr; }));
  const NavigationAction* moved = recorder_.ActionFor(kOne);
  EXPECT_FALSE(moved->user_gesture);
  EXPECT_EQ(moved->type, NavigationType::kOther);
}

// Waiting for a script's answer turns the main loop: work already due runs
// inside the wait, before it returns, as callers must expect.
TEST_P(WebViewContractTest, AWaitedScriptRunsWhatIsDueMeanwhile) {
  WebView* view = NewView();
  ASSERT_TRUE(Load(view, kOne));
  std::vector<std::string> order;
  Platform::Current()->main_loop()->Post([&order] { order.push_back("posted"); });
  const ScriptResult result = view->EvaluateScriptAndWait("1 + 1", 10);
  order.push_back("answered");
  EXPECT_TRUE(result.ok);
  if (!fake()) {
    EXPECT_EQ(result.value, "2");
  }
  EXPECT_THAT(order, ElementsAre("posted", "answered"));
}

TEST_P(WebViewContractTest, SizeAndBackgroundColour) {
  WebView* view = NewView();
  EXPECT_EQ(view->size(), Size());
  EXPECT_EQ(view->background_color(), kWhiteColor);
  Window* window = ShowInWindow(view);
  EXPECT_GT(view->size().width, 1);
  EXPECT_LE(view->size().width, window->content_rect().width());
  EXPECT_LE(view->size().height, window->content_rect().height());

  for (const Color& color : {kClearColor, Color{0.2, 0.4, 0.6, 1}, kWhiteColor}) {
    view->SetBackgroundColor(color);
    const Color read = view->background_color();
    EXPECT_NEAR(read.red, color.red, 1.0 / 255);
    EXPECT_NEAR(read.green, color.green, 1.0 / 255);
    EXPECT_NEAR(read.blue, color.blue, 1.0 / 255);
    EXPECT_NEAR(read.alpha, color.alpha, 1.0 / 255);
  }
}

// A page paints only while its window is on screen: what waits for its
// next paint waits for the window, and runs once it came.
TEST_P(WebViewContractTest, ANextPaintWaitsForTheWindowOnScreen) {
  WebView* view = NewView();
  Window* window = NewWindow();
  view->AttachToWindow(window);
  ASSERT_TRUE(Load(view, kOne));
  int painted = 0;
  view->AfterNextPaint([&] { ++painted; });
  backend_->Settle();
  EXPECT_EQ(painted, 0);

  window->MakeKeyAndOrderFront();
  if (fake()) static_cast<FakeWebView*>(view)->SimulatePaint();
  EXPECT_TRUE(RunUntil([&] { return painted == 1; }));
  view->AfterNextPaint([&] { ++painted; });
  EXPECT_TRUE(RunUntil([&] { return painted == 2; }));
  backend_->Settle();
  EXPECT_EQ(painted, 2);
}

TEST_P(WebViewContractTest, PopoverShowsOnARectOfAViewAndAsksBeforeClosing) {
  WebView* anchor = NewView();
  WebView* content = NewView();
  WebView* offscreen = NewView();
  Window* window = ShowInWindow(anchor);
  PopoverRecorder delegate;
  Popover* popover = NewPopover();
  popover->set_delegate(&delegate);
  popover->SetContentView(content);
  popover->SetContentSize(Size{200, 120});
  popover->SetBehavior(PopoverBehavior::kSemitransient);
  const Rect rect = MakeRect(40, 30, 20, 10);

  {
    syncer::testing::ScopedLogCapture log;
    EXPECT_FALSE(popover->ShowRelativeToRect(rect, offscreen, RectEdge::kMaxY));
    EXPECT_FALSE(popover->is_shown());
    EXPECT_EQ(log.Texts(syncer::LogLevel::ERROR).size(), 1u);
  }

  ASSERT_TRUE(popover->ShowRelativeToRect(rect, anchor, RectEdge::kMaxY));
  EXPECT_TRUE(popover->is_shown());
  EXPECT_EQ(popover->positioning_view(), anchor);
  EXPECT_EQ(popover->positioning_rect(), rect);
  ASSERT_TRUE(RunUntil([&] { return backend_->OnScreen(popover); }));

  // The delegate keeps it: it stays (or comes back) on screen.
  backend_->DismissPopover(popover);
  ASSERT_TRUE(RunUntil([&] { return delegate.asked == 1; }));
  ASSERT_TRUE(RunUntil([&] { return backend_->OnScreen(popover); }));
  EXPECT_TRUE(popover->is_shown());
  EXPECT_EQ(delegate.closed, 0);

  // Moving it to another rectangle keeps it shown.
  ASSERT_TRUE(popover->ShowRelativeToRect(MakeRect(100, 50, 10, 10), anchor, RectEdge::kMaxX));
  EXPECT_EQ(popover->preferred_edge(), RectEdge::kMaxX);

  delegate.allow_close = true;
  backend_->DismissPopover(popover);
  ASSERT_TRUE(RunUntil([&] { return delegate.closed == 1; }));
  EXPECT_EQ(delegate.asked, 2);
  EXPECT_FALSE(popover->is_shown());
  EXPECT_TRUE(RunUntil([&] { return !backend_->OnScreen(popover); }));

  // Close() does not ask; an application-defined popover is never asked.
  ASSERT_TRUE(popover->ShowRelativeToRect(rect, anchor, RectEdge::kMinY));
  popover->Close();
  EXPECT_EQ(delegate.closed, 2);
  popover->SetBehavior(PopoverBehavior::kApplicationDefined);
  ASSERT_TRUE(popover->ShowRelativeToRect(rect, anchor, RectEdge::kMinY));
  ASSERT_TRUE(RunUntil([&] { return backend_->OnScreen(popover); }));
  backend_->DismissPopover(popover);
  ASSERT_TRUE(RunUntil([&] { return backend_->OnScreen(popover); }));
  EXPECT_TRUE(popover->is_shown());
  EXPECT_EQ(delegate.asked, 2);

  // Its anchor's window goes: it closes without asking.
  backend_->CloseAnchorWindow(window, popover);
  ASSERT_TRUE(RunUntil([&] { return delegate.closed == 3; }));
  EXPECT_FALSE(popover->is_shown());
  EXPECT_EQ(delegate.asked, 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, WebViewContractTest, ::testing::Values("fake", "webkit"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace platform
