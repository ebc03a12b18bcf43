// The platform on a Linux desktop: GLib's main loop, queues on worker
// threads, user defaults in $XDG_CONFIG_HOME/<bundle id>/defaults.json, the
// XDG folders, resources under the installation's share/drux folder, the
// Secret Service (or a private file) for secrets, and web sockets on
// libsoup.
//
// Making one installs it as Platform::Current(); destroying it puts back
// whatever was installed before.
//
// Thread contract: made and destroyed on the main thread; each service
// states its own contract.

#ifndef PLATFORM_LINUX_LINUX_PLATFORM_H_
#define PLATFORM_LINUX_LINUX_PLATFORM_H_

#include <memory>
#include <string>

#include "platform/bundle.h"
#include "platform/folders.h"
#include "platform/platform.h"

namespace platform {

class GlibMainLoop;
class LinuxSecretStore;

class LinuxPlatform : public Platform {
 public:
  struct Options {
    // Where the bundle's resources are; empty: share/drux beside the
    // program's bin folder.
    std::string resource_path;
  };

  LinuxPlatform();
  explicit LinuxPlatform(const Options& options);
  ~LinuxPlatform() override;

  MainLoop* main_loop() override;
  std::unique_ptr<OperationQueue> NewOperationQueue(std::string name,
                                                    QueueKind kind) override;
  OperationQueue* global_queue() override { return global_queue_.get(); }
  Defaults* defaults() override { return defaults_.get(); }
  const Bundle& bundle() override { return bundle_; }
  const Folders& folders() override { return folders_; }
  SecretStore* secret_store() override;
  std::unique_ptr<WebSocket> NewWebSocket(WebSocketRequest request) override;
  const syncer::Clock* wall_clock() override;
  const syncer::Clock* monotonic_clock() override;

  GlibMainLoop* glib_main_loop() { return main_loop_.get(); }
  LinuxSecretStore* linux_secret_store() { return secret_store_.get(); }

  // share/drux beside the folder of the running program.
  static std::string DefaultResourcePath();

 private:
  std::unique_ptr<GlibMainLoop> main_loop_;
  std::unique_ptr<OperationQueue> global_queue_;
  const Bundle bundle_;
  Folders folders_;
  std::unique_ptr<Defaults> defaults_;
  std::unique_ptr<LinuxSecretStore> secret_store_;
  Platform* previous_ = nullptr;
};

}  // namespace platform

#endif  // PLATFORM_LINUX_LINUX_PLATFORM_H_
