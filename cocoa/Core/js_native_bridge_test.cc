/*
 * Drives the bridge over a fake platform and web view, checking what the delegate is asked to do
 * and which scripts reach the page. Most tests hand base64 text straight to the bridge, while the
 * sender tests post through the view so that the message handler decides first. Engine operations
 * go from the bridge to the operation queue, run a step the test chose, and come back through the
 * main loop, so nothing is answered until the fake platform is run. The test delegate notes its
 * calls in one event list, which lets a test check order as well as content. Scripts pile up in
 * the view for a whole test, so later checks look at the last one or at a running count.
 */
#include "cocoa/Core/js_native_bridge.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bridge.pb.h"
#include "cocoa/Core/js_bridge_message_handler.h"
#include "cocoa/Core/testing/js_native_bridge_testing.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_web_context.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/type.h"

namespace {
namespace DRUX_UNITY_ID {

using ::bridge_testing::Answer;
using ::bridge_testing::Encode;
using ::bridge_testing::ParseAnswer;
using ::proto::bridge::FromJs;
using ::proto::bridge::FromJsResponse;
using ::proto::bridge::ToJs;
using ::syncer::LogLevel;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using AppPages = JsBridgeMessageHandler::AppPages;

constexpr char kAppOrigin[] = "drux-app://app";
constexpr char kAppPage[] = "drux-app://app/tools/desktop.html";

// The content view's part, over a fake web view: scripts go to the view,
// engine steps to switches the test sets, and every call is noted in order.
class TestDelegate : public JsNativeBridgeDelegate {
 public:
  using LoadStep = std::function<bool(const proto::handlers::LoadData_Request&,
                                      proto::handlers::LoadData_Response*, syncer::Changes*)>;
  using CallStep = std::function<bool(proto::handlers::Handler, const std::string&,
                                      std::string*, syncer::Changes*)>;

  // The view and queue are borrowed. The fixture declares both before the delegate, so they are
  // still there when it is destroyed.
  TestDelegate(platform::WebView* view, platform::OperationQueue* queue)
      : view_(view), queue_(queue) {}

  void ExecuteJs(const std::string& script) override {
    events.push_back("js");
    // The hook runs while the bridge is still inside its send, so a test can answer another
    // request from here and check that `script` keeps its text meanwhile.
    if (on_script) on_script();
    view_->EvaluateScript(script, nullptr);
  }
  void ExecuteJsBlocking(const std::string& script) override {
    events.push_back("js-blocking");
    view_->EvaluateScriptAndWait(script, 1);
  }
  platform::OperationQueue* SyncerOperationQueue() override { return queue_; }
  bool LoadData(const proto::handlers::LoadData_Request& request,
                proto::handlers::LoadData_Response* response,
                syncer::Changes* changes) override {
    events.push_back("load");
    load_requests.push_back(request);
    // An unset step counts as success with nothing written, which is how the tests get an empty
    // engine response.
    return load_step ? load_step(request, response, changes) : true;
  }
  bool CallHandler(proto::handlers::Handler handler, const std::string& request_binary,
                   std::string* response_binary, syncer::Changes* changes) override {
    // The handler is printed as its number, so EDIT_PROFILE with the request "req" appears as
    // "call 7 [req]".
    events.push_back("call " + std::to_string(handler) + " [" + request_binary + "]");
    // The mode is read before the step runs, so it is the one the bridge chose and not something
    // the step set.
    payload_modes.push_back(changes->payload_mode());
    return call_step ? call_step(handler, request_binary, response_binary, changes) : true;
  }
  // The brackets keep an empty id visible: "set-nav []" differs from no call at all.
  void SetNavActionId(const std::string& id) override { events.push_back("set-nav [" + id + "]"); }
  void ClearNavActionId() override { events.push_back("clear-nav"); }
  void NotifySyncerDelegatesOfHandlerChanges(const syncer::Changes&) override {
    events.push_back("notify");
  }
  void UpdateWithHandlerChanges(const syncer::ChangesData& changes) override {
    events.push_back("update");
    updates.push_back(changes);
  }

  LoadStep load_step;
  CallStep call_step;
  // Runs on each script before the view gets it.
  std::function<void()> on_script;
  std::vector<std::string> events;
  std::vector<proto::handlers::LoadData_Request> load_requests;
  std::vector<syncer::Changes::PayloadMode> payload_modes;
  std::vector<syncer::ChangesData> updates;

 private:
  platform::WebView* const view_;
  platform::OperationQueue* const queue_;
};

class JsNativeBridgeTest : public ::testing::Test {
 protected:
  // Members are initialized in declaration order, and each one here uses those before it: the
  // queue needs the platform, the view the context, the delegate both, and the bridge the
  // delegate. Reordering the fields would break this.
  JsNativeBridgeTest()
      : queue_(platform_.NewOperationQueue("Syncer Operation Queue",
                                           platform::QueueKind::kConcurrent)),
        view_(context_.NewWebView(platform::WebViewConfiguration())),
        delegate_(std::make_shared<TestDelegate>(view_.get(), queue_.get())),
        bridge_(JsNativeBridge::Create(delegate_)) {}

  platform::FakeWebView* view() { return static_cast<platform::FakeWebView*>(view_.get()); }
  platform::FakeOperationQueue* queue() {
    return static_cast<platform::FakeOperationQueue*>(queue_.get());
  }

  // Returns every script since the fixture was built, not just those since the last call. Tests
  // that loop over cases must use the last entry or count from an earlier size.
  std::vector<std::string> Scripts() {
    std::vector<std::string> scripts;
    for (const auto& script : view()->scripts()) scripts.push_back(script.script);
    return scripts;
  }
  std::vector<Answer> Answers() {
    std::vector<Answer> answers;
    for (const std::string& script : Scripts()) {
      std::optional<Answer> answer = ParseAnswer(script);
      // A script that is not an answer fails the test but is left out of the result, so a test
      // that also sends ToJs messages must use Scripts instead.
      EXPECT_TRUE(answer.has_value()) << script;
      if (answer) answers.push_back(*answer);
    }
    return answers;
  }

  // Posts `message` as the page would, runs everything, returns the answers.
  std::vector<Answer> Roundtrip(const FromJs& message) {
    // This enters below the sender check, so no page URL or frame is involved. The result again
    // holds all answers of the test so far, not only the one to `message`.
    bridge_->HandleMessageBinary(Encode(message));
    platform_.RunUntilIdle();
    return Answers();
  }

  platform::FakePlatform platform_;
  platform::FakeWebContext context_;
  std::unique_ptr<platform::OperationQueue> queue_;
  std::unique_ptr<platform::WebView> view_;
  std::shared_ptr<TestDelegate> delegate_;
  std::shared_ptr<JsNativeBridge> bridge_;
};

// Leaves the op's payload unset. Used alone, it covers requests whose payload submessage is
// absent; other tests fill the payload in afterwards.
FromJs Message(proto::bridge::FromJs_Op op, int request_id) {
  FromJs message;
  message.set_op(op);
  message.set_request_id(request_id);
  return message;
}

FromJs CallHandlerMessage(int request_id, proto::handlers::Handler handler,
                          const std::string& request_binary) {
  FromJs message = Message(proto::bridge::FromJs_Op_CALL_HANDLER, request_id);
  message.mutable_call_handler()->set_handler(handler);
  message.mutable_call_handler()->set_request_binary(request_binary);
  return message;
}

// A FromJs whose op field holds `op` as it stands, known or not.
std::string EncodeWithRawOp(int op, int request_id) {
  std::string bytes;
  bytes.push_back(0x08);  // field 1, varint
  // A varint carries seven bits a byte, low bits first, with the top bit set when another byte
  // follows. Op 9 becomes 09; op 500 is 3 * 128 + 116 and becomes F4 03. Two bytes are enough for
  // ops up to 16383.
  bytes.push_back(static_cast<char>((op & 0x7F) | (op > 0x7F ? 0x80 : 0)));
  if (op > 0x7F) bytes.push_back(static_cast<char>(op >> 7));
  bytes.push_back(0x10);  // field 2, varint
  // Written as a single byte, so the request id must stay between 0 and 127; a larger one would
  // set the continuation bit and break the message.
  bytes.push_back(static_cast<char>(request_id));
  // Encodes in place, replacing the raw bytes with their base64 text.
  syncer::modp_b64_encode(&bytes);
  return bytes;
}

// --- Receiving and dispatch ------------------------------------------------

TEST_F(JsNativeBridgeTest, MessagesReachTheirOpsHandlerAndRefusedTextReachesNone) {
  std::vector<int> plain;
  std::vector<int> answered;
  const auto op = proto::bridge::FromJs_Op_OPEN_LINK;
  bridge_->HandleOp(op, [&](const FromJs& m) { plain.push_back(m.request_id()); });
  bridge_->HandleOpWithResponder(proto::bridge::FromJs_Op_EDITOR_INITIALIZED,
                                 [&](const FromJs& m, JsNativeBridge::Responder) {
                                   answered.push_back(m.request_id());
                                 });
  // The text is 16 characters long, which gives the sizes expected below: 18 with the two leading
  // signs, and 24 once its 16 bytes are encoded as base64.
  const std::string secret = "page-secret-text";
  std::string secret_b64 = secret;
  syncer::modp_b64_encode(&secret_b64);
  // The error texts pin down the stage that refuses a row. Empty text is valid base64 and a valid
  // empty message, so it gets as far as the operation check and is reported as 0 bytes, request 0.
  // Op 9 with request 3 encodes as 08 09 10 03, hence 4 bytes.
  const struct Case {
    const char* name;
    std::string text;
    std::vector<int> plain;
    std::vector<int> answered;
    const char* error;  // part of the ERROR line; null for none
  } cases[] = {
      {"known op", Encode(Message(op, 7)), {7}, {}, nullptr},
      // The refused rows: the page's text never reaches a handler, and the
      // log tells its size only.
      {"not base64", "@@" + secret, {}, {}, "not base64 (18 characters)"},
      {"base64 with whitespace", " " + Encode(Message(op, 8)), {}, {}, "not base64"},
      {"empty text", "", {}, {}, "without a known operation (0 bytes, request 0)"},
      {"bytes that do not parse", secret_b64, {}, {},
       "Could not parse binary-encoded bridge message: 24 characters"},
      {"op outside FromJs.Op", EncodeWithRawOp(9, 3), {}, {},
       "without a known operation (4 bytes, request 3)"},
      {"large op outside FromJs.Op", EncodeWithRawOp(500, 4), {}, {},
       "without a known operation"},
      {"no handler", Encode(Message(proto::bridge::FromJs_Op_SCROLL_TO, 9)), {}, {},
       "JsNativeBridge received FromJs operation "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handlers registered above write into these same vectors in every round, so they are
    // emptied to leave only the current row's calls.
    plain.clear();
    answered.clear();
    // A fresh capture for each row keeps an earlier row's error from satisfying this row's check.
    syncer::testing::ScopedLogCapture log;
    bridge_->HandleMessageBinary(c.text);
    EXPECT_EQ(plain, c.plain);
    EXPECT_EQ(answered, c.answered);
    if (c.error != nullptr) {
      EXPECT_TRUE(log.Contains(LogLevel::ERROR, c.error)) << ::testing::PrintToString(log.Texts(LogLevel::ERROR));
    } else {
      EXPECT_THAT(log.Texts(LogLevel::ERROR), IsEmpty());
    }
    // Checked at all levels and for accepted rows too: a line that quoted the page's text would
    // fail here even if it also held the expected error.
    EXPECT_FALSE(log.ContainsAnywhere(secret));
  }
  // Neither a plain handler nor a refusal answers the page, so the whole table leaves the view
  // without a script.
  EXPECT_THAT(Scripts(), IsEmpty());
}

TEST_F(JsNativeBridgeTest, PlainHandlerWinsOverResponderHandlerAndLaterRegistrationReplaces) {
  const auto op = proto::bridge::FromJs_Op_OPEN_LINK;
  std::vector<std::string> calls;
  // The two kinds of handler live in separate tables, so this one stays registered when HandleOp
  // is called for the same op. It is just not reached while a plain handler exists.
  bridge_->HandleOpWithResponder(op, [&](const FromJs&, JsNativeBridge::Responder r) {
    calls.push_back("responder");
    r.Respond(FromJsResponse());
  });
  bridge_->HandleOp(op, [&](const FromJs&) { calls.push_back("first"); });
  // Registering again for an op replaces the earlier plain handler rather than adding to it, so
  // "first" must not appear in the calls.
  bridge_->HandleOp(op, [&](const FromJs&) { calls.push_back("second"); });
  Roundtrip(Message(op, 1));
  EXPECT_THAT(calls, ElementsAre("second"));
  // A call to the responder handler would have sent an answer, so the empty list is a second proof
  // that it was passed over.
  EXPECT_THAT(Scripts(), IsEmpty());
}

// --- Answers and messages to the page ----------------------------------------

TEST_F(JsNativeBridgeTest, ResponderAnswersItsRequestOnceEvenWhenCalledLater) {
  // Keeping the responder past the handler's return is allowed, and is how a dialog can answer
  // once the user has chosen.
  std::vector<JsNativeBridge::Responder> kept;
  bridge_->HandleOpWithResponder(
      proto::bridge::FromJs_Op_RUN_MODAL_DIALOG,
      [&](const FromJs&, JsNativeBridge::Responder r) { kept.push_back(r); });
  // A negative id shows that the number comes back signed and unchanged in the callback's first
  // argument.
  bridge_->HandleMessageBinary(Encode(Message(proto::bridge::FromJs_Op_RUN_MODAL_DIALOG, -5)));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_THAT(Scripts(), IsEmpty());

  FromJsResponse response;
  response.mutable_run_modal_dialog()->set_selected_button_index(2);
  syncer::testing::ScopedLogCapture log;
  // Copied before either one answers. The copy still counts as used after the original responds,
  // because both point at the same state.
  const JsNativeBridge::Responder copy = kept[0];
  kept[0].Respond(response);
  // The second answer is deliberately empty: had it been sent or had it replaced the first, the
  // count or the button index 2 below would be wrong.
  copy.Respond(FromJsResponse());
  platform_.RunUntilIdle();

  const std::vector<Answer> answers = Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].request_id, -5);
  EXPECT_EQ(answers[0].response.run_modal_dialog().selected_button_index(), 2);
  // Searching backwards from position 0 can only match at the start, so this tests that the script
  // begins with the callback's name, the id and an opening quote.
  EXPECT_EQ(Scripts()[0].rfind("platform.native.bridge.invokeResponseCallbackBinary(-5,\"", 0), 0u);
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "ignored a second answer to request -5"));
}

// Answers are written into a buffer that the bridge keeps between them; one
// given while another is being sent, and the one after, keep their texts.
TEST_F(JsNativeBridgeTest, AnswersGivenWhileAnotherIsSentKeepTheirTexts) {
  std::vector<JsNativeBridge::Responder> kept;
  bridge_->HandleOpWithResponder(
      proto::bridge::FromJs_Op_RUN_MODAL_DIALOG,
      [&](const FromJs&, JsNativeBridge::Responder r) { kept.push_back(r); });
  for (int id : {1, 2, 3}) {
    bridge_->HandleMessageBinary(Encode(Message(proto::bridge::FromJs_Op_RUN_MODAL_DIALOG, id)));
  }
  ASSERT_EQ(kept.size(), 3u);
  FromJsResponse large;
  large.mutable_run_modal_dialog()->set_selected_button_index(7);
  // Makes the first script far longer than the others, so a short answer written into the same
  // buffer would show up as a cut or mixed text, and leftovers would show in the third.
  large.mutable_call_handler()->set_response_binary(std::string(5000, 'x'));
  FromJsResponse small;
  small.mutable_run_modal_dialog()->set_selected_button_index(1);
  bool nested = false;
  delegate_->on_script = [&] {
    // The nested answer calls this hook again. Without the flag it would try to answer request 2
    // once more from inside itself, and again during request 3.
    if (nested) return;
    nested = true;
    kept[1].Respond(small);
  };
  // Request 1 starts its send, the hook answers request 2 completely, then the view gets request
  // 1's script. Request 3 follows on its own, which gives the order 2, 1, 3 expected below.
  kept[0].Respond(large);
  kept[2].Respond(small);

  // The nested answer reaches the view first.
  const std::vector<Answer> answers = Answers();
  // Stops the test on a wrong count, since the loop below indexes three entries.
  ASSERT_EQ(answers.size(), 3u);
  const int ids[] = {2, 1, 3};
  const FromJsResponse* responses[] = {&small, &large, &small};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(answers[i].request_id, ids[i]);
    EXPECT_EQ(answers[i].response.SerializeAsString(), responses[i]->SerializeAsString()) << i;
  }
}

TEST_F(JsNativeBridgeTest, AnswerAfterTheDelegateWentSendsNothing) {
  std::vector<JsNativeBridge::Responder> kept;
  bridge_->HandleOpWithResponder(
      proto::bridge::FromJs_Op_RUN_MODAL_DIALOG,
      [&](const FromJs&, JsNativeBridge::Responder r) { kept.push_back(r); });
  bridge_->HandleMessageBinary(Encode(Message(proto::bridge::FromJs_Op_RUN_MODAL_DIALOG, 1)));
  // The fixture held the only strong reference, so the delegate is destroyed here and the bridge's
  // weak pointer can no longer be locked.
  delegate_.reset();
  // The responder keeps the bridge alive; it has no one to answer.
  bridge_.reset();
  kept[0].Respond(FromJsResponse());
  platform_.RunUntilIdle();
  EXPECT_THAT(Scripts(), IsEmpty());
}

TEST_F(JsNativeBridgeTest, InvokeSendsToJsAndBlockingGoesThroughTheBlockingPath) {
  ToJs message;
  message.set_op(proto::bridge::ToJs_Op_WINDOW_WILL_CLOSE);
  bridge_->Invoke(message);
  bridge_->InvokeOp(proto::bridge::ToJs_Op_SET_ENVIRONMENT);
  // The same op as the first message, so the two scripts differ only in whether the call waited,
  // which the view records for each one.
  bridge_->InvokeBlockingOp(proto::bridge::ToJs_Op_WINDOW_WILL_CLOSE);

  const auto& scripts = view()->scripts();
  ASSERT_EQ(scripts.size(), 3u);
  const std::vector<std::pair<ToJs::Op, bool>> expected = {
      {proto::bridge::ToJs_Op_WINDOW_WILL_CLOSE, false},
      {proto::bridge::ToJs_Op_SET_ENVIRONMENT, false},
      {proto::bridge::ToJs_Op_WINDOW_WILL_CLOSE, true}};
  for (size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(i);
    // Each script is decoded back into a message instead of being compared as text, so the check
    // does not depend on the script's exact form.
    const std::optional<ToJs> sent = bridge_testing::ParseToJs(scripts[i].script);
    ASSERT_TRUE(sent.has_value()) << scripts[i].script;
    EXPECT_EQ(sent->op(), expected[i].first);
    // Only the op travels: the required payloads stay unset.
    EXPECT_FALSE(sent->has_set_environment());
    EXPECT_EQ(scripts[i].waited, expected[i].second);
  }
}

TEST_F(JsNativeBridgeTest, ExecuteJsFunctionWritesArgumentsAroundTheMessage) {
  ToJs message;
  message.set_op(proto::bridge::ToJs_Op_WINDOW_WILL_CLOSE);
  // The quotes belong to the literal because ExecuteJsFunction adds none: it writes arguments
  // exactly as given and puts in only the commas and parentheses.
  const std::string literal = "\"" + Encode(message) + "\"";
  const auto writer = [&](std::ostream& out) {
    out << literal;
    return true;
  };
  // The rows cover the comma rules: none around a lone message, one after each argument before it,
  // and one ahead of each argument after it.
  const struct Case {
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::string expected;
  } cases[] = {
      {{}, {}, "app.desktop.main(" + literal + ")"},
      {{"1", "'a'"}, {}, "app.desktop.main(1,'a'," + literal + ")"},
      {{}, {"true", "2"}, "app.desktop.main(" + literal + ",true,2)"},
  };
  for (const Case& c : cases) {
    JsNativeBridge::ExecuteJsFunction(delegate_.get(), "app.desktop.main", c.before, writer,
                                      c.after);
    EXPECT_EQ(Scripts().back(), c.expected);
  }

  syncer::testing::ScopedLogCapture log;
  JsNativeBridge::ExecuteJsFunction(delegate_.get(), "app.desktop.main", {"1"},
                                    [](std::ostream&) { return false; }, {});
  // Three scripts came from the table and the failed writer adds none: the argument "1" ahead of
  // it must not go out as half a call.
  EXPECT_EQ(Scripts().size(), 3u);
  EXPECT_TRUE(log.Contains(LogLevel::WARN, "Could not generate pblite for argument"));
}

// --- CALL_HANDLER -------------------------------------------------------------

void AddTempId(syncer::Changes* changes) { changes->AddTempId("temp:t1", "abcAA000001"); }

void AddMessage(syncer::Changes* changes) {
  syncer::Message message;
  message.set_id("abcAD000001");
  message.set_text("hello");
  // The object's type is looked up from the message itself and dereferenced, so this works only
  // for a message that has a registered syncer::Type.
  changes->AddObject(*syncer::Type::Get(message), message, false);
}

// Payload content without an id.
void AddParcel(syncer::Changes* changes) {
  syncer::Parcel parcel;
  // A change set with only a parcel has content but no object id, so deciding whether something
  // changed by ids alone would miss it.
  parcel.set_key("thumbnail");
  changes->AddParcel(parcel);
}

TEST_F(JsNativeBridgeTest, CallHandlerAnswersWithResponseAndChanges) {
  // The two result columns are independent: success decides whether the answer carries
  // call_handler, and a non-empty change set decides whether the other windows are updated. The
  // last row has an update without a call_handler answer.
  const struct Case {
    const char* name;
    bool succeeds;
    void (*change)(syncer::Changes*);
    bool answered_with_call;
    bool update;
  } cases[] = {
      {"success with changes", true, AddTempId, true, true},
      {"success with an object", true, AddMessage, true, true},
      {"success with only a parcel", true, AddParcel, true, true},
      {"success without changes", true, nullptr, true, false},
      {"failure without changes", false, nullptr, false, false},
      // The change set still reaches the other windows.
      {"failure with changes", false, AddTempId, false, true},
  };
  int request_id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_->events.clear();
    delegate_->updates.clear();
    // The step refers to the loop's current case and is replaced in each round. That holds because
    // RunUntilIdle runs it before the round ends.
    delegate_->call_step = [&](proto::handlers::Handler, const std::string& request,
                               std::string* response, syncer::Changes* changes) {
      *response = "response to " + request;
      // The response and changes are written before the result is returned, so a failing case
      // still leaves both filled in for the bridge to deal with.
      if (c.change != nullptr) c.change(changes);
      return c.succeeds;
    };
    // What the page and the other windows must get: the change set's form
    // for the page.
    syncer::Changes reference(syncer::Changes::Source::CLIENT, platform_.wall_clock());
    // The mode is set before the change is added, matching what the delegate sees: its change set
    // already has ALL_BUT_SECTIONS when the step starts. Source and clock are given here too, so
    // that the serialized bytes can be compared.
    reference.set_payload_mode(syncer::Changes::PayloadMode::ALL_BUT_SECTIONS);
    if (c.change != nullptr) c.change(&reference);
    syncer::ChangesData expected_changes;
    reference.SerializeForJs(&expected_changes);

    const size_t before = Scripts().size();
    // A new id for each case ensures that an answer left over from an earlier one cannot pass for
    // this one.
    ++request_id;
    bridge_->HandleMessageBinary(
        Encode(CallHandlerMessage(request_id, proto::handlers::EDIT_PROFILE, "req")));
    // Nothing happens before the queue runs the engine step.
    EXPECT_THAT(delegate_->events, IsEmpty());
    platform_.RunUntilIdle();

    const std::vector<Answer> answers = Answers();
    ASSERT_EQ(answers.size(), before + 1);
    const Answer& answer = answers.back();
    EXPECT_EQ(answer.request_id, request_id);
    // A failed handler is still answered, so the page's callback runs, but the response has no
    // call_handler part. The text the step wrote is not passed on.
    EXPECT_EQ(answer.response.has_call_handler(), c.answered_with_call);
    EXPECT_FALSE(answer.response.has_load_data());
    if (c.answered_with_call) {
      const syncer::CallHandler_Response& call = answer.response.call_handler();
      EXPECT_TRUE(call.success());
      EXPECT_EQ(call.response_binary(), "response to req");
      ASSERT_TRUE(call.has_changes());
      EXPECT_EQ(call.changes().SerializeAsString(), expected_changes.SerializeAsString());
    }
    // The notification comes for every finished call, even one that failed or changed nothing. The
    // update is added only for a change, and must come before the script.
    std::vector<std::string> expected = {"call 7 [req]", "notify"};
    if (c.update) expected.push_back("update");
    expected.push_back("js");
    EXPECT_EQ(delegate_->events, expected);
    ASSERT_EQ(delegate_->updates.size(), c.update ? 1u : 0u);
    if (c.update) {
      EXPECT_EQ(delegate_->updates[0].SerializeAsString(), expected_changes.SerializeAsString());
    }
  }
  EXPECT_THAT(delegate_->payload_modes,
              ::testing::Each(syncer::Changes::PayloadMode::ALL_BUT_SECTIONS));
}

// Freeing a large answer would hold up the main thread: after answering,
// it leaves that to the operation queue.
TEST_F(JsNativeBridgeTest, AnswersAreLetGoOnTheOperationQueue) {
  // The parameters are declared with auto because only the change set matters; std::function fills
  // in the real types from CallStep.
  delegate_->call_step = [](auto, auto&, std::string*, syncer::Changes* changes) {
    AddMessage(changes);
    return true;
  };
  delegate_->load_step = [](auto&, proto::handlers::LoadData_Response* response, auto*) {
    response->mutable_load_data_response()->set_success(true);
    return true;
  };
  // Both engine operations go through the same steps, so each is checked for leaving exactly one
  // release operation behind.
  for (const FromJs& message : {CallHandlerMessage(1, proto::handlers::EDIT_PROFILE, ""),
                                Message(proto::bridge::FromJs_Op_LOAD_DATA, 2)}) {
    bridge_->HandleMessageBinary(Encode(message));
    // Runs just the engine step. The answer is then waiting in the main loop, and nothing has been
    // released yet.
    ASSERT_TRUE(queue()->RunNext());  // the engine step
    // The main thread alone: it answers and hands the answer back.
    platform_.fake_main_loop()->set_idle_work(nullptr);
    platform_.RunUntilIdle();
    EXPECT_EQ(Answers().back().request_id, message.request_id());
    // The one operation is the release of the answer just sent. Running it next leaves the queue
    // empty, so the following round's RunNext gets that round's engine step.
    EXPECT_EQ(queue()->OperationCount(), 1u);
    EXPECT_TRUE(queue()->RunNext());
  }
}

TEST_F(JsNativeBridgeTest, CallHandlerWithoutPayloadRunsHandlerZeroWithEmptyRequest) {
  // The call_handler submessage is absent, so its fields read as protobuf defaults: handler 0 and
  // an empty request. The bridge runs that call rather than refusing it.
  const std::vector<Answer> answers = Roundtrip(Message(proto::bridge::FromJs_Op_CALL_HANDLER, 3));
  EXPECT_THAT(delegate_->events, ElementsAre("call 0 []", "notify", "js"));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].response.call_handler().success());
}

TEST_F(JsNativeBridgeTest, NavActionIdTagsTheCallWhenPresentEvenEmpty) {
  const struct Case {
    // The optional separates an absent field from one set to the empty string. The bridge goes by
    // presence, so the empty id is still set and cleared.
    std::optional<std::string> nav_action_id;
    std::vector<std::string> events;
  } cases[] = {
      {std::nullopt, {"call 7 []", "notify", "js"}},
      {"", {"set-nav []", "call 7 []", "clear-nav", "notify", "js"}},
      {"nav-1", {"set-nav [nav-1]", "call 7 []", "clear-nav", "notify", "js"}},
  };
  for (const Case& c : cases) {
    delegate_->events.clear();
    FromJs message = CallHandlerMessage(1, proto::handlers::EDIT_PROFILE, "");
    if (c.nav_action_id) message.mutable_call_handler()->set_nav_action_id(*c.nav_action_id);
    Roundtrip(message);
    // The clear comes right after the engine call and before the notification: the queue's threads
    // are shared, and a tag left behind would mark later work with this action.
    EXPECT_EQ(delegate_->events, c.events);
  }
}

TEST_F(JsNativeBridgeTest, DelegateGoneBeforeOrAfterTheEngineStepAnswersNothing) {
  bool engine_ran = false;
  delegate_->call_step = [&](auto, auto&, std::string*, syncer::Changes* changes) {
    engine_ran = true;
    changes->AddTempId("temp:t1", "abcAA000001");
    return true;
  };
  // A weak pointer watches the delegate's lifetime without extending it.
  std::weak_ptr<TestDelegate> weak = delegate_;

  // Before: the step is dropped and nothing reaches the engine.
  bridge_->HandleMessageBinary(Encode(CallHandlerMessage(1, proto::handlers::EDIT_PROFILE, "")));
  std::shared_ptr<TestDelegate> delegate = std::move(delegate_);
  // Drops the last strong reference while the engine step is still queued, so the step finds no
  // delegate when it runs.
  delegate.reset();
  platform_.RunUntilIdle();
  EXPECT_FALSE(engine_ran);
  EXPECT_TRUE(weak.expired());

  // After: the engine ran, but there is no page left to answer.
  delegate_ = std::make_shared<TestDelegate>(view_.get(), queue_.get());
  delegate_->call_step = [&](auto, auto&, std::string*, syncer::Changes*) {
    engine_ran = true;
    return true;
  };
  // The first bridge points at the destroyed delegate and its pointer is const, so a new delegate
  // needs a new bridge.
  bridge_ = JsNativeBridge::Create(delegate_);
  bridge_->HandleMessageBinary(Encode(CallHandlerMessage(2, proto::handlers::EDIT_PROFILE, "")));
  // Runs the operation queue but not the main loop, which stops the request halfway: the engine is
  // done and its answer is still pending.
  queue()->RunPending();
  EXPECT_TRUE(engine_ran);
  weak = delegate_;
  delegate_.reset();
  // The pending answer holds the delegate until the main thread lets it go.
  EXPECT_FALSE(weak.expired());
  // Running the pending block releases the last reference to the delegate, and no script may be
  // sent on the way.
  platform_.RunUntilIdle();
  EXPECT_TRUE(weak.expired());
  EXPECT_THAT(Scripts(), IsEmpty());
}

// --- LOAD_DATA ----------------------------------------------------------------

TEST_F(JsNativeBridgeTest, LoadDataAsksTheEngineForBinaryAndAnswersItsResponse) {
  delegate_->load_step = [](const proto::handlers::LoadData_Request&,
                            proto::handlers::LoadData_Response* response, syncer::Changes*) {
    // The engine's response wraps the inner message set here. The page's answer carries that inner
    // message directly, as the from_cache check on load_data shows.
    response->mutable_load_data_response()->set_success(true);
    response->mutable_load_data_response()->set_from_cache(true);
    return true;
  };
  FromJs message = Message(proto::bridge::FromJs_Op_LOAD_DATA, 4);
  message.mutable_load_data()->add_object_ids("abcAA000001");
  std::vector<Answer> answers = Roundtrip(message);
  ASSERT_EQ(delegate_->load_requests.size(), 1u);
  const syncer::LoadData_Request& asked = delegate_->load_requests[0].load_data_request();
  // The page's message never set this flag, so the bridge must have added it while keeping the
  // object ids as they were sent.
  EXPECT_TRUE(asked.binary_pbs());
  EXPECT_THAT(asked.object_ids(), ElementsAre("abcAA000001"));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].request_id, 4);
  EXPECT_TRUE(answers[0].response.load_data().from_cache());

  // Without a payload: an empty request, and an empty response when the
  // engine gives none.
  delegate_->load_step = nullptr;
  answers = Roundtrip(Message(proto::bridge::FromJs_Op_LOAD_DATA, 5));
  ASSERT_EQ(delegate_->load_requests.size(), 2u);
  EXPECT_TRUE(delegate_->load_requests[1].load_data_request().binary_pbs());
  EXPECT_EQ(delegate_->load_requests[1].load_data_request().object_ids_size(), 0);
  ASSERT_EQ(answers.size(), 2u);
  // A successful load without data has a load_data part that is present but empty. That differs
  // from a failed load, whose answer has no field set.
  EXPECT_TRUE(answers[1].response.has_load_data());
  EXPECT_FALSE(answers[1].response.load_data().has_success());
}

TEST_F(JsNativeBridgeTest, LoadDataThatFailsOrWritesAnswersEmptyAndKeepsRunning) {
  // A load may only read, so a step that reports success but touches the change set is treated
  // like a failure: error line, empty answer.
  const struct Case {
    const char* name;
    bool succeeds;
    bool writes;
    const char* error;
  } cases[] = {
      {"fails", false, false, "LOAD_DATA failed for objects abcAA000001,abcAA000002"},
      {"writes", true, true, "LOAD_DATA wrote changes for objects abcAA000001,abcAA000002"},
  };
  int request_id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_->load_step = [&](const proto::handlers::LoadData_Request&,
                               proto::handlers::LoadData_Response* response,
                               syncer::Changes* changes) {
      // Both rows fill in a response first, so the empty answer below proves that the bridge
      // dropped it and not that there was nothing to send.
      response->mutable_load_data_response()->set_success(true);
      if (c.writes) changes->AddIndexId("inbox");
      return c.succeeds;
    };
    FromJs message = Message(proto::bridge::FromJs_Op_LOAD_DATA, ++request_id);
    message.mutable_load_data()->add_object_ids("abcAA000001");
    message.mutable_load_data()->add_object_ids("abcAA000002");
    syncer::testing::ScopedLogCapture log;
    const std::vector<Answer> answers = Roundtrip(message);
    // Ids start at 1 and each round adds one answer, so the running total equals the current id.
    // This also shows that the first failure does not stop the next request.
    ASSERT_EQ(answers.size(), static_cast<size_t>(request_id));
    EXPECT_EQ(answers.back().request_id, request_id);
    // A size of 0 means that no field is set, not even an empty load_data part.
    EXPECT_EQ(answers.back().response.ByteSizeLong(), 0u);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, c.error));
  }
  // The index change from the second row was reported in the log only; LOAD_DATA never passes
  // changes on to the other windows.
  EXPECT_THAT(delegate_->updates, IsEmpty());
}

// --- Sender check ---------------------------------------------------------------

class JsBridgeMessageHandlerTest : public JsNativeBridgeTest {
 protected:
  JsBridgeMessageHandlerTest() {
    // The empty first field means no web folder, so only pages of the given origin count as the
    // app's.
    handler_ = std::make_shared<JsBridgeMessageHandler>(bridge_, AppPages{"", kAppOrigin},
                                                        [this] { ++initialized_; });
    JsBridgeMessageHandler::Install(handler_, view()->configuration().user_content_controller.get());
    bridge_->HandleOp(proto::bridge::FromJs_Op_OPEN_LINK,
                      [this](const FromJs& m) { received_.push_back(m.request_id()); });
  }

  void Uninstall() {
    JsBridgeMessageHandler::Uninstall(view()->configuration().user_content_controller.get());
  }

  std::shared_ptr<JsBridgeMessageHandler> handler_;
  int initialized_ = 0;
  std::vector<int> received_;
};

TEST_F(JsBridgeMessageHandlerTest, OnlyTheAppsMainFrameReachesTheBridge) {
  // Every row but the last posts this same valid body, so in those rows the sender alone decides
  // the outcome.
  const std::string body = Encode(Message(proto::bridge::FromJs_Op_OPEN_LINK, 1));
  const struct Case {
    const char* name;
    platform::ScriptMessage message;
    bool delivered;
    const char* error;
  } cases[] = {
      {"app main frame", {JsBridgeMessageHandler::kHandleBinaryMessage, body, true, kAppPage},
       true, nullptr},
      {"app main frame with a fragment",
       {JsBridgeMessageHandler::kHandleBinaryMessage, body, true, std::string(kAppPage) + "#x"},
       true, nullptr},
      {"sub-frame of the app's origin",
       {JsBridgeMessageHandler::kHandleBinaryMessage, body, false, kAppPage}, false,
       "dropped a page message to ContentWebViewBridgeHandleBinaryMessage from a sub-frame "
       "of origin \"drux-app://app\""},
      {"sub-frame of another origin",
       {JsBridgeMessageHandler::kHandleBinaryMessage, body, false, "https://evil.example/f"},
       false, "from a sub-frame of origin \"https://evil.example\""},
      {"main frame led to another site",
       {JsBridgeMessageHandler::kHandleBinaryMessage, body, true, "https://evil.example/"},
       false, "from the main frame of origin \"https://evil.example\""},
      {"same host, other port",
       {JsBridgeMessageHandler::kHandleBinaryMessage, body, true, "drux-app://app:81/x"},
       false, "of origin \"drux-app://app:81\""},
      {"body that is not text",
       {JsBridgeMessageHandler::kHandleBinaryMessage, std::nullopt, true, kAppPage}, false,
       "whose body is not text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    received_.clear();
    syncer::testing::ScopedLogCapture log;
    view()->PostScriptMessage(c.message);
    // No run of the platform is needed, because the check, the decoding and a plain handler all
    // happen inside the post.
    EXPECT_EQ(received_.size(), c.delivered ? 1u : 0u);
    if (c.error != nullptr) {
      EXPECT_TRUE(log.Contains(LogLevel::ERROR, c.error));
    }
  }

  // Readiness counts only from the app as well.
  view()->PostScriptMessage({JsBridgeMessageHandler::kJsInitialized, "", false, kAppPage});
  view()->PostScriptMessage({JsBridgeMessageHandler::kJsInitialized, "", true, "https://x.example/"});
  EXPECT_EQ(initialized_, 0);
  view()->PostScriptMessage({JsBridgeMessageHandler::kJsInitialized, "", true, kAppPage});
  EXPECT_EQ(initialized_, 1);

  // Once uninstalled, nothing reaches the bridge.
  JsBridgeMessageHandler::Uninstall(view()->configuration().user_content_controller.get());
  received_.clear();
  view()->PostScriptMessage({JsBridgeMessageHandler::kHandleBinaryMessage, body, true, kAppPage});
  EXPECT_THAT(received_, IsEmpty());
}

// Every file URL has the origin "file://": a local page the main frame was
// led to (a download, say) must not pass for the app's own.
TEST_F(JsBridgeMessageHandlerTest, FilePagesPassOnlyFromInsideTheWebFolder) {
  syncer::testing::ScopedTempDir temp;
  const std::filesystem::path root = temp.path();
  // The second folder's name begins with the web folder's own name, which catches a path
  // comparison that does not stop at a folder boundary.
  for (const char* folder : {"Web/tools", "Web-evil", "Downloads"}) {
    std::filesystem::create_directories(root / folder);
  }
  for (const char* file : {"Web/tools/desktop.html", "Web-evil/desktop.html",
                           "Downloads/evil.html"}) {
    // The files must really exist, since a path that does not is refused for that reason alone and
    // would hide the rule under test. The temporary stream closes its file at the end of the
    // statement.
    std::ofstream(root / file) << "<html></html>";
  }
  // The link's path lies inside the web folder but its target does not, so the check has to follow
  // links before it compares.
  std::filesystem::create_symlink(root / "Downloads/evil.html", root / "Web/tools/link.html");
  const std::string web = "file://" + (root / "Web").string();

  // The web folder named through a link of its own still counts.
  std::filesystem::create_directory_symlink(root / "Web", root / "WebLink");
  // The fixture already installed a handler without a web folder; it is removed before another is
  // installed on the same controller.
  Uninstall();
  // The folder is configured as WebLink while the URLs below use Web, so the rows pass only if
  // both sides are resolved to the real path.
  handler_ = std::make_shared<JsBridgeMessageHandler>(
      bridge_, AppPages{(root / "WebLink").string(), "file://"}, [this] { ++initialized_; });
  JsBridgeMessageHandler::Install(handler_, view()->configuration().user_content_controller.get());

  const std::string body = Encode(Message(proto::bridge::FromJs_Op_OPEN_LINK, 1));
  constexpr char kOutside[] = "from the main frame of a file outside the app's web folder";
  // The refused rows name one file outside in several ways. For instance,
  // /Web/%2e%2e/Downloads/evil.html turns into /Web/../Downloads/evil.html once decoded and then
  // into /Downloads/evil.html, so decoding must come before the comparison. An empty host and
  // localhost both mean this machine; another host does not.
  const struct Case {
    const char* name;
    std::string url;
    bool main_frame;
    const char* error;  // null: delivered
  } cases[] = {
      {"the app's page", web + "/tools/desktop.html", true, nullptr},
      {"with query and fragment", web + "/tools/desktop.html?x=1#top", true, nullptr},
      {"on localhost", "file://localhost" + (root / "Web/tools/desktop.html").string(), true,
       nullptr},
      {"a download", "file://" + (root / "Downloads/evil.html").string(), true, kOutside},
      {"out through ..", web + "/../Downloads/evil.html", true, kOutside},
      {"out through an encoded ..", web + "/%2e%2e/Downloads/evil.html", true, kOutside},
      {"out through a link", web + "/tools/link.html", true, kOutside},
      {"a sibling sharing the name", web + "-evil/desktop.html", true, kOutside},
      {"a file that is not there", web + "/tools/missing.html", true, kOutside},
      {"another host", "file://host" + (root / "Web/tools/desktop.html").string(), true, kOutside},
      {"the file origin itself", "file:///", true, kOutside},
      {"the app's page in a sub-frame", web + "/tools/desktop.html", false,
       "from a sub-frame of an app file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    received_.clear();
    syncer::testing::ScopedLogCapture log;
    view()->PostScriptMessage({JsBridgeMessageHandler::kHandleBinaryMessage, body, c.main_frame,
                               c.url});
    EXPECT_EQ(received_.size(), c.error == nullptr ? 1u : 0u);
    if (c.error != nullptr) {
      const std::vector<std::string> errors = log.Texts(LogLevel::ERROR);
      // A refusal logs exactly one line. The assertion also guards the index below.
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_THAT(errors[0], ::testing::HasSubstr(c.error));
      // A local path stays out of the log.
      EXPECT_THAT(errors[0], ::testing::Not(::testing::HasSubstr(root.string())));
    }
  }

  // Without a web folder no file page passes; the readiness signal neither.
  Uninstall();
  handler_ = std::make_shared<JsBridgeMessageHandler>(bridge_, AppPages{"", kAppOrigin},
                                                      [this] { ++initialized_; });
  JsBridgeMessageHandler::Install(handler_, view()->configuration().user_content_controller.get());
  // This is the very URL that passed as the first row, so only the empty web folder can be the
  // cause of the refusal.
  view()->PostScriptMessage(
      {JsBridgeMessageHandler::kJsInitialized, "", true, web + "/tools/desktop.html"});
  EXPECT_EQ(initialized_, 0);
}

TEST_F(JsBridgeMessageHandlerTest, ForeignFrameNeverReachesTheEngine) {
  int calls = 0;
  delegate_->call_step = [&](auto, auto&, std::string*, syncer::Changes*) {
    ++calls;
    return true;
  };
  const std::string body = Encode(CallHandlerMessage(1, proto::handlers::EDIT_PROFILE, "x"));
  view()->PostScriptMessage({JsBridgeMessageHandler::kHandleBinaryMessage, body, false,
                             "https://evil.example/frame"});
  // Draining the queue makes the zero below meaningful: a step that had been queued would have run
  // by now.
  platform_.RunUntilIdle();
  EXPECT_EQ(calls, 0);
  // The same body from the app's main frame does run, which shows that the earlier post was
  // stopped for its sender and not for its content.
  view()->PostScriptMessage({JsBridgeMessageHandler::kHandleBinaryMessage, body, true, kAppPage});
  platform_.RunUntilIdle();
  EXPECT_EQ(calls, 1);
  // One answer for two posts: a refused sender gets no reply, not even an empty one.
  EXPECT_EQ(Answers().size(), 1u);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
