// A hybrid window shown as a sheet over the main window. Escape in the sheet
// closes nothing: it tells the page (an implicit dismissal) and the page
// decides.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_PAGEWINDOWS_SHEET_HYBRID_WINDOW_H_
#define DESKTOP_MAC_DESKTOP_PAGEWINDOWS_SHEET_HYBRID_WINDOW_H_

#include <cstdint>
#include <memory>

#include "desktop/mac/Desktop/PageWindows/hybrid_window.h"
#include "platform/weak_ptr.h"
#include "platform/window.h"

class HybridWindowManager;

class SheetWindow : public platform::Window {
 public:
  SheetWindow(platform::WeakPtr<HybridWindowManager> manager, int32_t window_id);

  int32_t window_id() const { return window_id_; }
  bool PerformKeyEquivalent(const platform::Event& event) override;

 private:
  const platform::WeakPtr<HybridWindowManager> manager_;
  const int32_t window_id_;
};

class SheetHybridWindow : public HybridWindow {
 public:
  SheetHybridWindow(platform::WeakPtr<HybridWindowManager> manager, int32_t window_id);
  ~SheetHybridWindow() override;

  SheetWindow* window() const { return window_.get(); }

  // HybridWindow.
  void AdoptWebView(std::shared_ptr<HybridWindowWebView> web_view) override;
  void Show() override;
  void Close() override;
  void SetWidth(double width) override;
  void SetHeight(double height) override;
  HybridWindowWebView* web_view() const override { return web_view_.get(); }
  std::optional<ViewPlacement> WebViewPlacement() const override;

 private:
  void SetContentSize(platform::Size size);

  const platform::WeakPtr<HybridWindowManager> manager_;
  std::unique_ptr<SheetWindow> window_;
  std::shared_ptr<HybridWindowWebView> web_view_;
};

#endif  // DESKTOP_MAC_DESKTOP_PAGEWINDOWS_SHEET_HYBRID_WINDOW_H_
