// The shared preview panel: shows files (one at a time, with arrows between
// them) that a data source lists, zooming out of a rectangle on screen.
//
// Control: when the panel comes up it walks the key window's responder
// chain, then the application's, for the first PreviewPanelController that
// accepts it; that controller begins control (it usually sets the data
// source) and ends it when the panel goes or another takes over.
//
// Thread contract: main thread only. The data source and delegate are not
// owned and must be cleared before they go.

#ifndef PLATFORM_PREVIEW_PANEL_H_
#define PLATFORM_PREVIEW_PANEL_H_

#include <memory>
#include <optional>
#include <string>

#include "platform/geometry.h"

namespace platform {

class PreviewPanel;

class PreviewItem {
 public:
  virtual ~PreviewItem() = default;
  // The local file; none while it is not there yet.
  virtual std::optional<std::string> PreviewItemPath() const = 0;
  virtual std::string PreviewItemTitle() const = 0;
};

class PreviewPanelDataSource {
 public:
  virtual ~PreviewPanelDataSource() = default;
  virtual int NumberOfPreviewItems(PreviewPanel* panel) = 0;
  virtual PreviewItem* PreviewItemAt(PreviewPanel* panel, int index) = 0;
};

class PreviewPanelDelegate {
 public:
  virtual ~PreviewPanelDelegate() = default;
  // Where the item sits on screen; an empty rectangle for nowhere.
  virtual Rect SourceFrameOnScreen(PreviewPanel* /*panel*/, PreviewItem* /*item*/) {
    return Rect();
  }
};

// Mixed into responders that can drive the panel.
class PreviewPanelController {
 public:
  virtual ~PreviewPanelController() = default;
  virtual bool AcceptsPreviewPanelControl(PreviewPanel* panel) = 0;
  virtual void BeginPreviewPanelControl(PreviewPanel* panel) = 0;
  virtual void EndPreviewPanelControl(PreviewPanel* panel) = 0;
};

class PreviewPanelPeer {
 public:
  virtual ~PreviewPanelPeer() = default;
  // Shows (or redraws) the current item from the data source.
  virtual void Show() = 0;
  virtual void Hide() = 0;
};

class PreviewPanel {
 public:
  PreviewPanel();
  ~PreviewPanel();

  // The application's one panel.
  static PreviewPanel* Shared();

  PreviewPanelDataSource* data_source() const { return data_source_; }
  void set_data_source(PreviewPanelDataSource* source) { data_source_ = source; }
  PreviewPanelDelegate* delegate() const { return delegate_; }
  void set_delegate(PreviewPanelDelegate* delegate) { delegate_ = delegate; }

  bool is_visible() const { return visible_; }
  void MakeKeyAndOrderFront();
  void OrderOut();
  void ReloadData();

  int current_item_index() const { return current_index_; }
  void set_current_item_index(int index);
  // The current item, or null.
  PreviewItem* current_item();

  PreviewPanelController* controller() const { return controller_; }

  // From the back end: the user closed the panel.
  void PeerDidClose() { OrderOut(); }

 private:
  void FindController();

  PreviewPanelDataSource* data_source_ = nullptr;
  PreviewPanelDelegate* delegate_ = nullptr;
  PreviewPanelController* controller_ = nullptr;
  bool visible_ = false;
  int current_index_ = 0;
  std::unique_ptr<PreviewPanelPeer> peer_;
};

}  // namespace platform

#endif  // PLATFORM_PREVIEW_PANEL_H_
