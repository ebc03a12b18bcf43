// The road of one request on the fake web view over a real object store: the
// page's CALL_HANDLER reaches an engine step that writes through
// syncer::Storage, and the page gets the handler's answer with the change set
// after the account's other windows got it.

#include <memory>
#include <string>
#include <vector>

#include "bridge.pb.h"
#include "cocoa/Core/js_bridge_message_handler.h"
#include "cocoa/Core/js_native_bridge.h"
#include "cocoa/Core/testing/js_native_bridge_testing.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_web_context.h"
#include "syncer.pb.h"
#include "syncer/core/base/proto_io.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/testing/test_store.h"

namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;

constexpr char kAppPage[] = "drux-app://app/tools/desktop.html";
constexpr char kMessageId[] = "abcAD000001";
constexpr char kThreadId[] = "abcAA000001";

// A window of the account whose engine step is one writing handler: it
// stores the syncer.Message it is sent, marked dirty, and answers "stored".
class StoreDelegate : public JsNativeBridgeDelegate {
 public:
  // All three pointers are borrowed, so the view, queue and store must outlive the delegate. The
  // test declares them before it, and locals are destroyed in reverse order.
  StoreDelegate(platform::WebView* view, platform::OperationQueue* queue,
                syncer::testing::TestStore* store)
      : view_(view), queue_(queue), store_(store) {}

  void ExecuteJs(const std::string& script) override {
    // The event is noted before the script reaches the view, so the list holds the order in which
    // the bridge called the delegate.
    events.push_back("answer");
    view_->EvaluateScript(script, nullptr);
  }
  void ExecuteJsBlocking(const std::string& script) override { ExecuteJs(script); }
  platform::OperationQueue* SyncerOperationQueue() override { return queue_; }
  bool LoadData(const proto::handlers::LoadData_Request&, proto::handlers::LoadData_Response*,
                syncer::Changes*) override {
    return false;
  }
  bool CallHandler(proto::handlers::Handler, const std::string& request_binary,
                   std::string* response_binary, syncer::Changes* changes) override {
    syncer::Message message;
    // The request is simply a serialized syncer.Message. Bytes that do not parse end the step with
    // false before anything is written.
    if (!syncer::ParseMessage(request_binary, &message)) return false;
    // The test's message is sent without a dirty entry, so finding 8 in the stored copy shows that
    // this step ran and wrote its own version.
    message.add_dirty(8);
    // Writing into the bridge's own change set is what links the store to the answer: whatever
    // Storage records here is what the page and the other windows get.
    if (!store_->storage()->Write(message, changes)) return false;
    *response_binary = "stored";
    return true;
  }
  void SetNavActionId(const std::string&) override {}
  void ClearNavActionId() override {}
  void UpdateWithHandlerChanges(const syncer::ChangesData& changes) override {
    events.push_back("other windows");
    // The argument is only a reference for the duration of the call, so a copy is kept for
    // comparison with the page's answer.
    broadcast.push_back(changes);
  }

  std::vector<std::string> events;
  std::vector<syncer::ChangesData> broadcast;

 private:
  platform::WebView* const view_;
  platform::OperationQueue* const queue_;
  syncer::testing::TestStore* const store_;
};

TEST(JsNativeBridgeStoreTest, WritingCallHandlerAnswersWithItsChangeSetAfterTheOtherWindows) {
  platform::FakePlatform platform;
  platform::FakeWebContext context;
  syncer::testing::TestStore store;
  std::unique_ptr<platform::OperationQueue> queue =
      platform.NewOperationQueue("Syncer Operation Queue", platform::QueueKind::kConcurrent);
  std::unique_ptr<platform::WebView> view = context.NewWebView(platform::WebViewConfiguration());
  auto* fake_view = static_cast<platform::FakeWebView*>(view.get());
  // The bridge holds its delegate weakly, so this local is what keeps the window's side alive
  // until the answer has been sent.
  auto delegate = std::make_shared<StoreDelegate>(view.get(), queue.get(), &store);
  std::shared_ptr<JsNativeBridge> bridge = JsNativeBridge::Create(delegate);
  JsBridgeMessageHandler::Install(
      std::make_shared<JsBridgeMessageHandler>(
          bridge, JsBridgeMessageHandler::AppPages{"", "drux-app://app"}, nullptr),
      view->configuration().user_content_controller.get());

  syncer::Message message;
  message.set_id(kMessageId);
  message.set_thread_id(kThreadId);
  proto::bridge::FromJs from_js;
  from_js.set_op(proto::bridge::FromJs_Op_CALL_HANDLER);
  from_js.set_request_id(42);
  from_js.mutable_call_handler()->set_handler(proto::handlers::EDIT_PROFILE);
  // Two encodings are nested here: the message goes in as raw protobuf bytes, and Encode later
  // turns the whole FromJs around it into base64 text.
  from_js.mutable_call_handler()->set_request_binary(message.SerializeAsString());
  fake_view->PostScriptMessage(
      {JsBridgeMessageHandler::kHandleBinaryMessage, bridge_testing::Encode(from_js), true, kAppPage});
  // One call covers both halves: the engine step on the operation queue, then the answer it posts
  // back to the main loop.
  platform.RunUntilIdle();

  // Stored, dirty, for the save cycle.
  syncer::Message stored;
  ASSERT_TRUE(store.storage()->Read(kMessageId, &stored, false));
  EXPECT_EQ(stored.thread_id(), kThreadId);
  EXPECT_THAT(stored.dirty(), ElementsAre(8));

  EXPECT_THAT(delegate->events, ElementsAre("other windows", "answer"));
  ASSERT_EQ(fake_view->scripts().size(), 1u);
  const std::optional<bridge_testing::Answer> answer =
      bridge_testing::ParseAnswer(fake_view->scripts()[0].script);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->request_id, 42);
  const syncer::CallHandler_Response& call = answer->response.call_handler();
  EXPECT_TRUE(call.success());
  EXPECT_EQ(call.response_binary(), "stored");
  EXPECT_THAT(call.changes().ids(), ElementsAre(kMessageId));
  // The window gets the written object itself, as the other windows do.
  ASSERT_EQ(call.changes().data().messages_size(), 1);
  EXPECT_EQ(call.changes().data().messages(0).id(), kMessageId);
  ASSERT_EQ(delegate->broadcast.size(), 1u);
  // Protobuf messages have no equality operator, so the serialized bytes are compared: both
  // receivers must get the same change set, not just the same ids.
  EXPECT_EQ(delegate->broadcast[0].SerializeAsString(), call.changes().SerializeAsString());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
