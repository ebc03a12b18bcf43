#include "desktop/mac/Desktop/WebView/testing/content_view_fixture.h"

#include <algorithm>

#include "cocoa/Core/js_bridge_message_handler.h"
#include "cocoa/Core/testing/js_native_bridge_testing.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/resource_urls.h"
#include "metrics.pb.h"
#include "rollouts.pb.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/preferences.h"

namespace content_view_testing {

namespace {

constexpr char kToJsCall[] = "platform.native.bridge.handleToJsMessageBinary(";
constexpr char kMainCall[] = "app.desktop.main(";
constexpr char kAnswerCall[] = "platform.native.bridge.invokeResponseCallbackBinary(";

// The quoted base64 argument after `call` in `script`, decoded.
std::optional<std::string> ArgumentAfter(const std::string& script, const std::string& call) {
  const size_t at = script.find(call + "\"");
  if (at == std::string::npos) return std::nullopt;
  const size_t begin = at + call.size() + 1;
  const size_t end = script.find('"', begin);
  if (end == std::string::npos) return std::nullopt;
  return bridge_testing::DecodeBase64(script.substr(begin, end - begin));
}

}  // namespace

void ContentViewFixture::SetUp() {
  AccountFixture::SetUp();
  platform_.AddResource(kPage, "<!doctype html><title>stand-in</title>");
  main_url_ = ResourceUrls::MainUrl().value_or("");
  ASSERT_FALSE(main_url_.empty());
  ContentViews::Services services;
  services.delegate = &shell_;
  services.accounts = &accounts_;
  services.account_actions = &account_actions_;
  services.file_actions = &file_actions_;
  services.downloads = &downloads_;
  services.profiler = &profiler_;
  content_views_ = std::make_unique<ContentViews>(services);
}

void ContentViewFixture::TearDown() {
  windows_open_.clear();
  content_views_.reset();
  Application::set_instance(nullptr);
  container_.reset();
  AccountFixture::TearDown();
}

void ContentViewFixture::SignIn(const std::vector<std::string>& user_ids) {
  MultiAccount::Accounts accounts;
  for (const std::string& user_id : user_ids) accounts.emplace(user_id, MakeAccount(user_id));
  Syncer::Services services{&accounts_, content_views_->windows(), &spotlight_};
  container_ = std::make_unique<Application>(TestHost(), MultiAccount("", std::move(accounts)),
                                             user_ids.front(), false, services);
  Application::set_instance(container_.get());
  for (const std::string& user_id : user_ids) {
    ASSERT_NE(container_->SyncerForUserId(user_id), nullptr) << user_id;
  }
}

ContentView* ContentViewFixture::OpenWindow(const std::string& user_id) {
  windows_open_.push_back(
      std::make_unique<ContentView>(content_views_.get(), next_window_index_++, user_id));
  FakeView(windows_open_.back().get())->SimulateCommit(main_url_);
  return windows_open_.back().get();
}

void ContentViewFixture::CloseWindow(ContentView* view) {
  seen_scripts_.erase(view);
  std::erase_if(windows_open_, [view](const auto& open) { return open.get() == view; });
}

platform::FakeWebView* ContentViewFixture::FakeView(const ContentView* view) {
  return static_cast<platform::FakeWebView*>(view->web_view()->view());
}

void ContentViewFixture::ReportReady(ContentView* view) {
  // Only a page the main frame shows can report.
  if (FakeView(view)->url() != main_url_) FakeView(view)->SimulateCommit(main_url_);
  platform::ScriptMessage message;
  message.handler_name = JsBridgeMessageHandler::kJsInitialized;
  message.body = "";
  message.main_frame = true;
  message.frame_url = main_url_;
  FakeView(view)->PostScriptMessage(message);
}

syncer::InitOptions ContentViewFixture::OptionsFor(const ContentView* view) const {
  syncer::InitOptions options;
  options.set_user_id(view->user_id());
  options.set_session_id(Application::PresenceSessionId("presence-" + view->user_id(),
                                                        view->window_index()));
  options.set_random_seed("seed");
  options.mutable_seed_data();
  options.mutable_seed_data_request()->add_object_ids("abcAAthrd01");
  return options;
}

void ContentViewFixture::Start(ContentView* view) {
  view->LoadWithInitOptions(OptionsFor(view));
  ReportReady(view);
}

void ContentViewFixture::PostFromPage(ContentView* view,
                                      const google::protobuf::MessageLite& message) {
  platform::ScriptMessage posted;
  posted.handler_name = JsBridgeMessageHandler::kHandleBinaryMessage;
  posted.body = bridge_testing::Encode(message);
  posted.main_frame = true;
  posted.frame_url = main_url_;
  FakeView(view)->PostScriptMessage(posted);
}

std::vector<PageCall> ContentViewFixture::TakeCalls(ContentView* view) {
  const auto& scripts = FakeView(view)->scripts();
  size_t& seen = seen_scripts_[view];
  std::vector<PageCall> calls;
  for (; seen < scripts.size(); ++seen) {
    PageCall call;
    call.script = scripts[seen].script;
    if (std::optional<std::string> bytes = ArgumentAfter(call.script, kToJsCall)) {
      call.message.emplace();
      if (!call.message->ParseFromString(*bytes)) call.message.reset();
    }
    const size_t answer_at = call.script.find(kAnswerCall);
    if (answer_at != std::string::npos) {
      // The answer runs inside the page's closure call: " })" closes it.
      std::string inner = call.script.substr(answer_at);
      if (inner.ends_with(" })")) inner.resize(inner.size() - 3);
      call.answer = bridge_testing::ParseAnswer(inner);
    }
    if (std::optional<std::string> bytes = ArgumentAfter(call.script, kMainCall)) {
      call.init_options.emplace();
      if (!call.init_options->ParseFromString(*bytes)) call.init_options.reset();
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

std::vector<int> ContentViewFixture::TakeOps(ContentView* view) {
  std::vector<int> ops;
  for (const PageCall& call : TakeCalls(view)) {
    if (call.message) ops.push_back(call.message->op());
  }
  return ops;
}

bool ContentViewFixture::Uploaded(const std::string& user_id, const std::string& line) {
  Syncer* syncer = container_->SyncerForUserId(user_id);
  if (syncer == nullptr) return false;
  if (!container_->updating()) container_->StartUpdatingAndUpdateInbox(false);
  return RunUntil([&] {
    for (const proto::metrics::Metric& metric : service_.metrics()) {
      std::string text = metric.name();
      for (const auto& argument : metric.arguments()) {
        text += " " + argument.name() + "=" + argument.value();
      }
      if (text == line) return true;
    }
    syncer->UploadMetrics();
    return false;
  });
}

void ContentViewFixture::SetRolloutFlag(const std::string& user_id, const std::string& name) {
  Syncer* syncer = container_->SyncerForUserId(user_id);
  ASSERT_NE(syncer, nullptr);
  proto::rollouts::RolloutState state;
  syncer->GetRolloutState(&state);
  const google::protobuf::FieldDescriptor* field = state.GetDescriptor()->FindFieldByName(name);
  ASSERT_NE(field, nullptr) << name;
  state.GetReflection()->SetBool(&state, field, true);
  ASSERT_TRUE(syncer->database()->preferences()->SetRolloutState(state, nullptr));
}

}  // namespace content_view_testing
