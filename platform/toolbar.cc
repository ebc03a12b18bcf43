/*
 * Owns a toolbar's items in the order they were added, and calls its one observer after each
 * addition or reported change.
 */
#include "platform/toolbar.h"

#include <utility>

namespace platform {

ToolbarItem::ToolbarItem(std::string identifier, ToolbarItemKind kind)
    : identifier_(std::move(identifier)), kind_(kind) {}

Toolbar::Toolbar(std::string identifier) : identifier_(std::move(identifier)) {}

ToolbarItem* Toolbar::AddItem(std::unique_ptr<ToolbarItem> item) {
  items_.push_back(std::move(item));
  NoteChanged();
  // Stays valid as items_ grows, since only the owning pointers move.
  return items_.back().get();
}

ToolbarItem* Toolbar::ItemWithIdentifier(const std::string& identifier) const {
  for (const auto& item : items_) {
    if (item->identifier() == identifier) return item.get();
  }
  return nullptr;
}

void Toolbar::NoteChanged() {
  if (change_observer_) change_observer_();
}

}  // namespace platform
