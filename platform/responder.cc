/*
 * Looks actions up by exact name in the table that SetAction fills; nothing here passes an
 * unanswered action on to the next responder.
 */
#include "platform/responder.h"

#include <utility>

#include "platform/menu.h"

namespace platform {

bool Responder::RespondsToAction(std::string_view action) const {
  return actions_.find(action) != actions_.end();
}

void Responder::PerformAction(std::string_view action,
                              UserInterfaceItem* sender) {
  auto it = actions_.find(action);
  if (it != actions_.end()) it->second(sender);
}

bool Responder::ValidateMenuItem(MenuItem* item) {
  return ValidateUserInterfaceItem(item);
}

bool Responder::ValidateUserInterfaceItem(UserInterfaceItem* /*item*/) {
  return true;
}

void Responder::SetAction(std::string name, ActionHandler handler) {
  // A second handler under the same name replaces the first.
  actions_[std::move(name)] = std::move(handler);
}

}  // namespace platform
