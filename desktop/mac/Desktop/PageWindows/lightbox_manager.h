// The previews of one main window: it answers the page's OPEN_LIGHTBOX
// with a Lightbox, keeps the one the panel shows or is about to show, and
// drives the shared preview panel while the window's controller passes it
// the panel's control.
//
// A newer request replaces the current lightbox, which answers the older
// request as aborted when it goes.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_PAGEWINDOWS_LIGHTBOX_MANAGER_H_
#define DESKTOP_MAC_DESKTOP_PAGEWINDOWS_LIGHTBOX_MANAGER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cocoa/Core/js_native_bridge.h"
#include "desktop/mac/Desktop/PageWindows/view_placement.h"
#include "desktop/mac/Desktop/WebView/content_view_manager.h"
#include "platform/preview_panel.h"
#include "platform/weak_ptr.h"

class Lightbox;

// The content view's side.
class LightboxManagerDelegate {
 public:
  virtual ~LightboxManagerDelegate() = default;
  virtual float PageZoomFactorForLightboxManager() = 0;
  // The main page's view; none when it is gone.
  virtual std::optional<ViewPlacement> ParentViewPlacement() = 0;
  // The view of hybrid window `window_id`; none when there is no such window.
  virtual std::optional<ViewPlacement> ViewPlacementForHybridWindowId(int32_t window_id) = 0;
};

class LightboxManager : public ContentViewManager, public platform::PreviewPanelController {
 public:
  // OPEN_LIGHTBOX is registered on `bridge` (held weakly); `user_id` picks
  // the file cache.
  LightboxManager(std::weak_ptr<JsNativeBridge> bridge, std::string user_id,
                  LightboxManagerDelegate* delegate);
  ~LightboxManager() override;

  LightboxManager(const LightboxManager&) = delete;
  LightboxManager& operator=(const LightboxManager&) = delete;

  static void InitJsBridgeHandlers(LightboxManager* manager);

  const std::string& user_id() const { return user_id_; }
  Lightbox* current_lightbox() const { return current_lightbox_.get(); }

  // Makes `lightbox` current (the previous one goes) and opens it.
  void OpenLightbox(std::shared_ptr<Lightbox> lightbox);

  // ContentViewManager.
  platform::PreviewPanelController* preview_panel_controller() override { return this; }

  // platform::PreviewPanelController.
  bool AcceptsPreviewPanelControl(platform::PreviewPanel* panel) override;
  void BeginPreviewPanelControl(platform::PreviewPanel* panel) override;
  void EndPreviewPanelControl(platform::PreviewPanel* panel) override;

 private:
  void HandleOpenLightbox(const proto::bridge::FromJs& message,
                          JsNativeBridge::Responder responder);
  platform::Rect SourceFrameOnScreen(const proto::bridge::FromJs& message);

  const std::weak_ptr<JsNativeBridge> bridge_;
  const std::string user_id_;
  LightboxManagerDelegate* const delegate_;
  std::shared_ptr<Lightbox> current_lightbox_;
  platform::WeakPtrFactory<LightboxManager> weak_factory_{this};
};

#endif  // DESKTOP_MAC_DESKTOP_PAGEWINDOWS_LIGHTBOX_MANAGER_H_
