// The desktop the shell draws on: the back end behind windows, menus,
// alerts, panels, notifications and the system's services. The program's
// entry makes the real one (platform/gtk) and installs it; unit tests make a
// FakeDesktop (platform/fake), which needs no display.
//
// Shell code rarely calls it directly: Application, Window, Alert,
// FilePanel, PreviewPanel and NotificationCenter hold the state and call
// the back end for what must reach the screen.
//
// Thread contract: Current() may be read from any thread once installed;
// everything else runs on the main thread.

#ifndef PLATFORM_DESKTOP_H_
#define PLATFORM_DESKTOP_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/geometry.h"
#include "platform/modal.h"

namespace platform {

class Alert;
class CrashReporter;
class Menu;
class NotificationPresenter;
class PreviewPanel;
class PreviewPanelPeer;
class SoftwareUpdater;
class SystemServices;
class Window;
class WindowPeer;
struct AboutPanelOptions;
struct FilePanelRequest;
struct IdentityRequest;
struct PrintRequest;

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The installed desktop; a fatal check when there is none.
  static Desktop* Current();
  // Installs `desktop` (not owned; null uninstalls); returns the one it
  // replaces.
  static Desktop* Install(Desktop* desktop);

  // Windows and the application.
  virtual std::unique_ptr<WindowPeer> NewWindowPeer(Window* window) = 0;
  // The main menu, or something in it, changed; null: none now.
  virtual void MainMenuChanged(Menu* main_menu) = 0;
  virtual void ActivateApplication() = 0;
  virtual void SetApplicationHidden(bool hidden) = 0;
  virtual Rect MainScreenVisibleFrame() = 0;
  // Whether the graphics device that drives `window`'s display is a
  // low-power one; false when the back end cannot tell.
  virtual bool WindowDisplayIsLowPower(const Window& /*window*/) { return false; }
  virtual std::string EffectiveAppearanceName() = 0;
  // The modifier keys held right now.
  virtual ModifierFlags CurrentModifierFlags() = 0;
  // Seconds since the system started, the base of event time stamps.
  virtual double SystemUptime();

  // Each Show call puts something up and calls `done` once, unless the
  // returned presentation is destroyed first. With a parent window it is a
  // sheet on it; otherwise it is application-modal.
  virtual std::unique_ptr<Presentation> ShowAlert(
      const Alert& alert, Window* sheet_parent,
      std::function<void(int response, std::string field_text)> done) = 0;
  virtual std::unique_ptr<Presentation> ShowFilePanel(
      const FilePanelRequest& request, Window* sheet_parent,
      std::function<void(int response, std::vector<std::string> paths)> done) = 0;
  virtual std::unique_ptr<Presentation> ChooseIdentity(
      const IdentityRequest& request, Window* sheet_parent,
      std::function<void(std::optional<size_t> chosen)> done) = 0;
  // Prints the document with the print dialog; `done` tells whether it was
  // sent to a printer.
  virtual void PrintPdf(const PrintRequest& request, Window* window,
                        std::function<void(bool printed)> done) = 0;
  virtual void ShowAboutPanel(const AboutPanelOptions& options) = 0;
  // The page setup dialog for later printing.
  virtual void RunPageLayout() = 0;
  virtual std::unique_ptr<PreviewPanelPeer> NewPreviewPanelPeer(
      PreviewPanel* panel) = 0;

  virtual NotificationPresenter* notification_presenter() = 0;
  // The count on the program's launcher icon; none removes it.
  virtual void SetBadgeLabel(const std::optional<std::string>& label) = 0;

  virtual SystemServices* system_services() = 0;
  virtual CrashReporter* crash_reporter() = 0;
  virtual std::unique_ptr<SoftwareUpdater> NewSoftwareUpdater() = 0;
};

}  // namespace platform

#endif  // PLATFORM_DESKTOP_H_
