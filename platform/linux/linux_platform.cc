/*
 * Builds the desktop services and publishes them as the current platform. The bundle's identifier
 * names the folders for defaults and secrets, so the bundle is made first and the services that
 * need it follow in the constructor body. The accessors hand out pointers the platform keeps
 * owning, while new queues and web sockets belong to the caller.
 */
#include "platform/linux/linux_platform.h"

#include <filesystem>

#include "platform/defaults.h"
#include "platform/languages.h"
#include "platform/linux/glib_main_loop.h"
#include "platform/linux/json_defaults_storage.h"
#include "platform/linux/linux_secret_store.h"
#include "platform/linux/soup_web_socket.h"
#include "platform/linux/thread_operation_queue.h"
#include "platform/linux/xdg_folders.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"

namespace platform {

LinuxPlatform::LinuxPlatform() : LinuxPlatform(Options()) {}

LinuxPlatform::LinuxPlatform(const Options& options)
    : main_loop_(std::make_unique<GlibMainLoop>(syncer::Clock::Monotonic())),
      global_queue_(std::make_unique<ThreadOperationQueue>(
          "global", QueueKind::kConcurrent)),
      bundle_(MainBundleInfo(),
              options.resource_path.empty() ? DefaultResourcePath()
                                            : options.resource_path,
              PreferredPosixLocales()) {
  const XdgDirectories xdg = ReadXdgDirectories();
  const BundleInfo& info = bundle_.info();
  folders_ = FoldersFor(xdg, info);
  if (xdg.runtime_dir.empty()) {
    LOG(WARN) << "XDG_RUNTIME_DIR is not set; runtime files go to "
              << folders_.runtime;
  }
  // With config home /c and identifier org.x the file is /c/org.x/defaults.json.
  defaults_ = std::make_unique<Defaults>(std::make_unique<JsonDefaultsStorage>(
      xdg.config_home + "/" + info.identifier + "/defaults.json"));
  secret_store_ = std::make_unique<LinuxSecretStore>(
      info.identifier, xdg.data_home + "/" + info.identifier);
  // Comes last, so that code asking for the current platform finds every service in place.
  previous_ = Platform::Install(this);
}

// Runs before the members are destroyed, so the services go away when this platform is no longer
// current. Nested platforms must be destroyed in reverse order.
LinuxPlatform::~LinuxPlatform() { Platform::Install(previous_); }

MainLoop* LinuxPlatform::main_loop() { return main_loop_.get(); }

std::unique_ptr<OperationQueue> LinuxPlatform::NewOperationQueue(
    std::string name, QueueKind kind) {
  return std::make_unique<ThreadOperationQueue>(std::move(name), kind);
}

// Defined here because the header only declares LinuxSecretStore, and the conversion to its base
// needs the full type.
SecretStore* LinuxPlatform::secret_store() { return secret_store_.get(); }

std::unique_ptr<WebSocket> LinuxPlatform::NewWebSocket(
    WebSocketRequest request) {
  return std::make_unique<SoupWebSocket>(std::move(request));
}

const syncer::Clock* LinuxPlatform::wall_clock() {
  return syncer::Clock::Wall();
}

const syncer::Clock* LinuxPlatform::monotonic_clock() {
  return syncer::Clock::Monotonic();
}

std::string LinuxPlatform::DefaultResourcePath() {
  std::error_code error;
  const std::filesystem::path program =
      std::filesystem::read_symlink("/proc/self/exe", error);
  // Without the link the result is relative to the working directory.
  if (error) return "share/drux";
  // A program at /opt/x/bin/app gives /opt/x/share/drux. The path is worked out as text, with no
  // check that the folder exists.
  return (program.parent_path().parent_path() / "share" / "drux")
      .lexically_normal()
      .string();
}

}  // namespace platform
