// A web view on a WebKitWebView. Page messages come from the web-process
// extension, which exposes window.webkit.messageHandlers to the main frame
// only and sends each message with the frame's URL (WebKitGTK's own script
// message handlers do not tell the sending frame).
//
// Where WebKitGTK tells less than the interface asks, the view says so
// rather than guess: the source and target frames of navigation actions are
// unknown (but for a new window's target, which is none), navigation
// actions carry no main-document URL, scheme tasks do not know their frame,
// file inputs give their accepted MIME types only (not the extensions),
// context-menu items carry no titles, read access of file URLs is not
// narrowed, and the web process id is 0.
//
// Thread contract: main thread only.

#ifndef PLATFORM_GTK_WEBKIT_GTK_WEB_VIEW_H_
#define PLATFORM_GTK_WEBKIT_GTK_WEB_VIEW_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/web_view.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace platform {

class GtkCookieStore;
class GtkWebContext;

class GtkWebView : public WebView {
 public:
  GtkWebView(GtkWebContext* context, const WebViewConfiguration& configuration,
             GtkWebView* related);
  ~GtkWebView() override;

  // The view of a WebKitWebView made here; null for others.
  static GtkWebView* From(WebKitWebView* view);

  WebKitWebView* webkit_view() const { return view_; }
  GtkWebView* related() const { return related_; }

  // A task the view's page started; stopped if still waiting when the view
  // goes.
  void AddTask(const std::shared_ptr<SchemeTask>& task,
               const std::shared_ptr<SchemeHandler>& handler) {
    tasks_.Add(task, handler);
  }

  // WebView.
  void LoadUrl(const std::string& url) override;
  void LoadFileUrl(const std::string& file_url, const std::string& read_access_url) override;
  void LoadData(const std::string& data, const std::string& mime_type,
                const std::string& base_url) override;
  void Reload() override;
  bool CanGoBack() const override;
  void GoBack() override;
  std::string url() const override;
  void EvaluateScript(const std::string& script,
                      std::function<void(const ScriptResult&)> done) override;
  ScriptResult EvaluateScriptAndWait(const std::string& script,
                                     double timeout_seconds) override;
  void ExecuteEditCommand(EditCommand command) override;
  double zoom_factor() const override;
  void SetZoomFactor(double factor) override;
  bool SetPreference(const std::string& key, bool value) override;
  std::optional<bool> GetPreference(const std::string& key) const override;
  bool inspector_visible() const override;
  void ShowInspector() override;
  void CloseInspector() override;
  void TerminateWebProcess() override;
  int web_process_id() const override { return 0; }
  CookieStore* cookie_store() override;
  void AfterNextPaint(std::function<void()> done) override;
  void AttachToWindow(Window* window) override;
  Size size() const override;
  Color background_color() const override;
  void SetBackgroundColor(const Color& color) override;

 private:
  struct Signals;

  void ConnectSignals();
  void ApplyPreferences();
  void WebProcessAnswered();

  GtkWebContext* const context_;
  GtkWebView* const related_;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<GtkCookieStore> own_cookies_;
  SchemeTaskList tasks_;
  // The last load failed; its end reports no finish.
  bool load_failed_ = false;
  // Until the view's web process first tells of a load, GTK does not draw
  // the view: WebKit's drawing would block the main loop waiting for that
  // process, up to half a second each frame, with nothing yet to show. A
  // spinner turning over the view redraws it every frame.
  bool awaiting_web_process_ = true;
};

}  // namespace platform

#endif  // PLATFORM_GTK_WEBKIT_GTK_WEB_VIEW_H_
