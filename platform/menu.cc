/*
 * Keeps a tree of menus and items linked, reports its changes and finds the item that a key press
 * belongs to. Ownership runs downwards through unique pointers, while raw back pointers lead from
 * an item to its menu and from a submenu to its item. These are set and cleared as ownership
 * passes in or out, and a change climbs them to reach the root's observer. The observer is called
 * after the change is made, so it sees the new state.
 */
#include "platform/menu.h"

#include <utility>

#include "syncer/core/base/log.h"

namespace platform {
namespace {

// Flags outside these four are masked out of both the event and the item, so they cannot prevent a
// match.
constexpr ModifierFlags kKeyEquivalentModifiers =
    kCommandModifier | kOptionModifier | kControlModifier | kShiftModifier;

// Looks at a single byte, so a letter that takes several bytes in UTF-8 is not one here and is
// compared exactly, like punctuation.
bool IsAsciiLetter(std::string_view text) {
  return text.size() == 1 &&
         ((text[0] >= 'a' && text[0] <= 'z') ||
          (text[0] >= 'A' && text[0] <= 'Z'));
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

}  // namespace

MenuItem::MenuItem(std::string title, std::string action,
                   std::string key_equivalent)
    : title_(std::move(title)),
      action_(std::move(action)),
      key_equivalent_(std::move(key_equivalent)) {}

std::unique_ptr<MenuItem> MenuItem::Separator() {
  // Uses new directly because std::make_unique cannot reach the private default constructor.
  std::unique_ptr<MenuItem> item(new MenuItem());
  item->separator_ = true;
  item->modifier_mask_ = 0;
  return item;
}

void MenuItem::set_title(std::string title) {
  title_ = std::move(title);
  NoteChanged();
}

void MenuItem::set_action(std::string action) {
  action_ = std::move(action);
  NoteChanged();
}

void MenuItem::set_key_equivalent(std::string key) {
  key_equivalent_ = std::move(key);
  NoteChanged();
}

void MenuItem::set_modifier_mask(ModifierFlags mask) {
  modifier_mask_ = mask;
  NoteChanged();
}

void MenuItem::set_tag(int64_t tag) { tag_ = tag; }

void MenuItem::set_alternate(bool alternate) {
  alternate_ = alternate;
  NoteChanged();
}

void MenuItem::set_hidden(bool hidden) {
  // Setting the same value again returns early and so causes no redraw.
  if (hidden_ == hidden) return;
  hidden_ = hidden;
  NoteChanged();
}

void MenuItem::set_state(ControlState state) {
  if (state_ == state) return;
  state_ = state;
  NoteChanged();
}

void MenuItem::set_submenu(std::unique_ptr<Menu> submenu) {
  // Unlinks the old submenu before the assignment below destroys it. The new one must not already
  // hang from another item.
  if (submenu_) submenu_->parent_item_ = nullptr;
  submenu_ = std::move(submenu);
  if (submenu_) {
    CHECK(submenu_->parent_item_ == nullptr);
    submenu_->parent_item_ = this;
  }
  NoteChanged();
}

void MenuItem::NoteChanged() {
  if (menu_ != nullptr) menu_->NoteChanged();
}

Menu::Menu(std::string title) : title_(std::move(title)) {}

Menu::~Menu() {
  // Items leave no pointer to this menu behind while the member vector destroys them.
  for (auto& item : items_) item->menu_ = nullptr;
}

void Menu::set_title(std::string title) {
  title_ = std::move(title);
  NoteChanged();
}

MenuItem* Menu::AddItem(std::unique_ptr<MenuItem> item) {
  return InsertItem(std::move(item), items_.size());
}

MenuItem* Menu::InsertItem(std::unique_ptr<MenuItem> item, size_t index) {
  CHECK(item != nullptr);
  CHECK(item->menu_ == nullptr);
  // An index equal to the size is allowed and appends. The returned pointer stays good while the
  // menu grows, because the vector moves only the owning pointers, not the items.
  CHECK(index <= items_.size());
  item->menu_ = this;
  MenuItem* raw = item.get();
  items_.insert(items_.begin() + static_cast<ptrdiff_t>(index),
                std::move(item));
  NoteChanged();
  return raw;
}

std::unique_ptr<MenuItem> Menu::RemoveItem(MenuItem* item) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->get() != item) continue;
    // Ownership is taken out first, since erasing the slot would otherwise destroy the item.
    // Clearing its menu afterwards lets it pass the check in InsertItem again.
    std::unique_ptr<MenuItem> removed = std::move(*it);
    items_.erase(it);
    removed->menu_ = nullptr;
    NoteChanged();
    return removed;
  }
  return nullptr;
}

MenuItem* Menu::ItemWithTitle(std::string_view title) const {
  for (const auto& item : items_) {
    if (item->title() == title) return item.get();
  }
  return nullptr;
}

MenuItem* Menu::ItemWithAction(std::string_view action) const {
  for (const auto& item : items_) {
    if (item->action() == action) return item.get();
  }
  return nullptr;
}

MenuItem* Menu::FindKeyEquivalent(const Event& event) const {
  for (const auto& item : items_) {
    // Skipping a hidden item skips its whole submenu too. An item with a submenu is searched
    // through but never matched itself, and enabled() is not consulted, so a disabled item can be
    // returned.
    if (item->is_separator() || item->hidden()) continue;
    if (Menu* submenu = item->submenu()) {
      if (MenuItem* found = submenu->FindKeyEquivalent(event)) return found;
      continue;
    }
    if (!item->key_equivalent().empty() &&
        KeyEquivalentMatches(item->key_equivalent(), item->modifier_mask(),
                             event)) {
      return item.get();
    }
  }
  return nullptr;
}

void Menu::NoteChanged() {
  Menu* root = this;
  // Stops at a menu whose parent item is in no menu; that menu then counts as the root, and its
  // observer is called.
  while (root->parent_item_ != nullptr && root->parent_item_->menu_ != nullptr) {
    root = root->parent_item_->menu_;
  }
  if (root->change_observer_) root->change_observer_();
}

bool KeyEquivalentMatches(std::string_view key, ModifierFlags mask,
                          const Event& event) {
  if (event.type != EventType::kKeyDown || key.empty()) return false;
  const std::string& typed = event.characters_ignoring_modifiers;
  const ModifierFlags held = event.modifier_flags & kKeyEquivalentModifiers;
  ModifierFlags wanted = mask & kKeyEquivalentModifiers;
  if (IsAsciiLetter(key)) {
    if (!IsAsciiLetter(typed) || Lower(typed[0]) != Lower(key[0])) return false;
    // Letters take Shift strictly: "N" with a Command mask needs Command and Shift held, while "n"
    // with that mask fails if Shift is held.
    if (key[0] >= 'A' && key[0] <= 'Z') wanted |= kShiftModifier;
    return held == wanted;
  }
  if (typed != key) return false;
  // For "+" with a Command mask, Command and Shift held fail here but match below once Shift is
  // dropped; an additional Option fails both.
  if (held == wanted) return true;
  // "+" or ":" typed with Shift still match an item that does not ask for it.
  return (wanted & kShiftModifier) == 0 && (held & ~kShiftModifier) == wanted;
}

}  // namespace platform
