// The desktop for the shell's unit tests: no display. Windows, alerts,
// panels and the rest are recorded; alerts, panels and the identity chooser
// wait for an answer from the test, given ahead (Script*) or while they are
// up (Answer*). A scripted answer arrives on the next turn of the main loop,
// so a modal run picks it up.
//
// Needs a FakePlatform (its main loop and clock). Making one installs it as
// Desktop::Current(); destroying it puts back what was installed before.
// Make the Application after it and destroy the Application first.
//
// Thread contract: single-threaded; everything runs on the test's thread.

#ifndef PLATFORM_FAKE_FAKE_DESKTOP_H_
#define PLATFORM_FAKE_FAKE_DESKTOP_H_

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/alert.h"
#include "platform/desktop.h"
#include "platform/fake/fake_services.h"
#include "platform/panels.h"

namespace platform {

class FakeDesktop : public Desktop {
 public:
  struct ShownAlert {
    std::string message_text;
    std::string informative_text;
    AlertStyle style = AlertStyle::kWarning;
    std::vector<std::string> buttons;
    std::optional<AlertTextField> text_field;
    bool shows_help = false;
    // The window it is a sheet on; 0 for a modal alert.
    int sheet_window = 0;
    bool open = true;
    std::optional<int> response;
  };
  struct ShownPanel {
    FilePanelRequest request;
    int sheet_window = 0;
    bool open = true;
  };
  struct PrintJob {
    PrintRequest request;
    int window = 0;
  };

  FakeDesktop();
  ~FakeDesktop() override;

  // Desktop.
  std::unique_ptr<WindowPeer> NewWindowPeer(Window* window) override;
  void MainMenuChanged(Menu* main_menu) override;
  void ActivateApplication() override { ++activations_; }
  void SetApplicationHidden(bool hidden) override { hidden_ = hidden; }
  Rect MainScreenVisibleFrame() override { return screen_; }
  bool WindowDisplayIsLowPower(const Window& /*window*/) override { return low_power_; }
  std::string EffectiveAppearanceName() override { return appearance_; }
  ModifierFlags CurrentModifierFlags() override { return modifier_flags_; }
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
  void ShowAboutPanel(const AboutPanelOptions& options) override {
    about_panels_.push_back(options);
  }
  void RunPageLayout() override { ++page_layouts_; }
  std::unique_ptr<PreviewPanelPeer> NewPreviewPanelPeer(PreviewPanel* panel) override;
  NotificationPresenter* notification_presenter() override { return &notifications_; }
  void SetBadgeLabel(const std::optional<std::string>& label) override {
    badge_labels_.push_back(label);
  }
  SystemServices* system_services() override { return &services_; }
  CrashReporter* crash_reporter() override { return &crash_reporter_; }
  std::unique_ptr<SoftwareUpdater> NewSoftwareUpdater() override;

  // Switches.
  void set_modifier_flags(ModifierFlags flags) { modifier_flags_ = flags; }
  void set_appearance(std::string name) { appearance_ = std::move(name); }
  void set_screen(const Rect& screen) { screen_ = screen; }
  void set_low_power(bool low_power) { low_power_ = low_power; }
  void set_print_result(bool printed) { print_result_ = printed; }
  // What every window tells of its views; none at first.
  void set_view_hierarchy(std::optional<std::string> text) { view_hierarchy_ = std::move(text); }
  const std::optional<std::string>& view_hierarchy() const { return view_hierarchy_; }

  // Answers. A script answers the next alert (panel, chooser) put up.
  void ScriptAlertAnswer(int response, std::string field_text = "");
  void ScriptPanelAnswer(int response, std::vector<std::string> paths = {});
  void ScriptIdentityChoice(std::optional<size_t> chosen);
  // Answers the alert (panel) with that index now; false when it is down.
  bool AnswerAlert(size_t index, int response, std::string field_text = "");
  bool AnswerPanel(size_t index, int response, std::vector<std::string> paths = {});

  // Records.
  const std::vector<ShownAlert>& alerts() const { return alerts_; }
  const std::vector<ShownPanel>& panels() const { return panels_; }
  const std::vector<IdentityRequest>& identity_requests() const { return identity_requests_; }
  const std::vector<PrintJob>& print_jobs() const { return print_jobs_; }
  const std::vector<AboutPanelOptions>& about_panels() const { return about_panels_; }
  int page_layouts() const { return page_layouts_; }
  // What the window peers were told, e.g. "front 3 key", "out 3", "tabs 3",
  // "overlay 3 on".
  const std::vector<std::string>& window_log() const { return window_log_; }
  void clear_window_log() { window_log_.clear(); }
  int main_menu_changes() const { return main_menu_changes_; }
  int activations() const { return activations_; }
  bool hidden() const { return hidden_; }
  bool preview_visible() const { return preview_visible_; }
  int preview_shows() const { return preview_shows_; }
  const std::vector<std::optional<std::string>>& badge_labels() const {
    return badge_labels_;
  }
  FakeNotificationPresenter* notifications() { return &notifications_; }
  FakeSystemServices* services() { return &services_; }
  FakeCrashReporter* fake_crash_reporter() { return &crash_reporter_; }
  // Every updater made, in order; owned by whoever asked for it.
  const std::vector<FakeSoftwareUpdater*>& updaters() const { return updaters_; }

  void Log(std::string entry) { window_log_.push_back(std::move(entry)); }

 private:
  class Handle;
  struct Pending {
    std::shared_ptr<bool> open;
    std::function<void(int, std::string, std::vector<std::string>)> answer;
  };

  std::unique_ptr<Presentation> Track(std::vector<Pending>* pending, size_t index,
                                      std::function<void()> on_close);

  Desktop* const previous_;
  Rect screen_{{0, 0}, {1440, 900}};
  bool low_power_ = false;
  std::string appearance_ = "NSAppearanceNameAqua";
  ModifierFlags modifier_flags_ = 0;
  bool print_result_ = true;
  std::optional<std::string> view_hierarchy_;
  bool hidden_ = false;
  int activations_ = 0;
  int page_layouts_ = 0;
  int main_menu_changes_ = 0;
  bool preview_visible_ = false;
  int preview_shows_ = 0;

  std::deque<std::pair<int, std::string>> alert_scripts_;
  std::deque<std::pair<int, std::vector<std::string>>> panel_scripts_;
  std::deque<std::optional<size_t>> identity_scripts_;
  std::vector<ShownAlert> alerts_;
  std::vector<Pending> alert_answers_;
  std::vector<ShownPanel> panels_;
  std::vector<Pending> panel_answers_;
  std::vector<IdentityRequest> identity_requests_;
  std::vector<PrintJob> print_jobs_;
  std::vector<AboutPanelOptions> about_panels_;
  std::vector<std::string> window_log_;
  std::vector<std::optional<std::string>> badge_labels_;
  std::vector<FakeSoftwareUpdater*> updaters_;
  FakeNotificationPresenter notifications_;
  FakeSystemServices services_;
  FakeCrashReporter crash_reporter_;

};

}  // namespace platform

#endif  // PLATFORM_FAKE_FAKE_DESKTOP_H_
