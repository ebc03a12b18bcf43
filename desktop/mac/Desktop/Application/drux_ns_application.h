// The program's application object. On top of the platform's it remembers
// when the user last gave any input (the updater reads the idle time from
// it), turns Shift-Command-V into Option-Shift-Command-V so that it reaches
// Paste and Match Style, and enables Page Setup only once the account
// container exists.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_DRUX_NS_APPLICATION_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_DRUX_NS_APPLICATION_H_

#include "platform/application.h"

class DruxNSApplication : public platform::Application {
 public:
  explicit DruxNSApplication(platform::Desktop* desktop);

  // The shared application object; a fatal check when it is not one of these.
  static DruxNSApplication* Instance();

  // Seconds of system uptime at the newest user-input event; 0 before any.
  double last_gesture_event_timestamp() const { return last_gesture_event_timestamp_; }
  // The user's idle time: the whole uptime before any input.
  double TimeIntervalSinceLastGestureEvent() const;

  void SendEvent(const platform::Event& event) override;
  bool ValidateUserInterfaceItem(platform::UserInterfaceItem* item) override;

  // Event types that count as user input.
  static bool IsUserInputEvent(platform::EventType type);

 private:
  double last_gesture_event_timestamp_ = 0;
};

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_DRUX_NS_APPLICATION_H_
