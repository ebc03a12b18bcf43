/*
 * Shows an alert through the current desktop and carries the answer back, either by waiting in a
 * modal run or through a completion. On both roads the field text is stored before the answer is
 * passed on, and the presentation is held until then.
 */
#include "platform/alert.h"

#include <utility>

#include "platform/application.h"
#include "platform/desktop.h"
#include "platform/main_loop.h"
#include "platform/platform.h"

namespace platform {

Alert::~Alert() = default;

std::vector<std::string> Alert::button_titles() const {
  if (buttons_.empty()) return {"OK"};
  return buttons_;
}

int Alert::RunModal() {
  Application* application = Application::Shared();
  presentation_ = Desktop::Current()->ShowAlert(
      *this, nullptr, [this, application](int response, std::string text) {
        field_text_ = std::move(text);
        application->StopModal(response);
      });
  const int response = application->RunModal();
  // Application::AbortModal ends the run without the callback above, so the presentation is
  // released here and not there.
  presentation_.reset();
  return response;
}

void Alert::BeginSheetModal(Window* window,
                            std::function<void(int response)> completion) {
  presentation_ = Desktop::Current()->ShowAlert(
      *this, window,
      [this, completion = std::move(completion)](int response, std::string text) {
        field_text_ = std::move(text);
        // The presentation runs this callback; it goes on the next turn.
        std::shared_ptr<Presentation> done(std::move(presentation_));
        Platform::Current()->main_loop()->Post([done] {});
        if (completion) completion(response);
      });
}

}  // namespace platform
