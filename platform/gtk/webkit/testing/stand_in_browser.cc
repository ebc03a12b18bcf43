/*
 * Sets up a default browser from files alone: a shell script that appends its first argument to a
 * log, a desktop entry that runs it, and a mimeapps.list that names the entry for http and https.
 * The caller gets the log's path and can pass it to ReadAll.
 */
#include "platform/gtk/webkit/testing/stand_in_browser.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform::testing {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string InstallStandInBrowser() {
  const char* home = getenv("HOME");
  const char* data = getenv("XDG_DATA_HOME");
  const char* config = getenv("XDG_CONFIG_HOME");
  // An existing mimeapps.list is overwritten below, so nothing is written unless both XDG paths
  // begin with HOME's.
  if (home == nullptr || data == nullptr || config == nullptr ||
      getenv("DRUX_SCREENSHOT_DIR") == nullptr || !std::string(data).starts_with(home) ||
      !std::string(config).starts_with(home)) {
    return std::string();
  }
  const std::string opened = std::string(home) + "/opened-urls";
  // Each test starts with nothing opened.
  std::ofstream(opened, std::ios::trunc).close();
  const std::string program = std::string(home) + "/stand-in-browser";
  std::ofstream(program) << "#!/bin/sh\necho \"$1\" >> '" << opened << "'\n";
  chmod(program.c_str(), 0700);
  const std::string applications = std::string(data) + "/applications";
  // Parent first, as mkdir makes one level only; for a folder that exists it fails and changes
  // nothing.
  mkdir(data, 0700);
  mkdir(applications.c_str(), 0700);
  mkdir(config, 0700);
  std::ofstream(applications + "/drux-stand-in-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" << program
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
  std::ofstream(std::string(config) + "/mimeapps.list")
      << "[Default Applications]\n"
         "x-scheme-handler/http=drux-stand-in-browser.desktop\n"
         "x-scheme-handler/https=drux-stand-in-browser.desktop\n";
  return opened;
}

}  // namespace platform::testing
