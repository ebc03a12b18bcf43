// The key window's controller passes the shared preview panel's control to
// the manager of its content view that shows previews.

#include "desktop/mac/Desktop/Browser/browser_controller.h"

#include "platform/application.h"

namespace {

platform::PreviewPanelController* PanelControllerOf(const ContentView* view) {
  // A null result stands both for a window without a content view and for a view whose managers
  // offer no controller, so the callers test one pointer. Managers are tried in the view's order
  // and the first that returns a controller wins.
  if (view == nullptr) return nullptr;
  for (const auto& manager : view->managers()) {
    if (platform::PreviewPanelController* controller = manager->preview_panel_controller()) {
      return controller;
    }
  }
  return nullptr;
}

}  // namespace

bool BrowserController::AcceptsPreviewPanelControl(platform::PreviewPanel* panel) {
  // The manager is looked up afresh in each of the three calls, and no pointer to it is kept
  // between them.
  platform::PreviewPanelController* controller = PanelControllerOf(content_view());
  return controller != nullptr && controller->AcceptsPreviewPanelControl(panel);
}

void BrowserController::BeginPreviewPanelControl(platform::PreviewPanel* panel) {
  if (auto* controller = PanelControllerOf(content_view())) {
    controller->BeginPreviewPanelControl(panel);
  }
}

void BrowserController::EndPreviewPanelControl(platform::PreviewPanel* panel) {
  if (auto* controller = PanelControllerOf(content_view())) {
    controller->EndPreviewPanelControl(panel);
  }
}

void BrowserController::ReleasePreviewPanel() {
  platform::Application* application = platform::Application::SharedIfAny();
  platform::PreviewPanel* panel = application != nullptr ? application->preview_panel() : nullptr;
  // The panel is ordered out while it names this object as its controller, so a panel that another
  // window controls stays on screen.
  if (panel != nullptr && panel->controller() == this) panel->OrderOut();
}
