/*
 * Stands in for a browser view by recording what the program asks and by turning the test's
 * Simulate calls into delegate calls. Most delegate calls run at once, inside the Simulate call,
 * while script answers, self-made paints and downloads go through the main loop. SimulateRequest
 * picks a handler from the configuration or the context's routing and keeps the task in a list,
 * which the destructor stops before the view leaves its context.
 */
#include "platform/fake/fake_web_view.h"

#include <utility>

#include "platform/fake/fake_cookie_store.h"
#include "platform/fake/fake_main_loop.h"
#include "platform/fake/fake_web_context.h"
#include "platform/http_claims.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/url.h"
#include "platform/window.h"
#include "syncer/core/base/log.h"

namespace platform {

FakeWebView::FakeWebView(FakeWebContext* context, const WebViewConfiguration& configuration,
                         FakeWebView* related)
    : WebView(configuration), context_(context), related_(related) {
  // Having its own store is what marks a view as ephemeral later: cookie_store() tests this
  // pointer and otherwise falls back to the context's shared store.
  if (configuration.ephemeral) own_cookies_ = std::make_unique<FakeCookieStore>();
  // A copy, so SetPreference changes this view and leaves its configuration as it was.
  preferences_ = configuration.preferences;
  context_->AddView(this);
}

FakeWebView::~FakeWebView() {
  // The page goes away: what it still waits for is stopped.
  requests_.StopAll();
  context_->RemoveView(this);
}

void FakeWebView::LoadUrl(const std::string& url) {
  loads_.push_back(Load{Load::Kind::kUrl, url, "", "", ""});
}

void FakeWebView::LoadFileUrl(const std::string& file_url, const std::string& read_access_url) {
  loads_.push_back(Load{Load::Kind::kFileUrl, file_url, read_access_url, "", ""});
}

void FakeWebView::LoadData(const std::string& data, const std::string& mime_type,
                           const std::string& base_url) {
  loads_.push_back(Load{Load::Kind::kData, base_url, "", data, mime_type});
}

void FakeWebView::GoBack() {
  // The last entry of the history is the current page, so going back needs two. With a, b the call
  // drops b and makes a the URL; there is no forward list, and the delegate is not told.
  if (!CanGoBack()) return;
  history_.pop_back();
  url_ = history_.back();
}

void FakeWebView::EvaluateScript(const std::string& script,
                                 std::function<void(const ScriptResult&)> done) {
  scripts_.push_back(EvaluatedScript{script, false});
  // The result is copied now, so a later set_script_result does not change this answer. The task
  // holds nothing of the view and still calls `done` if the view is gone by then.
  Platform::Current()->main_loop()->Post(
      [done = std::move(done), result = script_result_] {
        if (done) done(result);
      });
}

ScriptResult FakeWebView::EvaluateScriptAndWait(const std::string& script,
                                                double /*timeout_seconds*/) {
  scripts_.push_back(EvaluatedScript{script, true});
  // As the real wait does, the loop turns until the answer is back: work
  // already due runs first, inside this call.
  auto answer = std::make_shared<std::optional<ScriptResult>>();
  MainLoop* loop = Platform::Current()->main_loop();
  // The answer lives in shared storage and the result is a copy, so nothing of the view is read
  // after the loop has turned, whatever the work run there did to it.
  loop->Post([answer, result = script_result_] { *answer = result; });
  // Only the fake loop can be run until idle from inside a call, so any other main loop stops the
  // test. The timeout plays no part.
  auto* fake_loop = dynamic_cast<FakeMainLoop*>(loop);
  CHECK(fake_loop != nullptr);
  fake_loop->RunUntilIdle();
  CHECK(answer->has_value());
  return **answer;
}

bool FakeWebView::SetPreference(const std::string& key, bool value) {
  preferences_[key] = value;
  return true;
}

std::optional<bool> FakeWebView::GetPreference(const std::string& key) const {
  const auto it = preferences_.find(key);
  // A key neither configured nor set is told apart from one set to false.
  if (it == preferences_.end()) return std::nullopt;
  return it->second;
}

void FakeWebView::TerminateWebProcess() {
  SimulateWebProcessTermination(WebProcessTerminationReason::kRequestedByClient);
}

void FakeWebView::AfterNextPaint(std::function<void()> done) {
  // Queued even while the window is hidden. The task below tries once; if the view cannot paint
  // then, the callback stays until a later SimulatePaint, which a further AfterNextPaint can also
  // bring about.
  waiting_for_paint_.push_back(std::move(done));
  if (!paints_by_itself_) return;
  WeakPtr<WebView> weak = GetWeakPtr();
  Platform::Current()->main_loop()->Post([weak] {
    if (weak) static_cast<FakeWebView*>(weak.get())->SimulatePaint();
  });
}

void FakeWebView::SimulatePaint() {
  if (window_ == nullptr || !window_->is_visible()) return;
  // The list is taken out before anything runs, because a callback may call AfterNextPaint again.
  // Its new entry then waits for the next paint, instead of growing the vector being walked.
  std::vector<std::function<void()>> painted = std::move(waiting_for_paint_);
  waiting_for_paint_.clear();
  for (const std::function<void()>& done : painted) {
    if (done) done();
  }
}

Size FakeWebView::size() const {
  if (window_ == nullptr || !window_->is_visible()) return Size();
  return window_->content_rect().size;
}

CookieStore* FakeWebView::cookie_store() {
  if (own_cookies_ != nullptr) return own_cookies_.get();
  return context_->shared_cookie_store();
}

void FakeWebView::PostScriptMessage(const ScriptMessage& message) {
  configuration().user_content_controller->Deliver(this, message);
}

namespace {

// Calls `ask` with a decision callback and returns what it decided, if it
// decided before returning.
template <typename T, typename Ask>
std::optional<T> Decision(Ask ask) {
  // Shared with the callback because a delegate may keep it and decide later. That late decision
  // lands in storage the callback keeps alive; the caller has already been given an empty
  // optional.
  auto decided = std::make_shared<std::optional<T>>();
  ask([decided](T value) { *decided = std::move(value); });
  return *decided;
}

}  // namespace

std::optional<NavigationPolicy> FakeWebView::SimulateNavigationAction(
    const NavigationAction& action) {
  // Without a delegate the answer is a decision to allow, not the empty optional that means
  // undecided.
  if (delegate() == nullptr) return NavigationPolicy::kAllow;
  return Decision<NavigationPolicy>([&](auto decide) {
    delegate()->DecidePolicyForNavigationAction(this, action, decide);
  });
}

std::optional<NavigationPolicy> FakeWebView::SimulateNavigationResponse(
    const NavigationResponse& response) {
  if (delegate() == nullptr) return NavigationPolicy::kAllow;
  return Decision<NavigationPolicy>([&](auto decide) {
    delegate()->DecidePolicyForNavigationResponse(this, response, decide);
  });
}

void FakeWebView::SimulateCommit(const std::string& url) {
  url_ = url;
  // Stored before the delegate hears, so url() and CanGoBack() already count the new page.
  // Committing the same URL twice adds two entries, which makes going back possible.
  history_.push_back(url);
  if (delegate() != nullptr) delegate()->DidCommitNavigation(this);
}

void FakeWebView::SimulateFinish() {
  if (delegate() != nullptr) delegate()->DidFinishNavigation(this);
}

void FakeWebView::SimulateFail(const WebError& error) {
  if (delegate() != nullptr) delegate()->DidFailNavigation(this, error);
}

WebView* FakeWebView::SimulateNewWindow(const NavigationAction& action) {
  if (delegate() == nullptr) return nullptr;
  // The delegate gets this view's own configuration to build the new one from, and its return
  // value is passed on as it is.
  return delegate()->CreateWebView(this, configuration(), action);
}

std::optional<std::optional<std::vector<std::string>>> FakeWebView::SimulateOpenPanel(
    const OpenPanelParameters& parameters) {
  // The outer optional says whether there is an answer, the inner one holds the files. This
  // returns a set outer with an empty inner: answered, with no files chosen.
  if (delegate() == nullptr) return std::optional<std::vector<std::string>>();
  return Decision<std::optional<std::vector<std::string>>>(
      [&](auto done) { delegate()->RunOpenPanel(this, parameters, done); });
}

std::vector<ContextMenuItem> FakeWebView::SimulateContextMenu(
    std::vector<ContextMenuItem> items) {
  // The delegate edits the list in place, so the caller gets back the items as they would be
  // shown.
  if (delegate() != nullptr) delegate()->WillShowContextMenu(this, &items);
  return items;
}

void FakeWebView::SimulateWebProcessTermination(WebProcessTerminationReason reason) {
  if (delegate() != nullptr) delegate()->WebProcessDidTerminate(this, reason);
}

std::optional<std::optional<Identity>> FakeWebView::SimulateClientCertificateChallenge(
    const ClientCertificateChallenge& challenge) {
  // As with the open panel, this means answered, with no identity, rather than still waiting.
  if (delegate() == nullptr) return std::optional<Identity>();
  return Decision<std::optional<Identity>>([&](auto done) {
    delegate()->DidReceiveClientCertificateChallenge(this, challenge, done);
  });
}

void FakeWebView::SimulateClose() {
  if (delegate() != nullptr) delegate()->WebViewDidClose(this);
}

void FakeWebView::SimulateDownload(const std::string& url) {
  context_->StartDownload(this, DownloadRequest{url});
}

std::shared_ptr<FakeSchemeTask> FakeWebView::SimulateRequest(WebRequest request,
                                                            FrameFacts frame) {
  // Filled in before the claims are searched, since FindClaim is given the whole request.
  if (request.main_document_url.empty()) request.main_document_url = url_;
  const std::optional<Url> url = Url::Parse(request.url);
  if (!url) return nullptr;

  std::shared_ptr<SchemeHandler> handler;
  // The view's own schemes come first; a claim is looked for only when none of them matches.
  const auto it = configuration().scheme_handlers.find(url->scheme());
  if (it != configuration().scheme_handlers.end()) {
    handler = it->second;
  } else if (url->scheme() == kInterceptScheme ||
             FindClaim(context_->http_routing()->state(), request)) {
    // The web process rewrites what a claim takes; the page may also name
    // the internal scheme itself.
    if (url->scheme() != kInterceptScheme) {
      const std::optional<std::string> internal = InterceptUrl(request.url);
      if (!internal) return nullptr;
      // Changed only after FindClaim has matched the original URL. The task, and so the handler,
      // sees the internal URL.
      request.url = *internal;
    }
    handler = context_->routing_handler();
  } else {
    return nullptr;
  }
  auto task = std::make_shared<FakeSchemeTask>(
      std::move(request), RequestSource{GetWeakPtr(), std::move(frame)});
  // Listed before the handler starts, so that a stop arriving during StartTask can find the task.
  // The handler may answer within that call, and the returned task may already be finished.
  requests_.Add(task, handler);
  handler->StartTask(task);
  return task;
}

void FakeWebView::StopRequest(const std::shared_ptr<FakeSchemeTask>& task) {
  requests_.Stop(task);
}

}  // namespace platform
