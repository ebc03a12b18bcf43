// The application's delegate: start-up, activation, quit, the menu bar and
// the accounts. Only its place in the program exists so far: it is made by
// the entry and answers the platform's calls with the platform's defaults.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_DELEGATE_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_DELEGATE_H_

#include "platform/application.h"

class ApplicationDelegate : public platform::ApplicationDelegate {
 public:
  ApplicationDelegate() = default;
};

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_APPLICATION_DELEGATE_H_
