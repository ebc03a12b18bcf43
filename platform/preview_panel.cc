/*
 * Shows one item of a data source, controlled by the first responder in the chain that accepts the
 * panel. Hiding the panel gives up the controller, so the next showing searches again, while the
 * peer is made once and kept.
 */
#include "platform/preview_panel.h"

#include "platform/application.h"
#include "platform/desktop.h"

namespace platform {

PreviewPanel::PreviewPanel() = default;

PreviewPanel::~PreviewPanel() = default;

PreviewPanel* PreviewPanel::Shared() { return Application::Shared()->preview_panel(); }

void PreviewPanel::MakeKeyAndOrderFront() {
  // The controller comes first, so a data source it sets when taking control is already there for
  // ReloadData.
  if (controller_ == nullptr) FindController();
  if (!peer_) peer_ = Desktop::Current()->NewPreviewPanelPeer(this);
  visible_ = true;
  ReloadData();
}

void PreviewPanel::OrderOut() {
  if (!visible_) return;
  visible_ = false;
  if (peer_) peer_->Hide();
  if (PreviewPanelController* controller = controller_) {
    // Cleared before the call, so the controller is already detached if it calls back into the
    // panel.
    controller_ = nullptr;
    controller->EndPreviewPanelControl(this);
  }
}

void PreviewPanel::ReloadData() {
  const int count =
      data_source_ != nullptr ? data_source_->NumberOfPreviewItems(this) : 0;
  // Keeps the index in range when the list shrinks: index 4 with 3 items becomes 2, and with none
  // it becomes 0.
  if (current_index_ >= count) current_index_ = count > 0 ? count - 1 : 0;
  if (visible_ && peer_) peer_->Show();
}

void PreviewPanel::set_current_item_index(int index) {
  current_index_ = index < 0 ? 0 : index;
  ReloadData();
}

PreviewItem* PreviewPanel::current_item() {
  if (data_source_ == nullptr) return nullptr;
  if (current_index_ >= data_source_->NumberOfPreviewItems(this)) return nullptr;
  return data_source_->PreviewItemAt(this, current_index_);
}

void PreviewPanel::FindController() {
  for (Responder* responder : Application::Shared()->ResponderChain()) {
    auto* controller = dynamic_cast<PreviewPanelController*>(responder);
    if (controller != nullptr && controller->AcceptsPreviewPanelControl(this)) {
      controller_ = controller;
      controller->BeginPreviewPanelControl(this);
      return;
    }
  }
}

}  // namespace platform
