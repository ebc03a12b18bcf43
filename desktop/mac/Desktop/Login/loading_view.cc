/*
 * Computes where a logo and spinner go within a frame and hands the result to a window as an
 * overlay. Frame changes rerun LayoutSubviews, while visibility and spinner changes only alter
 * flags; both then go through UpdateWindow, which sets or clears the overlay. The window is
 * borrowed, and until one is attached the state just accumulates.
 */
#include "desktop/mac/Desktop/Login/loading_view.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <utility>

#include "platform/bundle.h"
#include "platform/platform.h"
#include "syncer/core/base/log.h"

namespace {

std::string BundleLogoPath() {
  const std::optional<std::string> path =
      platform::Platform::Current()->bundle().PathForResource("Logo", "png");
  if (!path) {
    LOG(WARN) << "The image Logo is missing from the bundle";
    return "";
  }
  return *path;
}

// Each byte is widened to unsigned 32 bits before shifting, so a top byte of 0x80 or more does not
// overflow int. Bytes 0, 0, 1, 0 give 256.
uint32_t BigEndian32(const unsigned char* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
         (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

}  // namespace

// The size is read from logo_path_, which works because the header declares logo_path_ before
// logo_size_ and members are initialized in that order. Without a logo the size is the default
// one.
LoadingView::LoadingView(const platform::Rect& frame)
    : frame_(frame),
      logo_path_(BundleLogoPath()),
      logo_size_(logo_path_.empty() ? platform::Size() : PngSize(logo_path_)) {
  LayoutSubviews();
}

LoadingView::LoadingView(const platform::Rect& frame, platform::Size logo_size,
                         std::string logo_path)
    : frame_(frame), logo_path_(std::move(logo_path)), logo_size_(logo_size) {
  LayoutSubviews();
}

// Detaching clears the overlay, so the window does not go on showing a view that no longer exists.
LoadingView::~LoadingView() { AttachToWindow(nullptr); }

void LoadingView::AttachToWindow(platform::Window* window) {
  // The former window is cleared before the pointer changes; afterwards nothing here could reach
  // it. Attaching the same window again skips this and only refreshes.
  if (window_ != nullptr && window_ != window) window_->SetOverlay(std::nullopt);
  window_ = window;
  UpdateWindow();
}

platform::WindowOverlay LoadingView::Overlay() const {
  platform::WindowOverlay overlay;
  overlay.background = BackgroundColor();
  overlay.image_path = logo_path_;
  overlay.image_frame = logo_frame_;
  // While the spinner is stopped its frame stays unset, which is how the window learns not to draw
  // it.
  if (spinner_animating_) overlay.spinner_frame = spinner_frame_;
  overlay.layout_size = frame_.size;
  return overlay;
}

void LoadingView::UpdateWindow() {
  if (window_ == nullptr) return;
  if (hidden_) {
    window_->SetOverlay(std::nullopt);
  } else {
    window_->SetOverlay(Overlay());
  }
}

platform::Size LoadingView::PngSize(const std::string& path) {
  // Signature (8), chunk length (4), "IHDR" (4), width (4), height (4).
  static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  unsigned char header[24];
  std::ifstream file(path, std::ios::binary);
  // A file shorter than the 24 bytes fails here, so the checks below never see a partly filled
  // header.
  if (!file.read(reinterpret_cast<char*>(header), sizeof(header))) {
    LOG(WARN) << "Could not read the image header of " << path;
    return {};
  }
  if (!std::equal(std::begin(kSignature), std::end(kSignature), header) ||
      std::string(reinterpret_cast<char*>(header + 12), 4) != "IHDR") {
    LOG(WARN) << "Not a PNG image: " << path;
    return {};
  }
  // Width starts at byte 16 (8 + 4 + 4) and height at byte 20.
  return {static_cast<double>(BigEndian32(header + 16)),
          static_cast<double>(BigEndian32(header + 20))};
}

platform::Color LoadingView::BackgroundColor() {
  return {243.0 / 255, 243.0 / 255, 247.0 / 255, 1};
}

void LoadingView::SetFrame(const platform::Rect& frame) {
  frame_ = frame;
  LayoutSubviews();
  UpdateWindow();
}

void LoadingView::SetHidden(bool hidden) {
  spinner_animating_ = !hidden;
  hidden_ = hidden;
  UpdateWindow();
}

void LoadingView::StopSpinner() {
  spinner_animating_ = false;
  UpdateWindow();
}

// Positions are relative to the view, so only the frame's size matters. With y growing upward,
// adding kLogoRaise lifts the logo above the middle and subtracting places the spinner under it.
// An 800 by 600 frame with a 100 by 100 logo gives logo_x 350, logo_y 250 + 166 = 416, and a
// spinner whose top edge is at 396.
void LoadingView::LayoutSubviews() {
  const double width = frame_.width();
  const double height = frame_.height();
  const double logo_x = std::round((width - logo_size_.width) / 2);
  const double logo_y = std::round((height - logo_size_.height) / 2) + kLogoRaise;
  logo_frame_ = {{logo_x, logo_y}, logo_size_};
  const double spinner_x = std::round((width - kSpinnerSize) / 2);
  const double spinner_y = logo_y - kSpinnerSize - kSpinnerGap;
  spinner_frame_ = {{spinner_x, spinner_y}, {kSpinnerSize, kSpinnerSize}};
}
