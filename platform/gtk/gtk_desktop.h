// The desktop on GTK 3. Each window is a page in a GtkNotebook inside a
// GtkApplicationWindow (a frame) with the menu bar and the toolbar above
// it; a tab group is one frame holding several pages, with its tabs shown.
// Alerts are GtkMessageDialogs (as sheets: modal and transient for their
// window), panels GtkFileChooserNative, printing goes through the print
// dialog to a print job that takes the PDF as it is, notifications through
// libnotify, the launcher badge as the launcher-entry D-Bus signal.
// SIGTERM, SIGINT and the session manager's end of the session quit the
// application as its Quit item does.
//
// Keys: Control and Alt act as the platform's Command and Option, Super as
// its Control. Every GDK event passes through the application object
// (Application::DispatchEvent) before GTK handles it; a key it used as a key
// equivalent goes no further. The Services menu is not shown; alternate
// menu items are not shown either (GTK menus have no Option-held
// variants).
//
// Thread contract: main thread only; the GTK main context is GLib's default
// one, which the platform's main loop turns.

#ifndef PLATFORM_GTK_GTK_DESKTOP_H_
#define PLATFORM_GTK_GTK_DESKTOP_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkPageSetup GtkPageSetup;
typedef struct _GtkPrintSettings GtkPrintSettings;
typedef union _GdkEvent GdkEvent;

namespace platform {

class GtkFrame;
class GtkNotificationPresenter;
class GtkSystemServices;

class GtkDesktop : public Desktop {
 public:
  // `crash_reporter` is not owned and must outlive the desktop.
  explicit GtkDesktop(CrashReporter* crash_reporter);
  ~GtkDesktop() override;

  // Opens the display; false (logged) when there is none. Installs the
  // desktop as Desktop::Current() on success.
  bool Init();

  // Desktop.
  std::unique_ptr<WindowPeer> NewWindowPeer(Window* window) override;
  void MainMenuChanged(Menu* main_menu) override;
  void ActivateApplication() override;
  void SetApplicationHidden(bool hidden) override;
  Rect MainScreenVisibleFrame() override;
  std::string EffectiveAppearanceName() override;
  ModifierFlags CurrentModifierFlags() override;
  std::unique_ptr<Presentation> ShowAlert(
      const Alert& alert, Window* sheet_parent,
      std::function<void(int, std::string)> done) override;
  std::unique_ptr<Presentation> ShowFilePanel(
      const FilePanelRequest& request, Window* sheet_parent,
      std::function<void(int, std::vector<std::string>)> done) override;
  std::unique_ptr<Presentation> ChooseIdentity(
      const IdentityRequest& request, Window* sheet_parent,
      std::function<void(std::optional<size_t>)> done) override;
  void PrintPdf(const PrintRequest& request, Window* window,
                std::function<void(bool)> done) override;
  void ShowAboutPanel(const AboutPanelOptions& options) override;
  void RunPageLayout() override;
  std::unique_ptr<PreviewPanelPeer> NewPreviewPanelPeer(PreviewPanel* panel) override;
  NotificationPresenter* notification_presenter() override;
  void SetBadgeLabel(const std::optional<std::string>& label) override;
  SystemServices* system_services() override;
  CrashReporter* crash_reporter() override { return crash_reporter_; }
  std::unique_ptr<SoftwareUpdater> NewSoftwareUpdater() override;

  // The box a window's content goes into (web views and the like).
  static GtkWidget* ContentArea(Window* window);
  // The GTK window that shows `window` now.
  static GtkWidget* ToplevelOf(Window* window);

  // For tests: the newest dialog this desktop put up, or null.
  GtkWidget* newest_dialog() const { return newest_dialog_; }
  // For tests: queues a key press for `target` as if the user typed it.
  static void SynthesizeKeyPress(GtkWidget* target, unsigned keyval, unsigned gdk_state);

  GtkApplication* gtk_application() const { return application_; }

  // Internal: frames register here; the menu bar is rebuilt in them.
  void AddFrame(GtkFrame* frame);
  void RemoveFrame(GtkFrame* frame);
  uint64_t menu_generation() const { return menu_generation_; }
  void set_newest_dialog(GtkWidget* dialog) { newest_dialog_ = dialog; }
  // The toplevel that modal dialogs belong to: the key window's, or null.
  GtkWidget* ModalParent(Window* sheet_parent) const;

 private:
  static void HandleEvent(GdkEvent* event, void* data);
  void RebuildMenus();

  CrashReporter* const crash_reporter_;
  Desktop* previous_ = nullptr;
  bool installed_ = false;
  GtkApplication* application_ = nullptr;
  std::vector<GtkFrame*> frames_;
  uint64_t menu_generation_ = 0;
  unsigned menu_rebuild_source_ = 0;
  unsigned signal_sources_[2] = {0, 0};
  GtkWidget* newest_dialog_ = nullptr;
  GtkPageSetup* page_setup_ = nullptr;
  GtkPrintSettings* print_settings_ = nullptr;
  std::unique_ptr<GtkNotificationPresenter> notifications_;
  std::unique_ptr<GtkSystemServices> services_;
};

}  // namespace platform

#endif  // PLATFORM_GTK_GTK_DESKTOP_H_
