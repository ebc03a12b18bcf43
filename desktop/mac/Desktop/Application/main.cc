// The program's entry: one instance per user (a second start hands its
// command line to the first and exits), the crash reporter, the platform and
// its desktop, the application object and its delegate, then the main loop.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Application/drux_ns_application.h"
#include "platform/folders.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/incoming.h"
#include "platform/linux/instance_socket.h"
#include "platform/linux/linux_crash_reporter.h"
#include "platform/linux/linux_platform.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/main_thread.h"

namespace {

std::string CurrentFolder() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::current_path(error);
  return error ? std::string("/") : path.string();
}

}  // namespace

int main(int argc, char** argv) {
  syncer::RegisterMainThread();
  platform::LinuxPlatform platform;

  const std::vector<platform::IncomingMessage> messages = platform::MessagesFromCommandLine(
      std::vector<std::string>(argv + 1, argv + argc), CurrentFolder());
  std::string framed;
  for (const platform::IncomingMessage& message : messages) {
    if (std::optional<std::string> bytes = platform::EncodeIncomingMessage(message)) {
      framed += *bytes;
    } else {
      LOG(ERROR) << "Command line too long to hand over; part of it is dropped";
    }
  }
  const std::string socket_path =
      platform::InstanceSocket::SocketPath(platform.folders().runtime);
  if (platform::InstanceSocket::SendToRunningInstance(socket_path.c_str(), framed.data(),
                                                      framed.size()) ==
      platform::InstanceSocket::HandOver::kDelivered) {
    return 0;
  }

  platform::LinuxCrashReporter crash_reporter(platform.folders().caches + "/crash_reports");
  crash_reporter.Start();
  platform::GtkDesktop desktop(&crash_reporter);
  if (!desktop.Init()) {
    std::fprintf(stderr, "drux: no display to show windows on\n");
    crash_reporter.Stop();
    return 1;
  }

  {
    DruxNSApplication application(&desktop);
    auto instance = platform::InstanceSocket::Listen(
        platform.folders().runtime, platform.main_loop(),
        [&application](platform::IncomingMessage message) {
          application.HandleIncoming(message);
        });
    // The first start's own command line: what it asks to open (a plain
    // start is no reopen).
    for (const platform::IncomingMessage& message : messages) {
      if (message.kind != platform::IncomingKind::kReopen) application.HandleIncoming(message);
    }
    // The delegate is owned here, for the life of the process; the
    // application only refers to it.
    auto delegate = std::make_unique<ApplicationDelegate>();
    application.SetDelegate(delegate.get());
    application.Run();
    application.SetDelegate(nullptr);
  }
  crash_reporter.Stop();
  return 0;
}
