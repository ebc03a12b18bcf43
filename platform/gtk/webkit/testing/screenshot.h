// For the tests on a virtual display: a picture of the whole screen.
//
// Thread contract: main thread only.

#ifndef PLATFORM_GTK_WEBKIT_TESTING_SCREENSHOT_H_
#define PLATFORM_GTK_WEBKIT_TESTING_SCREENSHOT_H_

#include <string>

namespace platform::testing {

// Writes the screen as `name`.png into the folder named by the environment
// variable DRUX_SCREENSHOT_DIR. Returns the file's path; "" when the
// variable is not set or the picture could not be written (logged).
std::string SaveScreenshot(const std::string& name);

}  // namespace platform::testing

#endif  // PLATFORM_GTK_WEBKIT_TESTING_SCREENSHOT_H_
