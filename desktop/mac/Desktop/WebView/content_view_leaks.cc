// The check for web views that outlived their windows, run one second after
// a window closes: an alert for the developer's account, a metric otherwise.

#include <cstdio>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "platform/alert.h"
#include "platform/application.h"
#include "platform/desktop.h"
#include "syncer/core/base/log.h"

namespace {

// Lists the web views considered leaked and reports them in one of two ways. Both checks start
// from this helper, which passes in the warmer's cached web view, and both stop when the list is
// empty. The interactive one then builds a warning alert, the silent one records just the number
// of views through the default account's syncer.
std::vector<const ContentWebView*> LeakedWebViews(ContentViews* views) {
  return ContentWebView::LeakedWebViews(views->warmer()->cached_web_view());
}

// The address tells the views apart in a memory tool. The pointer is printed and not followed, and
// the text fits the 64 bytes.
std::string DebugDescription(const ContentWebView* view) {
  char text[64];
  std::snprintf(text, sizeof(text), "<ContentWebView: %p>", static_cast<const void*>(view));
  return text;
}

}  // namespace

void ContentView::CheckForWebViewLeaksInteractive(ContentViews* views) {
  const std::vector<const ContentWebView*> leaked = LeakedWebViews(views);
  if (leaked.empty()) {
    LOG(INFO) << "No leaked web views found.";
    return;
  }
  platform::Application* app = platform::Application::SharedIfAny();
  if (app == nullptr) return;
  platform::Alert alert;
  alert.style = platform::AlertStyle::kWarning;
  alert.message_text = "Possible Leaked WKWebViews";
  alert.AddButton("Bummer");
  std::string text =
      "There are some invisible-yet-reacheable WKWebViews, which may be leaking. Fire up Xcode "
      "and use the Memory Graph inspector to see what's going on.\n\nLeaked web views:";
  for (const ContentWebView* view : leaked) text += "\n - " + DebugDescription(view);
  alert.informative_text = std::move(text);
  // The button pressed does not matter, so the callback is empty; what ShowAlert returns is handed
  // to views to hold.
  views->KeepLeakAlert(app->desktop()->ShowAlert(alert, nullptr, [](int, std::string) {}));
}

void ContentView::CheckForWebViewLeaksSilent(ContentViews* views) {
  const std::vector<const ContentWebView*> leaked = LeakedWebViews(views);
  if (leaked.empty()) return;
  Application* container = Application::instance();
  // Either the application or its default syncer can be missing, and then the count is dropped.
  Syncer* syncer = container != nullptr ? container->DefaultSyncer() : nullptr;
  if (syncer == nullptr) return;
  syncer->RecordMetric(kLeakedWebViewsMetric,
                       {{"leaked_web_view_count", std::to_string(leaked.size())}});
}
