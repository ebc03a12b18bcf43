// A message to the user with buttons: run modally (the caller waits in a
// nested run of the main loop, in the modal-panel mode) or as a sheet on a
// window (the caller goes on; the completion gets the answer). Buttons
// answer 1000 for the first, 1001 for the second and so on; an alert with no
// button gets "OK". Application::AbortModal ends a modal alert with
// kModalResponseAbort.
//
// Thread contract: main thread only.

#ifndef PLATFORM_ALERT_H_
#define PLATFORM_ALERT_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/modal.h"

namespace platform {

class Window;

enum class AlertStyle { kWarning = 0, kInformational = 1, kCritical = 2 };

// A one-line text field under the informative text.
struct AlertTextField {
  std::string text;
  Size size{360, 24};
  bool has_focus = true;
};

class Alert {
 public:
  Alert() = default;
  ~Alert();

  Alert(const Alert&) = delete;
  Alert& operator=(const Alert&) = delete;

  std::string message_text;
  std::string informative_text;
  AlertStyle style = AlertStyle::kWarning;
  std::optional<AlertTextField> accessory_text_field;
  bool shows_help = false;
  // Called when the help button is pressed; the alert stays up.
  std::function<void()> help_handler;

  void AddButton(std::string title) { buttons_.push_back(std::move(title)); }
  // The buttons as shown: "OK" alone when none was added.
  std::vector<std::string> button_titles() const;

  // Returns the answer.
  int RunModal();
  void BeginSheetModal(Window* window, std::function<void(int response)> completion);

  // The text field's text once the alert was answered.
  const std::string& field_text() const { return field_text_; }

 private:
  std::vector<std::string> buttons_;
  std::string field_text_;
  std::unique_ptr<Presentation> presentation_;
};

}  // namespace platform

#endif  // PLATFORM_ALERT_H_
