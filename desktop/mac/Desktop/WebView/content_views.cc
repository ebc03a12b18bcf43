/*
 * Keeps a raw-pointer list of the registered content views beside an owning list of those still
 * closing, and carries changes made in one window to the others. Add and Remove change the list
 * and the WindowRegistry together, so the two agree. A closing view comes in through Release and
 * is destroyed by CloseEnded, or by the destructor if its close has not ended by then.
 */
#include "desktop/mac/Desktop/WebView/content_views.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/to_js_script.h"
#include "platform/modal.h"
#include "syncer.pb.h"

ContentViews::ContentViews(const Services& services)
    : services_(services),
      warmer_(ContentWebView::Services{services.protocols, services.delegate}) {}

ContentViews::~ContentViews() {
  // They leave the registry as they go, so before its members do.
  std::vector<std::unique_ptr<ContentView>> closing = std::move(closing_);
  // closing_ is already empty here, so a CloseEnded call made while these views are destroyed
  // finds nothing and returns.
  closing.clear();
}

void ContentViews::Release(std::unique_ptr<ContentView> view) {
  // A view that is not closing stays in the parameter and is destroyed with it.
  if (view != nullptr && view->closing()) closing_.push_back(std::move(view));
}

void ContentViews::CloseEnded(ContentView* view) {
  const auto found = std::ranges::find_if(
      closing_, [view](const std::unique_ptr<ContentView>& kept) { return kept.get() == view; });
  if (found == closing_.end()) return;
  // Ownership leaves the list first, so the view is destroyed on return, after its empty slot is
  // erased.
  std::unique_ptr<ContentView> ended = std::move(*found);
  closing_.erase(found);
}

void ContentViews::KeepLeakAlert(std::unique_ptr<platform::Presentation> alert) {
  leak_alert_ = std::move(alert);
}

void ContentViews::Add(ContentView* view) {
  views_.push_back(view);
  windows_.Add(view);
}

void ContentViews::Remove(ContentView* view) {
  std::erase(views_, view);
  windows_.Remove(view);
}

void ContentViews::UpdateFromHandler(const syncer::ChangesData& changes,
                                     const ContentView* invoked_in, const std::string& user_id) {
  std::optional<std::string> script;
  // A receiving page may open or close windows: go by the views of now.
  const std::vector<ContentView*> views = views_;
  for (ContentView* view : views) {
    if (view == invoked_in || view->user_id() != user_id) continue;
    if (std::ranges::find(views_, view) == views_.end()) continue;
    // Encoded when the first receiver turns up, then reused for the rest.
    if (!script) {
      script = ChangesScript(changes, /*from_network=*/false,
                             std::string(ContentView::kClosureCall) + ContentView::kClosureOpen,
                             ContentView::kClosureClose);
    }
    if (!script) return;
    view->RunWrapped(*script, false);
  }
}

void ContentViews::UpdateLinkedAccountData(const std::string& user_id) {
  if (views_.empty()) return;
  const Application* container = Application::instance();
  // Without an Application the shortcut is not taken and the windows are told.
  if (container != nullptr && container->multi_account().accounts()->size() <= 1 &&
      container->default_user_id() == user_id) {
    return;
  }
  windows_.UpdateLinkedAccountData(user_id);
}
