/*
 * Works out the user's base folders from the environment and turns them into the folders of one
 * program. ReadXdgDirectories settles the home folder first, because the defaults are built on it,
 * and the configuration folder before the downloads, because user-dirs.dirs is read from there.
 * FoldersFor only joins strings; nothing here creates a folder or checks that it exists.
 */
#include "platform/linux/xdg_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "platform/bundle_info.h"

namespace platform {
namespace {

std::string AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::string();
  return value;
}

std::string HomeFolder() {
  std::string home = AbsoluteVariable("HOME");
  if (!home.empty()) return home;
  // Asked only when HOME gives no absolute path. The entry belongs to the C library and a later
  // call may overwrite it, so the path is copied out at once.
  const struct passwd* entry = getpwuid(getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "/";
}

std::string OrDefault(std::string value, const std::string& fallback) {
  return value.empty() ? fallback : value;
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" or an absolute path; nothing else is
// taken, since the file is shell syntax.
std::string DownloadFolder(const std::string& config_home,
                           const std::string& home) {
  // If the file cannot be opened, the loop reads nothing and the default is returned.
  std::ifstream file(config_home + "/user-dirs.dirs");
  std::string line;
  constexpr std::string_view kPrefix = "XDG_DOWNLOAD_DIR=\"";
  while (std::getline(file, line)) {
    if (line.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    // The bare prefix also ends in a quote, its own. Without the size test the length below would
    // wrap around.
    if (line.size() < kPrefix.size() + 1 || line.back() != '"') continue;
    std::string value =
        line.substr(kPrefix.size(), line.size() - kPrefix.size() - 1);
    // Keeps the slash: "$HOME/Fetched" gives home + "/Fetched". The first usable line wins.
    if (value.compare(0, 6, "$HOME/") == 0) return home + value.substr(5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return home + "/Downloads";
}

}  // namespace

XdgDirectories ReadXdgDirectories() {
  XdgDirectories xdg;
  xdg.home = HomeFolder();
  xdg.data_home =
      OrDefault(AbsoluteVariable("XDG_DATA_HOME"), xdg.home + "/.local/share");
  xdg.config_home =
      OrDefault(AbsoluteVariable("XDG_CONFIG_HOME"), xdg.home + "/.config");
  xdg.cache_home =
      OrDefault(AbsoluteVariable("XDG_CACHE_HOME"), xdg.home + "/.cache");
  xdg.runtime_dir = AbsoluteVariable("XDG_RUNTIME_DIR");
  xdg.downloads = DownloadFolder(xdg.config_home, xdg.home);
  return xdg;
}

Folders FoldersFor(const XdgDirectories& xdg, const BundleInfo& info) {
  Folders folders;
  folders.application_support = xdg.data_home + "/" + info.name;
  folders.caches = xdg.cache_home + "/" + info.identifier;
  folders.downloads = xdg.downloads;
  folders.config = xdg.config_home + "/" + info.identifier;
  folders.runtime = xdg.runtime_dir.empty()
                        ? folders.caches + "/runtime"
                        : xdg.runtime_dir + "/" + info.identifier;
  return folders;
}

}  // namespace platform
