// A web view for tests: nothing is shown and no page runs. It records what
// the shell asks of it (loads, scripts, edit commands, zoom, preferences,
// the window it sits in) and lets the test play the page and the engine:
// page messages from any frame and origin, navigations and responses, new
// windows, file inputs, context menus, the end of the web process,
// certificate challenges, downloads, and requests to custom schemes and
// claimed http(s) URLs, served as the real back end serves them. Frames
// are what the test says they are; by default "unknown".
//
// Its size is its window's content size while the window is visible, and
// it paints only then.
// Scripts answer with the result the test set (by default "success"), on
// the next turn of the main loop. EvaluateScriptAndWait turns the fake main
// loop until its answer is back, as the real wait does, so the work due
// runs inside it.
//
// Needs a FakePlatform and a FakeWebContext.
//
// Thread contract: single-threaded; everything runs on the test's thread.

#ifndef PLATFORM_FAKE_FAKE_WEB_VIEW_H_
#define PLATFORM_FAKE_FAKE_WEB_VIEW_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/web_view.h"

namespace platform {

class FakeCookieStore;
class FakeWebContext;

// Records what the handler answered.
class FakeSchemeTask : public SchemeTask {
 public:
  using SchemeTask::SchemeTask;

  const std::optional<WebResponse>& response() const { return response_; }
  const std::string& data() const { return data_; }
  bool finished() const { return finished_; }
  const std::optional<WebError>& error() const { return error_; }

 protected:
  void OnResponse(const WebResponse& response) override { response_ = response; }
  void OnData(std::string_view data) override { data_.append(data); }
  void OnFinish() override { finished_ = true; }
  void OnFail(const WebError& error) override { error_ = error; }

 private:
  std::optional<WebResponse> response_;
  std::string data_;
  bool finished_ = false;
  std::optional<WebError> error_;
};

class FakeWebView : public WebView {
 public:
  struct Load {
    enum class Kind { kUrl, kFileUrl, kData };
    Kind kind = Kind::kUrl;
    std::string url;  // the base URL for data
    std::string read_access_url;
    std::string data;
    std::string mime_type;
  };
  struct EvaluatedScript {
    std::string script;
    bool waited = false;
  };

  FakeWebView(FakeWebContext* context, const WebViewConfiguration& configuration,
              FakeWebView* related);
  ~FakeWebView() override;

  // WebView.
  void LoadUrl(const std::string& url) override;
  void LoadFileUrl(const std::string& file_url, const std::string& read_access_url) override;
  void LoadData(const std::string& data, const std::string& mime_type,
                const std::string& base_url) override;
  void Reload() override { ++reloads_; }
  bool CanGoBack() const override { return history_.size() > 1; }
  void GoBack() override;
  std::string url() const override { return url_; }
  void EvaluateScript(const std::string& script,
                      std::function<void(const ScriptResult&)> done) override;
  ScriptResult EvaluateScriptAndWait(const std::string& script,
                                     double timeout_seconds) override;
  void ExecuteEditCommand(EditCommand command) override {
    edit_commands_.push_back(command);
  }
  double zoom_factor() const override { return zoom_factor_; }
  void SetZoomFactor(double factor) override { zoom_factor_ = factor; }
  bool SetPreference(const std::string& key, bool value) override;
  std::optional<bool> GetPreference(const std::string& key) const override;
  bool inspector_visible() const override { return inspector_visible_; }
  void ShowInspector() override { inspector_visible_ = true; }
  void CloseInspector() override { inspector_visible_ = false; }
  void TerminateWebProcess() override;
  int web_process_id() const override { return web_process_id_; }
  void set_web_process_id(int pid) { web_process_id_ = pid; }
  CookieStore* cookie_store() override;
  void AfterNextPaint(std::function<void()> done) override;
  void AttachToWindow(Window* window) override { window_ = window; }
  Size size() const override;
  Color background_color() const override { return background_color_; }
  void SetBackgroundColor(const Color& color) override { background_color_ = color; }

  // What the shell did.
  const std::vector<Load>& loads() const { return loads_; }
  const std::vector<EvaluatedScript>& scripts() const { return scripts_; }
  const std::vector<EditCommand>& edit_commands() const { return edit_commands_; }
  int reloads() const { return reloads_; }
  Window* window() const { return window_; }
  FakeWebView* related() const { return related_; }
  FakeWebContext* context() const { return context_; }

  // What scripts answer from now on.
  void set_script_result(ScriptResult result) { script_result_ = std::move(result); }

  // The page and the engine.
  void PostScriptMessage(const ScriptMessage& message);
  // The delegate's decision, or none while it has not decided.
  std::optional<NavigationPolicy> SimulateNavigationAction(const NavigationAction& action);
  std::optional<NavigationPolicy> SimulateNavigationResponse(
      const NavigationResponse& response);
  // Commits `url` as the view's page.
  void SimulateCommit(const std::string& url);
  void SimulateFinish();
  void SimulateFail(const WebError& error);
  WebView* SimulateNewWindow(const NavigationAction& action);
  // The panel's answer, or none while it is up.
  std::optional<std::optional<std::vector<std::string>>> SimulateOpenPanel(
      const OpenPanelParameters& parameters);
  std::vector<ContextMenuItem> SimulateContextMenu(std::vector<ContextMenuItem> items);
  void SimulateWebProcessTermination(WebProcessTerminationReason reason);
  std::optional<std::optional<Identity>> SimulateClientCertificateChallenge(
      const ClientCertificateChallenge& challenge);
  void SimulateClose();
  // The page paints: what waits for a paint runs, when the view's window is
  // on screen. AfterNextPaint paints by itself on the next turn of the main
  // loop, unless told to wait for this; a window off screen then keeps it
  // waiting for this.
  void SimulatePaint();
  void set_paints_by_itself(bool paints) { paints_by_itself_ = paints; }
  size_t waiting_for_paint() const { return waiting_for_paint_.size(); }
  // The page starts a download: nothing is saved; the view's download rule
  // hears of it on a later turn of the main loop, as from the real engine.
  void SimulateDownload(const std::string& url);

  // A request that `frame` of the page makes: served by the handler of its
  // scheme, or, for http(s), by the claim that takes it (through
  // "drux-intercept", as the real back end does). Null when it would go to
  // the network, or when no handler serves its scheme. A missing
  // main-document URL is the page's.
  std::shared_ptr<FakeSchemeTask> SimulateRequest(WebRequest request,
                                                  FrameFacts frame = FrameFacts::Unknown());
  // The page stops a request it made.
  void StopRequest(const std::shared_ptr<FakeSchemeTask>& task);

 private:
  FakeWebContext* const context_;
  FakeWebView* const related_;
  std::unique_ptr<FakeCookieStore> own_cookies_;
  std::vector<Load> loads_;
  std::vector<EvaluatedScript> scripts_;
  std::vector<EditCommand> edit_commands_;
  std::vector<std::string> history_;
  std::string url_;
  std::map<std::string, bool> preferences_;
  ScriptResult script_result_{true, "success", ""};
  double zoom_factor_ = 1.0;
  Color background_color_ = kWhiteColor;
  bool inspector_visible_ = false;
  int reloads_ = 0;
  Window* window_ = nullptr;
  SchemeTaskList requests_;
  int web_process_id_ = 0;
  std::vector<std::function<void()>> waiting_for_paint_;
  bool paints_by_itself_ = true;
};

}  // namespace platform

#endif  // PLATFORM_FAKE_FAKE_WEB_VIEW_H_
