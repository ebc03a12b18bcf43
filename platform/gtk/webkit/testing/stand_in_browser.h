// For the tests on a virtual display: a stand-in default browser for http
// and https, registered through XDG files in the private home that
// run_with_xvfb.sh makes; it writes each URL it is given, a line each, to
// a file.
//
// Thread contract: any thread; call before the desktop reads its defaults.

#ifndef PLATFORM_GTK_WEBKIT_TESTING_STAND_IN_BROWSER_H_
#define PLATFORM_GTK_WEBKIT_TESTING_STAND_IN_BROWSER_H_

#include <string>

namespace platform::testing {

// Installs the stand-in browser and empties the file it writes to; that
// file, or empty outside such a home.
std::string InstallStandInBrowser();
// The whole text of the file at `path`; empty when there is none.
std::string ReadAll(const std::string& path);

}  // namespace platform::testing

#endif  // PLATFORM_GTK_WEBKIT_TESTING_STAND_IN_BROWSER_H_
