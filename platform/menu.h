// Menus as data. The program builds its menu bar as a tree of Menu and
// MenuItem values; the back end draws it, asks for validation before it
// shows a menu, and sends the chosen item's action through the responder
// chain (Application::SendAction). Key equivalents are matched here, in the
// platform's terms (see KeyEquivalentMatches), so every back end agrees.
//
// A change anywhere in a tree is reported to the observer of its root menu,
// which is how the back end learns that it must redraw.
//
// Thread contract: main thread only.

#ifndef PLATFORM_MENU_H_
#define PLATFORM_MENU_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event.h"

namespace platform {

class Menu;

// What validation and actions see of the item that sent them: menu items,
// toolbar items, buttons.
class UserInterfaceItem {
 public:
  virtual ~UserInterfaceItem() = default;
  // The action's name, e.g. "performClose:"; empty for none.
  virtual const std::string& action() const = 0;
  virtual int64_t tag() const = 0;
};

enum class ControlState { kMixed = -1, kOff = 0, kOn = 1 };

class MenuItem : public UserInterfaceItem {
 public:
  MenuItem(std::string title, std::string action, std::string key_equivalent);
  static std::unique_ptr<MenuItem> Separator();

  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  const std::string& action() const override { return action_; }
  int64_t tag() const override { return tag_; }

  bool is_separator() const { return separator_; }
  const std::string& title() const { return title_; }
  void set_title(std::string title);
  void set_action(std::string action);
  // Lower-case letters and punctuation; empty for none.
  const std::string& key_equivalent() const { return key_equivalent_; }
  void set_key_equivalent(std::string key);
  // Command alone unless set.
  ModifierFlags modifier_mask() const { return modifier_mask_; }
  void set_modifier_mask(ModifierFlags mask);
  void set_tag(int64_t tag);
  // Shown in place of the item before it while Option is held.
  bool is_alternate() const { return alternate_; }
  void set_alternate(bool alternate);
  bool hidden() const { return hidden_; }
  void set_hidden(bool hidden);
  ControlState state() const { return state_; }
  void set_state(ControlState state);
  // Set by validation; read by the back end when it draws.
  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled) { enabled_ = enabled; }

  Menu* submenu() const { return submenu_.get(); }
  void set_submenu(std::unique_ptr<Menu> submenu);
  // The menu holding this item; null while it is in none.
  Menu* menu() const { return menu_; }

 private:
  friend class Menu;
  MenuItem() = default;
  void NoteChanged();

  std::string title_;
  std::string action_;
  std::string key_equivalent_;
  ModifierFlags modifier_mask_ = kCommandModifier;
  int64_t tag_ = 0;
  bool separator_ = false;
  bool alternate_ = false;
  bool hidden_ = false;
  bool enabled_ = true;
  ControlState state_ = ControlState::kOff;
  std::unique_ptr<Menu> submenu_;
  Menu* menu_ = nullptr;
};

class Menu {
 public:
  explicit Menu(std::string title);
  ~Menu();

  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  const std::string& title() const { return title_; }
  void set_title(std::string title);

  // Takes the item and returns it.
  MenuItem* AddItem(std::unique_ptr<MenuItem> item);
  MenuItem* InsertItem(std::unique_ptr<MenuItem> item, size_t index);
  // Hands the item back; null when it is not in this menu.
  std::unique_ptr<MenuItem> RemoveItem(MenuItem* item);

  size_t size() const { return items_.size(); }
  MenuItem* item(size_t index) const { return items_[index].get(); }
  // The first item with that title or action, searching this menu only.
  MenuItem* ItemWithTitle(std::string_view title) const;
  MenuItem* ItemWithAction(std::string_view action) const;

  // The item whose submenu this is; null for a root.
  MenuItem* supermenu_item() const { return parent_item_; }

  // Called after any change in the tree under this menu; only a root's
  // observer is called.
  void set_change_observer(std::function<void()> observer) {
    change_observer_ = std::move(observer);
  }

  // The first item, depth first, whose key equivalent matches `event`
  // (hidden and separator items never match).
  MenuItem* FindKeyEquivalent(const Event& event) const;

 private:
  friend class MenuItem;
  void NoteChanged();

  std::string title_;
  std::vector<std::unique_ptr<MenuItem>> items_;
  MenuItem* parent_item_ = nullptr;
  std::function<void()> change_observer_;
};

// Whether a key-down `event` is the key equivalent `key` with `mask`: the
// characters ignoring modifiers equal the key (letters without regard to
// case), and the event's Command, Option, Control and Shift flags equal the
// mask. An upper-case letter in `key` asks for Shift. For keys that are not
// letters, a Shift the event needed to type the character is not counted.
bool KeyEquivalentMatches(std::string_view key, ModifierFlags mask,
                          const Event& event);

}  // namespace platform

#endif  // PLATFORM_MENU_H_
