/*
 * Records what the shell asks of its desktop and plays the user's part in answering. Each alert or
 * panel gets a record for the test to read and, at the same index, a pending answer with a shared
 * open flag. That flag decides who closes it: a direct or scripted answer, or the destruction of
 * the returned presentation, whichever comes first; the later ones then do nothing. Scripts are
 * taken from the front of a queue when something is shown and delivered by a posted task.
 */
#include "platform/fake/fake_desktop.h"

#include <utility>

#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/preview_panel.h"
#include "platform/window.h"
#include "syncer/core/base/log.h"

namespace platform {
namespace {

// Turns calls on a window into log lines such as "front 3 key". It keeps plain pointers, so both
// the desktop and the window must outlive any call on it.
class FakeWindowPeer : public WindowPeer {
 public:
  FakeWindowPeer(FakeDesktop* desktop, Window* window)
      : desktop_(desktop), window_(window) {}

  void PropertiesChanged() override {}
  void OrderFront(bool make_key) override {
    desktop_->Log("front " + Number() + (make_key ? " key" : ""));
  }
  void OrderOut() override { desktop_->Log("out " + Number()); }
  void Miniaturize() override { desktop_->Log("mini " + Number()); }
  void Deminiaturize() override { desktop_->Log("demini " + Number()); }
  void SetFullScreen(bool on) override {
    desktop_->Log("full " + Number() + (on ? " on" : " off"));
  }
  void TabGroupChanged() override { desktop_->Log("tabs " + Number()); }
  // The call carries no state, so the window is asked for its overlay at this moment.
  void OverlayChanged() override {
    desktop_->Log("overlay " + Number() + (window_->overlay() ? " on" : " off"));
  }
  std::optional<std::string> ViewHierarchyDescription() const override {
    return desktop_->view_hierarchy();
  }

 private:
  std::string Number() const { return std::to_string(window_->window_number()); }

  FakeDesktop* const desktop_;
  Window* const window_;
};

// Writes straight into the desktop's two fields, so several peers would share one visible flag and
// one count. Showing a panel that is already visible still adds to the count.
class FakePreviewPeer : public PreviewPanelPeer {
 public:
  FakePreviewPeer(bool* visible, int* shows) : visible_(visible), shows_(shows) {}
  void Show() override {
    *visible_ = true;
    ++*shows_;
  }
  void Hide() override { *visible_ = false; }

 private:
  bool* const visible_;
  int* const shows_;
};

void PostNextTurn(Task task) { Platform::Current()->main_loop()->Post(std::move(task)); }

}  // namespace

// Closes its record when the caller takes the presentation down.
class FakeDesktop::Handle : public Presentation {
 public:
  // The flag is shared with the pending answer, so each side sees when the other has closed the
  // presentation.
  Handle(std::shared_ptr<bool> open, std::function<void()> on_close)
      : open_(std::move(open)), on_close_(std::move(on_close)) {}
  ~Handle() override {
    // After an answer the flag is already false and nothing more happens. Otherwise on_close
    // updates the desktop's record, so a presentation that is still open must be destroyed before
    // the desktop.
    if (*open_) {
      *open_ = false;
      if (on_close_) on_close_();
    }
  }

 private:
  std::shared_ptr<bool> open_;
  std::function<void()> on_close_;
};

FakeDesktop::FakeDesktop() : previous_(Desktop::Install(this)) {}

// Nested fakes must be destroyed in reverse order of making, or this would reinstall a desktop
// that is already gone.
FakeDesktop::~FakeDesktop() { Desktop::Install(previous_); }

std::unique_ptr<WindowPeer> FakeDesktop::NewWindowPeer(Window* window) {
  return std::make_unique<FakeWindowPeer>(this, window);
}

void FakeDesktop::MainMenuChanged(Menu* /*main_menu*/) { ++main_menu_changes_; }

// Shares the open flag of the entry at index, which must therefore have been added to the list
// first.
std::unique_ptr<Presentation> FakeDesktop::Track(std::vector<Pending>* pending,
                                                 size_t index,
                                                 std::function<void()> on_close) {
  return std::make_unique<Handle>((*pending)[index].open, std::move(on_close));
}

std::unique_ptr<Presentation> FakeDesktop::ShowAlert(
    const Alert& alert, Window* sheet_parent,
    std::function<void(int, std::string)> done) {
  ShownAlert shown;
  shown.message_text = alert.message_text;
  shown.informative_text = alert.informative_text;
  shown.style = alert.style;
  shown.buttons = alert.button_titles();
  shown.text_field = alert.accessory_text_field;
  shown.shows_help = alert.shows_help;
  shown.sheet_window = sheet_parent != nullptr ? sheet_parent->window_number() : 0;
  // The record and its pending answer are pushed together and never removed, so one index fits
  // both lists and stays valid. The callbacks capture it rather than a reference, which a growing
  // vector would invalidate.
  const size_t index = alerts_.size();
  alerts_.push_back(std::move(shown));
  alert_answers_.push_back(
      {std::make_shared<bool>(true),
       [this, index, done = std::move(done)](int response, std::string text,
                                             std::vector<std::string>) {
         alerts_[index].open = false;
         alerts_[index].response = response;
         done(response, std::move(text));
       }});
  // The script is used up by this alert even if the test answers it or takes it down before the
  // task runs; AnswerAlert then finds it closed and returns false.
  if (!alert_scripts_.empty()) {
    auto [response, text] = std::move(alert_scripts_.front());
    alert_scripts_.pop_front();
    // The init captures copy or move the structured bindings into the task, because the locals end
    // with this call.
    PostNextTurn([this, index, response = response, text = std::move(text)] {
      AnswerAlert(index, response, text);
    });
  }
  return Track(&alert_answers_, index, [this, index] { alerts_[index].open = false; });
}

std::unique_ptr<Presentation> FakeDesktop::ShowFilePanel(
    const FilePanelRequest& request, Window* sheet_parent,
    std::function<void(int, std::vector<std::string>)> done) {
  const size_t index = panels_.size();
  panels_.push_back(
      {request, sheet_parent != nullptr ? sheet_parent->window_number() : 0, true});
  // One Pending signature serves both alerts and panels; the text argument is ignored here, as the
  // path list is for alerts.
  panel_answers_.push_back(
      {std::make_shared<bool>(true),
       [this, index, done = std::move(done)](int response, std::string,
                                             std::vector<std::string> paths) {
         panels_[index].open = false;
         done(response, std::move(paths));
       }});
  if (!panel_scripts_.empty()) {
    auto [response, paths] = std::move(panel_scripts_.front());
    panel_scripts_.pop_front();
    PostNextTurn([this, index, response = response, paths = std::move(paths)] {
      AnswerPanel(index, response, paths);
    });
  }
  return Track(&panel_answers_, index, [this, index] { panels_[index].open = false; });
}

std::unique_ptr<Presentation> FakeDesktop::ChooseIdentity(
    const IdentityRequest& request, Window* /*sheet_parent*/,
    std::function<void(std::optional<size_t>)> done) {
  identity_requests_.push_back(request);
  auto open = std::make_shared<bool>(true);
  // Without a script the chooser stays up until its presentation is destroyed, and done is never
  // called.
  if (!identity_scripts_.empty()) {
    std::optional<size_t> chosen = identity_scripts_.front();
    identity_scripts_.pop_front();
    PostNextTurn([open, chosen, done = std::move(done)] {
      // Destroying the presentation before this turn clears the flag, which drops the choice.
      if (!*open) return;
      *open = false;
      done(chosen);
    });
  }
  // The identity request record has no open state to update, hence no close callback.
  return std::make_unique<Handle>(open, nullptr);
}

void FakeDesktop::PrintPdf(const PrintRequest& request, Window* window,
                           std::function<void(bool)> done) {
  print_jobs_.push_back({request, window != nullptr ? window->window_number() : 0});
  // Read now, so a later set_print_result affects only later jobs.
  const bool printed = print_result_;
  PostNextTurn([printed, done = std::move(done)] {
    if (done) done(printed);
  });
}

std::unique_ptr<PreviewPanelPeer> FakeDesktop::NewPreviewPanelPeer(PreviewPanel*) {
  return std::make_unique<FakePreviewPeer>(&preview_visible_, &preview_shows_);
}

std::unique_ptr<SoftwareUpdater> FakeDesktop::NewSoftwareUpdater() {
  auto updater = std::make_unique<FakeSoftwareUpdater>();
  // Ownership goes to the caller; this plain pointer is usable only while the caller keeps the
  // updater.
  updaters_.push_back(updater.get());
  return updater;
}

void FakeDesktop::ScriptAlertAnswer(int response, std::string field_text) {
  alert_scripts_.emplace_back(response, std::move(field_text));
}

void FakeDesktop::ScriptPanelAnswer(int response, std::vector<std::string> paths) {
  panel_scripts_.emplace_back(response, std::move(paths));
}

void FakeDesktop::ScriptIdentityChoice(std::optional<size_t> chosen) {
  identity_scripts_.push_back(chosen);
}

bool FakeDesktop::AnswerAlert(size_t index, int response, std::string field_text) {
  // An unknown index and a closed alert are both refused. The flag is cleared before the callback
  // runs, so if done destroys the presentation, its close callback is skipped, and a second answer
  // gets false.
  if (index >= alert_answers_.size() || !*alert_answers_[index].open) return false;
  *alert_answers_[index].open = false;
  // Calls a copy, because done may show another alert, and growing the list would move the
  // function while it is running.
  auto answer = alert_answers_[index].answer;
  answer(response, std::move(field_text), {});
  return true;
}

bool FakeDesktop::AnswerPanel(size_t index, int response,
                              std::vector<std::string> paths) {
  if (index >= panel_answers_.size() || !*panel_answers_[index].open) return false;
  *panel_answers_[index].open = false;
  // Copied for the same reason as in AnswerAlert: done may open another panel.
  auto answer = panel_answers_[index].answer;
  answer(response, "", std::move(paths));
  return true;
}

}  // namespace platform
