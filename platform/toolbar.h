// A window's toolbar as data: items the back end draws under the menu bar
// and whose clicks it sends as actions (to the item's target, else through
// the responder chain). Items are validated like menu items.
//
// Thread contract: main thread only.

#ifndef PLATFORM_TOOLBAR_H_
#define PLATFORM_TOOLBAR_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/menu.h"

namespace platform {

class Responder;

enum class ToolbarItemKind {
  kFlexibleSpace,
  kLabel,      // a text (the window's title in the title item)
  kButton,     // an image button
  kSegmented,  // a row of image buttons, e.g. back and forward
};

struct ToolbarSegment {
  std::string image_name;  // the platform's image name ("NSGoBackTemplate")
  bool enabled = true;
};

class ToolbarItem : public UserInterfaceItem {
 public:
  ToolbarItem(std::string identifier, ToolbarItemKind kind);

  const std::string& action() const override { return action_; }
  int64_t tag() const override { return tag_; }

  const std::string& identifier() const { return identifier_; }
  ToolbarItemKind kind() const { return kind_; }

  std::string label;
  std::string image_name;
  std::vector<ToolbarSegment> segments;
  // The segment clicked last, read by the action.
  int selected_segment = -1;
  Size min_size;
  Size max_size;
  bool enabled = true;
  // Not owned; null sends the action through the responder chain.
  Responder* target = nullptr;

  void set_action(std::string action) { action_ = std::move(action); }
  void set_tag(int64_t tag) { tag_ = tag; }

 private:
  std::string identifier_;
  ToolbarItemKind kind_;
  std::string action_;
  int64_t tag_ = 0;
};

enum class ToolbarDisplayMode { kDefault = 0, kIconAndLabel = 1, kIconOnly = 2, kLabelOnly = 3 };

class Toolbar {
 public:
  explicit Toolbar(std::string identifier);

  const std::string& identifier() const { return identifier_; }
  ToolbarDisplayMode display_mode = ToolbarDisplayMode::kDefault;
  bool visible = true;

  ToolbarItem* AddItem(std::unique_ptr<ToolbarItem> item);
  const std::vector<std::unique_ptr<ToolbarItem>>& items() const { return items_; }
  ToolbarItem* ItemWithIdentifier(const std::string& identifier) const;

  // Tells the back end to redraw after items were changed in place.
  void NoteChanged();
  void set_change_observer(std::function<void()> observer) {
    change_observer_ = std::move(observer);
  }

 private:
  std::string identifier_;
  std::vector<std::unique_ptr<ToolbarItem>> items_;
  std::function<void()> change_observer_;
};

}  // namespace platform

#endif  // PLATFORM_TOOLBAR_H_
