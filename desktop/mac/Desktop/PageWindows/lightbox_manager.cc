/*
 * Turns the page's lightbox requests into Lightbox objects and owns the current one. A message is
 * read into a Lightbox::Request, its source rectangle is converted to screen coordinates with the
 * delegate's help, and OpenLightbox swaps the new object in before starting its load. The panel
 * holds plain pointers to the lightbox, so its pointers have to move or be cleared whenever the
 * current one changes.
 */
#include "desktop/mac/Desktop/PageWindows/lightbox_manager.h"

#include <utility>

#include "bridge.pb.h"
#include "desktop/mac/Desktop/PageWindows/lightbox.h"
#include "desktop/mac/Desktop/PageWindows/page_strings.h"

using proto::bridge::FromJs;

LightboxManager::LightboxManager(std::weak_ptr<JsNativeBridge> bridge, std::string user_id,
                                 LightboxManagerDelegate* delegate)
    : bridge_(std::move(bridge)), user_id_(std::move(user_id)), delegate_(delegate) {
  InitJsBridgeHandlers(this);
}

LightboxManager::~LightboxManager() {
  platform::PreviewPanel* panel = SharedPanelIfAny();
  // The panel is put away only while this manager controls it, so a preview that belongs to
  // another controller stays up.
  if (panel != nullptr && panel->controller() == this) panel->OrderOut();
  // Answers its request as aborted.
  current_lightbox_.reset();
}

void LightboxManager::InitJsBridgeHandlers(LightboxManager* manager) {
  std::shared_ptr<JsNativeBridge> bridge = manager->bridge_.lock();
  if (bridge == nullptr) return;
  bridge->HandleOpWithResponder(
      FromJs::OPEN_LIGHTBOX,
      platform::BindWeak(manager->weak_factory_.GetWeakPtr(),
                         [](LightboxManager* self, const FromJs& message,
                            JsNativeBridge::Responder responder) {
                           self->HandleOpenLightbox(message, std::move(responder));
                         }));
}

void LightboxManager::HandleOpenLightbox(const FromJs& message,
                                         JsNativeBridge::Responder responder) {
  const FromJs::OpenLightbox& open = message.open_lightbox();
  Lightbox::Request request;
  request.hash = Utf8OrEmpty(open.file().hash());
  request.thread_id = Utf8OrEmpty(open.thread_id());
  // The optional fields are set only when present, which keeps an absent one distinct from an
  // empty one: Lightbox asks the cache with a default name for an absent name, but not for an
  // empty one.
  if (open.has_secret_path()) request.secret_path = Utf8OrEmpty(open.secret_path());
  if (open.file().has_name()) request.file_name = Utf8OrEmpty(open.file().name());
  request.source_frame = SourceFrameOnScreen(message);
  OpenLightbox(std::make_shared<Lightbox>(std::move(request), std::move(responder),
                                          weak_factory_.GetWeakPtr()));
}

platform::Rect LightboxManager::SourceFrameOnScreen(const FromJs& message) {
  const FromJs::OpenLightbox& open = message.open_lightbox();
  if (!open.has_source_frame() || delegate_ == nullptr) return platform::Rect();
  const FromJs::OpenLightbox::SourceFrame& frame = open.source_frame();
  // The rectangle is relative to the view it was measured in, so a hybrid window's id selects that
  // window's view and its absence selects the main page's.
  const std::optional<ViewPlacement> view =
      frame.has_hybrid_window_id()
          ? delegate_->ViewPlacementForHybridWindowId(frame.hybrid_window_id())
          : delegate_->ParentViewPlacement();
  return ScreenRectForPageRect({frame.x(), frame.y(), frame.width(), frame.height()},
                               delegate_->PageZoomFactorForLightboxManager(), view);
}

void LightboxManager::OpenLightbox(std::shared_ptr<Lightbox> lightbox) {
  // The local keeps the old lightbox alive until the panel points at its successor. Its release
  // then sends the abort, if it is still unanswered, before the new load starts.
  std::shared_ptr<Lightbox> previous = std::move(current_lightbox_);
  current_lightbox_ = std::move(lightbox);
  // The panel must not keep pointing at the one that goes.
  platform::PreviewPanel* panel = platform::PreviewPanel::Shared();
  if (previous != nullptr && panel->data_source() == previous.get()) {
    panel->set_data_source(current_lightbox_.get());
    panel->set_delegate(current_lightbox_.get());
  }
  previous.reset();
  current_lightbox_->Open();
}

bool LightboxManager::AcceptsPreviewPanelControl(platform::PreviewPanel* /*panel*/) {
  return true;
}

void LightboxManager::BeginPreviewPanelControl(platform::PreviewPanel* panel) {
  panel->set_data_source(current_lightbox_.get());
  panel->set_delegate(current_lightbox_.get());
}

void LightboxManager::EndPreviewPanelControl(platform::PreviewPanel* panel) {
  panel->set_data_source(nullptr);
  panel->set_delegate(nullptr);
  // Released last, after the panel has let go of it; a request still waiting is answered as
  // aborted at this point.
  current_lightbox_.reset();
}
