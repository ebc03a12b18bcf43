// The program's entry: one instance per user (a second start hands its
// command line to the first and exits), the crash reporter, the platform and
// its desktop, the web context, the application object and its delegate,
// then the main loop. Quitting (menu, SIGTERM, SIGINT, end of session) ends
// the loop after the delegate saved the window layout.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Application/drux_ns_application.h"
#include "desktop/mac/Desktop/Application/program_services.h"
#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/Watchers/crash_report_log_channel.h"
#include "desktop/mac/Desktop/Files/download_manager.h"
#include "platform/folders.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/gtk/webkit/gtk_web_context.h"
#include "platform/incoming.h"
#include "platform/linux/instance_socket.h"
#include "platform/linux/linux_crash_reporter.h"
#include "platform/linux/linux_platform.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/log_channels.h"
#include "syncer/core/base/main_thread.h"

namespace {

// How long a start waits for a running instance that has not begun to
// listen yet (it is starting up) before it gives up.
constexpr double kHandOverTimeoutSeconds = 10;

std::string CurrentFolder() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::current_path(error);
  return error ? std::string("/") : path.string();
}

}  // namespace

int main(int argc, char** argv) {
  syncer::RegisterMainThread();
  // The log goes to standard error before anything logs, whatever logs
  // first; the crash reports' copy is added beside it later.
  syncer::Log::instance()->AddChannel(std::make_shared<syncer::StderrLogChannel>());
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
  // Hand the command line to the running instance, or become it; never run
  // beside one.
  std::unique_ptr<platform::InstanceSocket::Lock> instance_lock;
  switch (platform::InstanceSocket::HandOverOrClaim(platform.folders().runtime, framed,
                                                    kHandOverTimeoutSeconds,
                                                    &instance_lock)) {
    case platform::InstanceSocket::Start::kHandedOver:
      return 0;
    case platform::InstanceSocket::Start::kFailed:
      std::fprintf(stderr,
                   "drux: could not hand the command line to the running instance, "
                   "nor start as the only one (see the log above)\n");
      return 1;
    case platform::InstanceSocket::Start::kClaimed:
      break;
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
    // Every web view's context; it outlives the program's services, which
    // register their URL protocols on its routing.
    platform::GtkWebContext web_context;
    DruxNSApplication application(&desktop);
    auto instance = platform::InstanceSocket::Listen(
        std::move(instance_lock), platform.main_loop(),
        [&application](platform::IncomingMessage message) {
          application.HandleIncoming(message);
        });
    if (instance == nullptr) {
      // Later starts could neither reach this one nor tell it runs.
      std::fprintf(stderr, "drux: could not listen for later starts (see the log above)\n");
      crash_reporter.Stop();
      return 1;
    }
    // The first start's own command line: what it asks to open (a plain
    // start is no reopen).
    for (const platform::IncomingMessage& message : messages) {
      if (message.kind != platform::IncomingKind::kReopen) application.HandleIncoming(message);
    }
    // Every log line from here on goes into crash reports.
    const auto log_channel = ApplicationDelegate::AddCrashReportLogChannel(&crash_reporter);
    // The program's services, its content views and its delegate, and the
    // download manager are owned here for the life of the process; the
    // application only refers to the delegate. No developer account: leaked
    // windows are counted, never alerted.
    auto services = std::make_unique<ProgramServices>();
    ApplicationDelegate* delegate = services->delegate();
    DownloadManager::SetInstance(DownloadManager::Create(services->download_notifier()));
    application.SetDelegate(delegate);
    application.Run();
    application.SetDelegate(nullptr);
    DownloadManager::SetInstance(nullptr);
    BrowserController::ReleaseAll();
    // Engine threads may still log after the reporter is gone.
    log_channel->Detach();
  }
  crash_reporter.Stop();
  return 0;
}
