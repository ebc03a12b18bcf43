/*
 * Checks the whole path from environment variables and user-dirs.dirs to the program's folders.
 * Each case sets the variables, writes or omits the file under a temporary home, then compares all
 * five folders. The environment belongs to the whole process, so it is put back after each case.
 */
#include "platform/linux/xdg_folders.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "platform/bundle_info.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

// Sets environment variables for one scope and restores them after.
class ScopedEnvironment {
 public:
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      // An empty optional means the variable was not set before, which is different from set but
      // empty.
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const char* value) {
    // Only the first Set of a name saves the old value; a second one would otherwise save the
    // test's own.
    if (saved_.find(name) == saved_.end()) {
      const char* old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(XdgFoldersTest, FollowsTheBaseDirectoryRules) {
  syncer::testing::ScopedTempDir temp;
  const std::string home = temp.path();
  BundleInfo info;
  info.name = "Drux";
  info.identifier = "org.drux.Drux";
  // XDG_CONFIG_HOME is unset in every case.
  const std::string config = home + "/.config/org.drux.Drux";
  struct Case {
    // For these three variables null means unset. The second case's relative cache path and the
    // third's empty strings must give the defaults as well.
    const char* data;
    const char* cache;
    const char* runtime;
    const char* user_dirs;  // contents of user-dirs.dirs; null: none
    // In field order: application support, caches, downloads, runtime, config.
    Folders expected;
  } cases[] = {
      {nullptr, nullptr, "/run/user/1000", nullptr,
       {home + "/.local/share/Drux", home + "/.cache/org.drux.Drux",
        home + "/Downloads", "/run/user/1000/org.drux.Drux", config}},
      {"/data", "relative/cache", nullptr,
       "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n",
       {"/data/Drux", home + "/.cache/org.drux.Drux", home + "/Fetched",
        home + "/.cache/org.drux.Drux/runtime", config}},
      {"", "/c", "", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n",
       {home + "/.local/share/Drux", "/c/org.drux.Drux", "/srv/dl",
        "/c/org.drux.Drux/runtime", config}},
      {nullptr, nullptr, "/r", "XDG_DOWNLOAD_DIR=\"`rm -rf`\"\n",
       {home + "/.local/share/Drux", home + "/.cache/org.drux.Drux",
        home + "/Downloads", "/r/org.drux.Drux", config}},
  };
  for (const Case& c : cases) {
    ScopedEnvironment environment;
    environment.Set("HOME", home.c_str());
    environment.Set("XDG_CONFIG_HOME", nullptr);
    environment.Set("XDG_DATA_HOME", c.data);
    environment.Set("XDG_CACHE_HOME", c.cache);
    environment.Set("XDG_RUNTIME_DIR", c.runtime);
    // The home folder is shared by all cases, so a user-dirs.dirs left by the previous one must
    // go.
    std::filesystem::remove_all(home + "/.config");
    if (c.user_dirs != nullptr) {
      std::filesystem::create_directories(home + "/.config");
      // The temporary stream is closed at the end of this statement, so the text is on file before
      // it is read.
      std::ofstream(home + "/.config/user-dirs.dirs") << c.user_dirs;
    }
    const Folders folders = FoldersFor(ReadXdgDirectories(), info);
    EXPECT_EQ(folders.application_support, c.expected.application_support);
    EXPECT_EQ(folders.caches, c.expected.caches);
    EXPECT_EQ(folders.downloads, c.expected.downloads);
    EXPECT_EQ(folders.runtime, c.expected.runtime);
    EXPECT_EQ(folders.config, c.expected.config);
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform
