/*
 * Presents a page's window as a sheet: the outer object owns the platform window, shares the web
 * view drawn in it, and turns requests to show, close or resize into calls on that window and its
 * parent. Both classes hold the manager weakly, so they look it up again at each use and cope with
 * its absence. Whether the sheet is up is kept in no flag here: Show and Close read it from the
 * window's sheet_parent.
 */
#include "desktop/mac/Desktop/PageWindows/sheet_hybrid_window.h"

#include <utility>

#include "desktop/mac/Desktop/PageWindows/escape_key.h"
#include "desktop/mac/Desktop/PageWindows/hybrid_window_manager.h"
#include "desktop/mac/Desktop/PageWindows/hybrid_window_web_view.h"
#include "desktop/mac/Desktop/PageWindows/sheet_placement.h"
#include "syncer/core/base/log.h"

SheetWindow::SheetWindow(platform::WeakPtr<HybridWindowManager> manager, int32_t window_id)
    : platform::Window(platform::Rect(), platform::kTitledWindowMask),
      manager_(std::move(manager)),
      window_id_(window_id) {
  set_can_become_main(false);
}

bool SheetWindow::PerformKeyEquivalent(const platform::Event& event) {
  // Escape is reported as handled even when the manager is gone, so it never falls through to the
  // platform's own key handling.
  if (!IsEscapeKey(event)) return platform::Window::PerformKeyEquivalent(event);
  if (HybridWindowManager* manager = manager_.get()) {
    manager->ImplicitDismissOfWindowId(window_id_, false);
  }
  return true;
}

SheetHybridWindow::SheetHybridWindow(platform::WeakPtr<HybridWindowManager> manager,
                                     int32_t window_id)
    : manager_(manager), window_(std::make_unique<SheetWindow>(manager, window_id)) {}

SheetHybridWindow::~SheetHybridWindow() {
  Close();
  // The web view is shared and may outlive this object, so it has to leave the window before
  // window_ is destroyed.
  if (web_view_ != nullptr) web_view_->view()->AttachToWindow(nullptr);
}

void SheetHybridWindow::AdoptWebView(std::shared_ptr<HybridWindowWebView> web_view) {
  if (web_view_ != nullptr) web_view_->view()->AttachToWindow(nullptr);
  web_view_ = std::move(web_view);
  web_view_->view()->AttachToWindow(window_.get());
}

void SheetHybridWindow::Show() {
  HybridWindowManager* manager = manager_.get();
  platform::Window* parent = manager != nullptr ? manager->ParentWindow() : nullptr;
  // Showing a sheet that is already up does nothing, so a repeated show neither moves it nor logs
  // the refusal below.
  if (window_->sheet_parent() != nullptr) return;
  if (!CanBeginSheetOn(parent)) {
    LOG(WARN) << "Hybrid sheet " << window_->window_id()
              << " not shown: no window, or the window shows a sheet already";
    return;
  }
  SheetWindow* sheet = window_.get();
  PlaceSheetOver(sheet, *parent);
  parent->BeginSheet(sheet, [sheet](int /*response*/) { sheet->OrderOut(); });
}

void SheetHybridWindow::Close() {
  if (platform::Window* parent = window_->sheet_parent()) parent->EndSheet(window_.get(), 0);
}

void SheetHybridWindow::SetContentSize(platform::Size size) {
  platform::Rect content = window_->content_rect();
  content.size = size;
  window_->SetFrame(window_->FrameRectForContentRect(content), true);
}

void SheetHybridWindow::SetWidth(double width) {
  SetContentSize({width, window_->frame().height()});
}

void SheetHybridWindow::SetHeight(double height) {
  SetContentSize({window_->frame().width(), height});
}

std::optional<ViewPlacement> SheetHybridWindow::WebViewPlacement() const {
  if (web_view_ == nullptr) return std::nullopt;
  ViewPlacement placement;
  placement.height = window_->content_rect().height();
  // A hidden sheet reports its height but no screen origin, and ScreenRectForPageRect then gives
  // the zero rectangle.
  if (window_->is_visible()) placement.screen_origin = window_->content_rect().origin;
  return placement;
}
