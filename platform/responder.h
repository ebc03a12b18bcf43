// The responder chain: objects that answer actions by name. Menu items,
// toolbar items and key equivalents name an action and usually no target;
// the application sends the action to the first responder in the chain that
// answers it (Application::TargetForAction), after asking that responder
// whether the item is enabled now.
//
// A responder answers the actions in its table (SetAction) and may override
// RespondsToAction and PerformAction for more. Validation: menu items ask
// ValidateMenuItem, which falls back to ValidateUserInterfaceItem; both
// enable by default.
//
// Thread contract: main thread only. The chain's links are not owned; a
// responder must be unlinked (or its window gone) before it is destroyed.

#ifndef PLATFORM_RESPONDER_H_
#define PLATFORM_RESPONDER_H_

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace platform {

class MenuItem;
class UserInterfaceItem;

class Responder {
 public:
  // `sender` is the item that sent the action, or null.
  using ActionHandler = std::function<void(UserInterfaceItem* sender)>;

  Responder() = default;
  virtual ~Responder() = default;

  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  virtual bool RespondsToAction(std::string_view action) const;
  // Only called for actions this responder answers.
  virtual void PerformAction(std::string_view action, UserInterfaceItem* sender);

  virtual bool ValidateMenuItem(MenuItem* item);
  virtual bool ValidateUserInterfaceItem(UserInterfaceItem* item);

  Responder* next_responder() const { return next_responder_; }
  void set_next_responder(Responder* next) { next_responder_ = next; }

 protected:
  void SetAction(std::string name, ActionHandler handler);

 private:
  std::map<std::string, ActionHandler, std::less<>> actions_;
  Responder* next_responder_ = nullptr;
};

}  // namespace platform

#endif  // PLATFORM_RESPONDER_H_
