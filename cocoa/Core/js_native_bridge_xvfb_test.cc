// The script bridge in a real web view, on a virtual display: a window's page
// posts a FromJs CALL_HANDLER, the engine step runs on the account's
// operation queue (worker threads), and the answer reaches the page's
// callback. An iframe of another origin posting the same message is
// refused. Run by CTest under Xvfb; skips itself without a display.

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge.pb.h"
#include "cocoa/Core/js_bridge_message_handler.h"
#include "cocoa/Core/js_native_bridge.h"
#include "cocoa/Core/testing/js_native_bridge_testing.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "platform/application.h"
#include "platform/fake/fake_services.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/webkit/gtk_web_context.h"
#include "platform/gtk/webkit/testing/screenshot.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/linux_platform.h"
#include "platform/window.h"
#include "syncer.pb.h"
#include "syncer/core/base/proto_io.h"
#include "syncer/core/store/changes.h"

namespace {

// The message handler is told that this is the app's origin. kPage lies under it, while kFrame has
// the same scheme but the host "other", so one scheme handler serves both pages although their
// origins differ.
constexpr char kAppOrigin[] = "drux-app://app";
constexpr char kPage[] = "drux-app://app/tools/desktop.html";
constexpr char kFrame[] = "drux-app://other/frame.html";

// Serves the test's pages.
class Pages : public platform::SchemeHandler {
 public:
  // Looks the URL up by exact text. An unknown URL ends with DidFail alone; a known one gets the
  // response, then the whole body in one piece, then DidFinish.
  void StartTask(const std::shared_ptr<platform::SchemeTask>& task) override {
    const auto it = pages.find(task->request().url);
    if (it == pages.end()) {
      task->DidFail(platform::WebError{"test", 404, "no such page"});
      return;
    }
    task->DidReceiveResponse(platform::WebResponse{task->request().url, 200, "text/html", {}});
    task->DidReceiveData(it->second);
    task->DidFinish();
  }
  std::map<std::string, std::string> pages;
};

// The window's content view, as far as the round trip needs it. The engine
// step runs on a worker thread.
class ContentWindow : public JsNativeBridgeDelegate {
 public:
  ContentWindow(platform::WebView* view, platform::OperationQueue* queue)
      : view_(view), queue_(queue) {}

  void ExecuteJs(const std::string& script) override {
    // The callback holds a bare this, so the delegate has to outlive pending evaluations. A failed
    // script is reported but still counted, which lets the test's wait on scripts_run end.
    view_->EvaluateScript(script, [this](const platform::ScriptResult& result) {
      EXPECT_TRUE(result.ok) << result.error;
      ++scripts_run;
    });
  }
  void ExecuteJsBlocking(const std::string& script) override {
    view_->EvaluateScriptAndWait(script, 10);
  }
  platform::OperationQueue* SyncerOperationQueue() override { return queue_; }
  bool LoadData(const proto::handlers::LoadData_Request&, proto::handlers::LoadData_Response*,
                syncer::Changes*) override {
    return false;
  }
  // Called on a worker thread, hence the lock around calls. The answer is built from the request,
  // so "ping" comes back as "pong ping" and proves that the bytes went both ways.
  bool CallHandler(proto::handlers::Handler handler, const std::string& request_binary,
                   std::string* response_binary, syncer::Changes* changes) override {
    std::lock_guard<std::mutex> lock(mu);
    // The leading number is the handler's enum value, not the request id, which is not passed in
    // here. The expected "7 ping" is therefore EDIT_PROFILE's number plus the request.
    calls.push_back(std::to_string(handler) + " " + request_binary);
    *response_binary = "pong " + request_binary;
    // This entry should travel back inside the response's changes; the test looks for its real id
    // at the end.
    changes->AddTempId("temp:t1", "abcAA000001");
    return true;
  }
  void SetNavActionId(const std::string&) override {}
  void ClearNavActionId() override {}
  void UpdateWithHandlerChanges(const syncer::ChangesData&) override { ++updates; }

  // Returns a copy made under the lock, so the caller can compare it without holding mu.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }

  // The two counters are not covered by mu, and the test reads them directly from the thread that
  // runs its main loop.
  int scripts_run = 0;
  int updates = 0;
  std::mutex mu;
  std::vector<std::string> calls;  // guarded by mu

 private:
  // Neither pointer is owned: the test holds both objects and must keep them alive while the
  // bridge can still call in.
  platform::WebView* const view_;
  platform::OperationQueue* const queue_;
};

// Only the request id varies: 7 for the main page, 8 for the iframe, so an answer shows who asked.
// The result is pasted into a single-quoted script string and must not contain quotes or line
// breaks.
std::string FromJsText(int request_id) {
  proto::bridge::FromJs message;
  message.set_op(proto::bridge::FromJs_Op_CALL_HANDLER);
  message.set_request_id(request_id);
  message.mutable_call_handler()->set_handler(proto::handlers::EDIT_PROFILE);
  message.mutable_call_handler()->set_request_binary("ping");
  return bridge_testing::Encode(message);
}

// The callback object under window.platform is set up before anything is posted, so the answer
// finds invokeResponseCallbackBinary in place. The initialized message goes out ahead of the call.
// frameReport stays null until the iframe's message arrives, and the test polls for that.
std::string Page() {
  return R"html(<!doctype html>
<html><body style="background:#f4f7ee;font:20px sans-serif">
<h1 id="status">waiting for the engine</h1>
<iframe src=")html" + std::string(kFrame) + R"html(" width="480" height="80"></iframe>
<script>
  window.answers = [];
  window.frameReport = null;
  window.platform = {native: {bridge: {
    invokeResponseCallbackBinary(id, response) {
      window.answers.push([id, response]);
      document.getElementById('status').textContent = 'engine answered request ' + id;
      return 'success';
    },
    handleToJsMessageBinary(message) { return 'success'; }
  }}};
  window.addEventListener('message', (event) => { window.frameReport = event.data; });
  const handlers = window.webkit.messageHandlers;
  handlers.ContentWebViewBridgeJsInitialized.postMessage('');
  handlers.ContentWebViewBridgeHandleBinaryMessage.postMessage(')html" +
         FromJsText(7) + R"html(');
</script></body></html>)html";
}

// Tries the handler through its own window and then through the top window. Each attempt has its
// own catch, so a throw becomes text and the second attempt still runs. The report leaves by
// window.parent.postMessage, which works across origins.
std::string Frame() {
  return R"html(<!doctype html><body>another origin<script>
  const message = ')html" + FromJsText(8) + R"html(';
  let report = '';
  try {
    window.webkit.messageHandlers.ContentWebViewBridgeHandleBinaryMessage.postMessage(message);
    report = 'posted';
  } catch (e) { report = 'no entry'; }
  try {
    window.top.webkit.messageHandlers.ContentWebViewBridgeHandleBinaryMessage.postMessage(message);
    report += ', posted via top';
  } catch (e) { report += ', no entry via top'; }
  window.parent.postMessage(report, '*');
</script></body>)html";
}

TEST(JsNativeBridgeXvfbTest, PageCallsAHandlerAndItsCallbackGetsTheAnswer) {
  platform::FakeCrashReporter crash_reporter;
  platform::LinuxPlatform linux_platform;
  platform::GtkDesktop desktop(&crash_reporter);
  if (!desktop.Init()) GTEST_SKIP() << "the GTK desktop did not start (no display?)";
  platform::Application app(&desktop);
  platform::GtkWebContext context(platform::GtkWebContext::Options{DRUX_TEST_WEB_EXTENSION_DIR});
  std::unique_ptr<platform::OperationQueue> queue = linux_platform.NewOperationQueue(
      "Syncer Operation Queue", platform::QueueKind::kConcurrent);

  auto pages = std::make_shared<Pages>();
  pages->pages[kPage] = Page();
  pages->pages[kFrame] = Frame();
  platform::WebViewConfiguration configuration;
  configuration.scheme_handlers["drux-app"] = pages;
  std::unique_ptr<platform::WebView> view = context.NewWebView(configuration);
  auto window_delegate = std::make_shared<ContentWindow>(view.get(), queue.get());
  std::shared_ptr<JsNativeBridge> bridge = JsNativeBridge::Create(window_delegate);
  bool js_initialized = false;
  // Has to be in place before LoadUrl, because the page posts its messages while its script first
  // runs. The lambda writes to a local of this test by reference.
  JsBridgeMessageHandler::Install(
      std::make_shared<JsBridgeMessageHandler>(
          bridge, JsBridgeMessageHandler::AppPages{"", kAppOrigin}, [&] { js_initialized = true; }),
      configuration.user_content_controller.get());

  platform::Window window(platform::MakeRect(100, 100, 640, 360),
                          platform::kTitledWindowMask | platform::kResizableWindowMask);
  window.SetTitle("Script bridge");
  view->AttachToWindow(&window);
  window.MakeKeyAndOrderFront();
  view->LoadUrl(kPage);

  platform::GlibMainLoop* loop = linux_platform.glib_main_loop();
  // Only ExecuteJs raises scripts_run, so this waits until the bridge has run a script in the
  // page. The polling below evaluates on the view directly and does not count.
  ASSERT_TRUE(loop->RunUntil([&] { return window_delegate->scripts_run >= 1; }, 30));
  EXPECT_TRUE(js_initialized);
  // The page's state once the iframe has reported.
  nlohmann::json state;
  // The iframe loads on its own schedule and may report after the answer has arrived. A failed
  // evaluation just leads to another try.
  ASSERT_TRUE(loop->RunUntil(
      [&] {
        const platform::ScriptResult result = view->EvaluateScriptAndWait(
            "JSON.stringify({answers: window.answers, frame: window.frameReport})", 5);
        if (!result.ok) return false;
        state = nlohmann::json::parse(result.value);
        return !state["frame"].is_null();
      },
      30));

  // One call reached the engine: the main frame's. The iframe found no entry.
  EXPECT_THAT(window_delegate->Calls(), ::testing::ElementsAre("7 ping"));
  EXPECT_EQ(state["frame"], "no entry, no entry via top");
  EXPECT_EQ(window_delegate->updates, 1);
  // An assertion rather than an expectation, since the lines below index into the first answer.
  // The pair is the request id and the encoded response.
  ASSERT_EQ(state["answers"].size(), 1u);
  EXPECT_EQ(state["answers"][0][0], 7);
  const std::optional<std::string> bytes =
      bridge_testing::DecodeBase64(state["answers"][0][1].get<std::string>());
  ASSERT_TRUE(bytes.has_value());
  proto::bridge::FromJsResponse response;
  ASSERT_TRUE(syncer::ParseMessage(*bytes, &response));
  EXPECT_TRUE(response.call_handler().success());
  EXPECT_EQ(response.call_handler().response_binary(), "pong ping");
  ASSERT_EQ(response.call_handler().changes().temp_ids_size(), 1);
  EXPECT_EQ(response.call_handler().changes().temp_ids(0).real_id(), "abcAA000001");

  if (getenv("DRUX_SCREENSHOT_DIR") != nullptr) {
    // The condition is never true, so the loop simply runs for its full time limit and lets the
    // window draw.
    loop->RunUntil([] { return false; }, 1);  // painted
    EXPECT_FALSE(platform::testing::SaveScreenshot("bridge_round_trip").empty());
  }
  // Operations reach the view through the delegate's bare pointer, so the queue is drained before
  // the view goes. The explicit reset also destroys the view ahead of the window, which as the
  // later local would otherwise go first.
  queue->WaitUntilAllOperationsAreFinished();
  view.reset();
}

}  // namespace
