// UPDATE_FROM_NETWORK of one change set of 10,000 objects to the 10
// started windows of an account, from the registry the engine's delegate
// broadcasts through, against its yardstick: serializing that message and
// base64-encoding it once. Every window runs the script in a web view that
// takes it and drops it (what the page does with it is the page's cost).
//
// Rows, measured in the same iterations:
//   encode_once_us  the yardstick: the ToJs message with the change set,
//                   serialized and base64-encoded into its script literal;
//   broadcast_us    the broadcast to 10 windows: the message encoded once,
//                   then one closure-wrapped script call per window;
//   ratio           broadcast_us / encode_once_us (target: under 2).

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "benchmark/benchmark.h"
#include "bridge.pb.h"
#include "cocoa/Core/js_message_literal.h"
#include "desktop/mac/Desktop/Core/resource_urls.h"
#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "platform/linux/linux_platform.h"
#include "platform/popover.h"
#include "platform/web_context.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"

namespace {

constexpr int kObjects = 10000;
constexpr int kWindows = 10;
// The init options, each ContentView and the broadcast call all take this id, so the broadcast
// addresses the account the windows were started for.
constexpr char kUser[] = "abcAEuser01";

// The steady clock never runs backwards, so the difference of two readings cannot be negative. Its
// epoch is unspecified, so a single reading means nothing by itself.
double NowMicros() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

using bench::Median;

// A page that takes every script and answers at once.
class DroppingWebView : public platform::WebView {
 public:
  explicit DroppingWebView(const platform::WebViewConfiguration& configuration)
      : WebView(configuration) {}

  // Nothing is fetched. The address is kept so that ReportReady can name it as the frame its
  // message came from.
  void LoadUrl(const std::string& url) override { url_ = url; }
  void LoadFileUrl(const std::string& url, const std::string&) override { url_ = url; }
  void LoadData(const std::string&, const std::string&, const std::string&) override {}
  void Reload() override {}
  bool CanGoBack() const override { return false; }
  void GoBack() override {}
  std::string url() const override { return url_; }
  // Runs done before returning, so whatever the caller does in its callback falls inside the timed
  // broadcast.
  void EvaluateScript(const std::string& script,
                      std::function<void(const platform::ScriptResult&)> done) override {
    bytes += script.size();
    done(platform::ScriptResult{true, "success", ""});
  }
  // Scripts taken here are not added to bytes, so they are missing from windows_mb.
  platform::ScriptResult EvaluateScriptAndWait(const std::string&, double) override {
    return {true, "success", ""};
  }
  void ExecuteEditCommand(platform::EditCommand) override {}
  double zoom_factor() const override { return 1; }
  void SetZoomFactor(double) override {}
  bool SetPreference(const std::string&, bool) override { return true; }
  std::optional<bool> GetPreference(const std::string&) const override { return std::nullopt; }
  bool inspector_visible() const override { return false; }
  void ShowInspector() override {}
  void CloseInspector() override {}
  void TerminateWebProcess() override {}
  int web_process_id() const override { return 0; }
  platform::CookieStore* cookie_store() override { return nullptr; }
  // Nothing is painted here, so the callback runs at once; holding it back would leave the caller
  // waiting for good.
  void AfterNextPaint(std::function<void()> done) override { done(); }
  void AttachToWindow(platform::Window*) override {}
  platform::Size size() const override { return {}; }
  platform::Color background_color() const override { return {}; }
  void SetBackgroundColor(const platform::Color&) override {}

  // The page reports its bridge ready.
  void ReportReady() {
    // Has to follow a load: frame_url is the address last loaded and is empty before that. The
    // benchmark reads js_initialized() as soon as this returns.
    platform::ScriptMessage message;
    message.handler_name = "ContentWebViewBridgeJsInitialized";
    message.body = "";
    message.main_frame = true;
    message.frame_url = url_;
    configuration().user_content_controller->Deliver(this, message);
  }

  size_t bytes = 0;

 private:
  std::string url_;
};

// The benchmark casts each window's view to DroppingWebView without a check, which holds only
// while the views are made by NewWebView here.
class DroppingWebContext : public platform::WebContext {
 public:
  std::unique_ptr<platform::WebView> NewWebView(const platform::WebViewConfiguration& configuration,
                                                platform::WebView*) override {
    return std::make_unique<DroppingWebView>(configuration);
  }
  platform::CookieStore* shared_cookie_store() override { return nullptr; }
  std::unique_ptr<platform::PopoverPeer> NewPopoverPeer(platform::Popover*) override {
    return nullptr;
  }
};

syncer::ChangesData TenThousandObjects() {
  syncer::ChangesData changes;
  for (int i = 0; i < kObjects; ++i) {
    syncer::Thread* thread = changes.mutable_data()->add_threads();
    // Counting from 100000 keeps the number at six digits, so each id has eleven characters: i = 0
    // gives abcAA100000 and i = 9999 gives abcAA109999.
    const std::string id = "abcAA" + std::to_string(100000 + i);
    thread->set_id(id);
    thread->set_sequence(1000 + i);
    thread->set_root_id(id);
    thread->set_title("Quarterly planning notes, part " + std::to_string(i));
    thread->set_part_checksum(i);
  }
  return changes;
}

void BM_UpdateFromNetworkTo10Windows(benchmark::State& state) {
  platform::LinuxPlatform::Options options;
  options.resource_path = DRUX_CORE_RESOURCES_DIR;
  platform::LinuxPlatform platform(options);
  DroppingWebContext context;
  ContentViews views(ContentViews::Services{});
  // Declared after the platform, the context and the registry, so the windows are destroyed before
  // them. Each window is given a pointer to views, which must outlive it.
  std::vector<std::unique_ptr<ContentView>> windows;
  syncer::InitOptions init;
  init.set_user_id(kUser);
  for (int i = 0; i < kWindows; ++i) {
    windows.push_back(std::make_unique<ContentView>(&views, i + 1, kUser));
    windows.back()->LoadWithInitOptions(init);
    static_cast<DroppingWebView*>(windows.back()->web_view()->view())->ReportReady();
    if (!windows.back()->js_initialized()) {
      // SkipWithError only marks the run as failed, so the return is needed to keep the loop from
      // timing a broadcast to fewer than 10 started windows.
      state.SkipWithError("a window did not start");
      return;
    }
  }
  const syncer::ChangesData changes = TenThousandObjects();
  // Built by hand around the same change set that the broadcast is given, so the yardstick encodes
  // the same objects.
  proto::bridge::ToJs message;
  message.set_op(proto::bridge::ToJs::UPDATE_FROM_NETWORK);
  *message.mutable_update_from_network()->mutable_changes() = changes;

  std::vector<double> encode_once_us;
  std::vector<double> broadcast_us;
  size_t literal_size = 0;
  for (auto _ : state) {
    double start = NowMicros();
    // A new string each round makes the growth of its buffer part of the encoding time. It is
    // freed at the end of the loop body, after both times are taken.
    std::string literal;
    AppendMessageLiteral(message, &literal);
    benchmark::DoNotOptimize(literal.data());
    encode_once_us.push_back(NowMicros() - start);
    literal_size = literal.size();

    start = NowMicros();
    // The broadcast gets the bare change set, not the message above, so building its own message
    // is part of its time.
    views.windows()->UpdateFromNetwork(changes, kUser);
    broadcast_us.push_back(NowMicros() - start);
  }
  // Adds up what the views counted since they were made, start-up scripts included, and not the
  // traffic of one broadcast.
  size_t received = 0;
  for (const auto& window : windows) {
    received += static_cast<DroppingWebView*>(window->web_view()->view())->bytes;
  }
  const double once = Median(encode_once_us);
  const double broadcast = Median(broadcast_us);
  state.counters["encode_once_us"] = once;
  state.counters["broadcast_us"] = broadcast;
  // Encoding anew for each window would push this towards 10. Encoding once leaves 1 plus the cost
  // of ten script calls: 4,000 us to encode and 6,000 us to broadcast give 1.5.
  state.counters["ratio"] = broadcast / once;
  state.counters["message_kb"] = static_cast<double>(literal_size) / 1024;
  state.counters["windows_mb"] = static_cast<double>(received) / (1024 * 1024);
}
// The count is fixed, so each median rests on 50 samples. The unit applies to the framework's own
// time columns; the counters stay in the units their names give.
BENCHMARK(BM_UpdateFromNetworkTo10Windows)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
