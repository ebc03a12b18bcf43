// The user's folders by the XDG base directory rules, read from the
// environment: a variable that is unset, empty or not an absolute path
// falls back to its default under the home folder.
//
// Thread contract: stateless; the environment and the user-dirs file are read
// on every call.

#ifndef PLATFORM_LINUX_XDG_FOLDERS_H_
#define PLATFORM_LINUX_XDG_FOLDERS_H_

#include <string>

#include "platform/folders.h"

struct BundleInfo;

namespace platform {

struct XdgDirectories {
  std::string home;
  std::string data_home;    // XDG_DATA_HOME, else ~/.local/share
  std::string config_home;  // XDG_CONFIG_HOME, else ~/.config
  std::string cache_home;   // XDG_CACHE_HOME, else ~/.cache
  std::string runtime_dir;  // XDG_RUNTIME_DIR; empty when unset
  std::string downloads;    // XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads
};

XdgDirectories ReadXdgDirectories();

// Application support is named after the program's name; the caches and the
// runtime folder after its identifier. Without a runtime directory the
// runtime folder lives among the caches.
Folders FoldersFor(const XdgDirectories& xdg, const BundleInfo& info);

}  // namespace platform

#endif  // PLATFORM_LINUX_XDG_FOLDERS_H_
