// The delivered program from the outside. The build is installed into a
// folder of the test's own and its tree checked; then the development copy
// of the program runs from that tree as a separate process, on a private X
// display (Xvfb), with no session bus (its account is read from the
// fallback secret file) and its default host pointed at the fake sync
// service on loopback through the "localhost-*" user defaults. What the
// program did is read from its log on standard error, kept beside the
// screenshot in the test's output folder.
//
// Skipped when Xvfb is not installed.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "cocoa/Core/account.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/persistent_settings.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/bundle_info.h"
#include "platform/defaults.h"
#include "platform/fake/fake_platform.h"
#include "platform/gtk/webkit/testing/screenshot.h"
#include "platform/linux/file_secret_store.h"
#include "platform/linux/json_defaults_storage.h"
#include "syncer.pb.h"
#include "syncer/app/api/testing/fake_sync_service.h"
#include "syncer/core/base/main_thread.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using syncer::testing::FakeSyncService;

constexpr char kUser[] = "abcAEuser01";
constexpr char kThread[] = "abcAAthr100";
// Long enough for a sanitizer build to start WebKit's processes.
constexpr auto kWait = std::chrono::seconds(40);
constexpr char kLaunchStateKey[] = "browser-controller-launch-state";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first program of that name on PATH; none when there is none.
std::optional<std::string> FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0].c_str(), actions, nullptr, argv.data(),
                  env.empty() ? environ : envp.data()) != 0) {
    return -1;
  }
  return pid;
}

// The exit status of `pid` once it ends within `wait`; none while it runs.
std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  do {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// Ends `pid` however it is; for clean-up after a failure.
void Kill(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Xvfb on a display number it chooses and reports on a pipe.
class VirtualDisplay {
 public:
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (!WaitForExit(pid_, std::chrono::seconds(5))) Kill(pid_);
    }
  }

  bool Start(const std::string& xvfb) {
    int report[2];
    if (pipe(report) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, report[0]);
    pid_ = Spawn({xvfb, "-displayfd", std::to_string(report[1]), "-screen", "0", "1280x800x24",
                  "-nolisten", "tcp"},
                 {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(report[1]);
    std::string number;
    char c = 0;
    while (read(report[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(report[0]);
    if (pid_ <= 0 || number.empty()) return false;
    name_ = ":" + number;
    return true;
  }

  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// One start of the program, its standard output and error in `log`.
class ProgramRun {
 public:
  ProgramRun(const std::string& binary, const std::vector<std::string>& args,
             const std::vector<std::string>& env, fs::path log)
      : log_(std::move(log)) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = Spawn(argv, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
  }

  ~ProgramRun() {
    if (running()) Kill(pid_);
  }

  bool started() const { return pid_ > 0; }
  bool running() const { return pid_ > 0 && !exit_code_; }

  // Whether the log shows `text` before the wait ends or the program does.
  bool WaitForLog(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Log().find(text) != std::string::npos) return true;
      if (!running() || (exit_code_ = WaitForExit(pid_, std::chrono::milliseconds(100)))) {
        return Log().find(text) != std::string::npos;
      }
    }
    return false;
  }

  // The exit code after SIGTERM; none when it does not end in time.
  std::optional<int> Terminate() {
    if (running()) {
      kill(pid_, SIGTERM);
      exit_code_ = WaitForExit(pid_, kWait);
    }
    return exit_code_;
  }

  std::optional<int> WaitForEnd() {
    if (running()) exit_code_ = WaitForExit(pid_, kWait);
    return exit_code_;
  }

  std::string Log() const { return ReadFile(log_); }

 private:
  const fs::path log_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

class ProgramEndToEndTest : public ::testing::Test {
 protected:
  // One install for the whole suite: fresh, with the development copy of
  // the program beside the installed one, so it finds the same resources.
  static void SetUpTestSuite() {
    fs::remove_all(DRUX_INSTALL_DIR);
    const std::string install = std::string(CMAKE_COMMAND) + " --install " + BUILD_DIR +
                                " --prefix " + DRUX_INSTALL_DIR + " >/dev/null";
    installed_ = std::system(install.c_str()) == 0;
    if (installed_) {
      std::error_code error;
      installed_ = fs::copy_file(DRUX_DEVELOPMENT_BINARY, Development(),
                                 fs::copy_options::overwrite_existing, error);
    }
  }

  static fs::path Development() { return fs::path(DRUX_INSTALL_DIR) / "bin/Drux-development"; }

  static bool installed_;
};

bool ProgramEndToEndTest::installed_ = false;

TEST_F(ProgramEndToEndTest, InstalledTree) {
  ASSERT_TRUE(installed_);
  const fs::path prefix = DRUX_INSTALL_DIR;
  struct Entry {
    const char* path;
    bool executable;
  };
  const std::vector<Entry> entries = {
      {"bin/Drux", true},
      {"bin/peekview", true},
      {"share/drux/Web/tools/desktop.html", false},
      {"share/drux/en.lproj", false},
      {"share/drux/Logo.png", false},
      {"share/drux/drux.desktop", false},
      {"share/drux/peekview/Web/thumbnail.css", false},
      {"lib/drux/web-extensions/libdrux_web_extension.so", false},
      {"share/applications/" DRUX_DESKTOP_ENTRY_NAME, false},
  };
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.path);
    EXPECT_TRUE(fs::exists(prefix / entry.path));
    if (entry.executable) {
      EXPECT_EQ(access((prefix / entry.path).c_str(), X_OK), 0);
    }
  }
  // Nothing is left where the preview program used to go.
  EXPECT_FALSE(fs::exists(prefix / "lib/drux/peekview"));

  const std::string desktop_entry =
      ReadFile(prefix / "share/applications/" DRUX_DESKTOP_ENTRY_NAME);
  EXPECT_THAT(desktop_entry, HasSubstr("/bin/Drux %U\n"));
  for (const char* type : {"x-scheme-handler/drux;", "x-scheme-handler/drux-login;",
                           "application/pdf;", "text/csv;"}) {
    EXPECT_THAT(desktop_entry, HasSubstr(type));
  }
  EXPECT_EQ(ReadFile(prefix / "share/drux/drux.desktop"), desktop_entry);
}

TEST_F(ProgramEndToEndTest, SyncsShowsHandsOverAndRestores) {
  const std::optional<std::string> xvfb = FindProgram("Xvfb");
  if (!xvfb) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
  ASSERT_TRUE(installed_);
  syncer::RegisterMainThread();

  const fs::path output = DRUX_OUTPUT_DIR;
  fs::create_directories(output);
  syncer::testing::ScopedTempDir home;
  const std::string data = home.path() + "/data", config = home.path() + "/config",
                    runtime = home.path() + "/run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);

  FakeSyncService service;
  ASSERT_TRUE(service.Start());
  syncer::User user;
  user.set_id(kUser);
  service.Put(user);
  syncer::Thread thread;
  thread.set_id(kThread);
  thread.set_title("Plans");
  service.Put(thread);

  // The account, as a sign-in would have stored it where no keyring answers.
  const std::string identifier = MainBundleInfo().identifier;
  {
    platform::FakePlatform fake;
    ASSERT_TRUE(MultiAccount(Account(kUser, "session-token-1", "desktopFold", "", "",
                                     "presence-1"))
                    .SaveToDisk());
    std::string stored;
    ASSERT_EQ(fake.secret_store()->Find(PersistentSettings::ServiceName(), "MultiAccount",
                                        &stored),
              platform::SecretResult::kOk);
    platform::FileSecretStore file(data + "/" + identifier);
    ASSERT_EQ(file.Save(PersistentSettings::ServiceName(), "MultiAccount", stored),
              platform::SecretResult::kOk);
  }
  const std::string port = service.base_url().substr(service.base_url().rfind(':') + 1);
  platform::JsonDefaultsStorage defaults(config + "/" + identifier + "/defaults.json");
  ASSERT_TRUE(defaults.Write({{"localhost-insecure", {true}},
                              {"localhost-name", {std::string("127.0.0.1")}},
                              {"localhost-port", {port}}}));

  VirtualDisplay display;
  ASSERT_TRUE(display.Start(*xvfb));
  // No session bus: nothing of DBUS_SESSION_BUS_ADDRESS is passed on.
  std::vector<std::string> env = {
      "DISPLAY=" + display.name(),  "HOME=" + home.path(),
      "XDG_DATA_HOME=" + data,      "XDG_CONFIG_HOME=" + config,
      "XDG_CACHE_HOME=" + home.path() + "/cache", "XDG_RUNTIME_DIR=" + runtime,
      "NO_AT_BRIDGE=1",             "GTK_A11Y=none"};
  for (const char* name : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  const char* ubsan = std::getenv("UBSAN_OPTIONS");
  env.push_back(std::string("UBSAN_OPTIONS=") + (ubsan ? std::string(ubsan) + ":" : "") +
                "suppressions=" + DRUX_UBSAN_SUPPRESSIONS);
  const std::string program = Development().string();
  const std::string user_loaded =
      std::string("LOAD_DATA answered for objects ") + kUser + " with 0 failures";
  const std::string thread_loaded =
      std::string("LOAD_DATA answered for objects ") + kUser + "," + kThread + " with 0 failures";

  {
    SCOPED_TRACE("first start: the first sync, then a window of the stand-in page");
    ProgramRun first(program, {}, env, output / "first.log");
    ASSERT_TRUE(first.started());
    EXPECT_TRUE(first.WaitForLog(std::string("First download for ") + kUser)) << first.Log();
    EXPECT_TRUE(first.WaitForLog("ZERO_PARTIAL: 1 THREAD, 1 USER")) << first.Log();
    ASSERT_TRUE(first.WaitForLog(user_loaded)) << first.Log();

    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("DRUX_SCREENSHOT_DIR", output.c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    EXPECT_FALSE(platform::testing::SaveScreenshot("end_to_end_first_window").empty());
    EXPECT_EQ(first.Terminate(), 0) << first.Log();
  }
  platform::DefaultsDictionary saved;
  ASSERT_TRUE(defaults.Load(&saved));
  EXPECT_TRUE(saved.count(kLaunchStateKey)) << "no launch state written at quit";

  {
    SCOPED_TRACE("next start: the window comes back, and a second start hands over a link");
    ProgramRun next(program, {}, env, output / "next.log");
    ASSERT_TRUE(next.started());
    ASSERT_TRUE(next.WaitForLog(user_loaded)) << next.Log();
    EXPECT_THAT(next.Log(), ::testing::Not(HasSubstr("First download")));

    ProgramRun second(program, {std::string("drux://") + kThread}, env, output / "second.log");
    EXPECT_EQ(second.WaitForEnd(), 0) << second.Log();
    EXPECT_TRUE(next.WaitForLog(thread_loaded)) << next.Log();
    EXPECT_EQ(next.Terminate(), 0) << next.Log();
  }

  {
    SCOPED_TRACE("last start: the object's window comes back without a link");
    ProgramRun last(program, {}, env, output / "last.log");
    ASSERT_TRUE(last.started());
    EXPECT_TRUE(last.WaitForLog(thread_loaded)) << last.Log();
    EXPECT_EQ(last.Terminate(), 0) << last.Log();
  }
  service.Stop();
}

}  // namespace
