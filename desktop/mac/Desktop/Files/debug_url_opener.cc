#include "desktop/mac/Desktop/Files/debug_url_opener.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "cocoa/Core/deployment.h"
#include "platform/alert.h"
#include "platform/application.h"
#include "platform/defaults.h"
#include "platform/desktop.h"
#include "platform/platform.h"
#include "platform/system_services.h"
#include "platform/url.h"
#include "platform/window.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/percent_decode.h"

namespace {

// http or https by its scheme; blanks from "+" may stay in the rest.
bool IsWebUrl(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return (scheme == "http" || scheme == "https") && url.compare(colon, 3, "://") == 0;
}

void ShowFailureSheet() {
  platform::Application* app = platform::Application::SharedIfAny();
  platform::Window* main = app != nullptr ? app->main_window() : nullptr;
  if (main == nullptr) return;
  auto alert = std::make_shared<platform::Alert>();
  alert->message_text = "Failed opening dogfood URL";
  alert->informative_text = "Make sure the application is installed.";
  alert->AddButton("Ok");
  // The alert lives until its sheet is answered.
  alert->BeginSheetModal(main, [alert](int) {});
}

void CloseMainWindow() {
  platform::Application* app = platform::Application::SharedIfAny();
  platform::Window* main = app != nullptr ? app->main_window() : nullptr;
  if (main != nullptr) main->PerformClose();
}

}  // namespace

DebugURLOpener::DebugURLOpener(bool development_build, platform::Defaults* defaults,
                               platform::SystemServices* services)
    : development_build_(development_build), defaults_(defaults), services_(services) {}

DebugURLOpener DebugURLOpener::ForProgram() {
  return DebugURLOpener(Deployment::Current().development_build,
                        platform::Platform::Current()->defaults(),
                        platform::Desktop::Current()->system_services());
}

const std::vector<std::string>& DebugURLOpener::AllowedApplications() {
  static const std::vector<std::string>* const allowed = new std::vector<std::string>{
      "firefox",       "org.mozilla.firefox",   "google-chrome",     "chromium",
      "chromium-browser", "org.chromium.Chromium", "org.gnome.Epiphany",
  };
  return *allowed;
}

bool DebugURLOpener::Enabled() const {
  return development_build_ && defaults_->GetBool(kEnableDebugUiKey);
}

DebugURLOpener::Outcome DebugURLOpener::HandleURL(const platform::Url& url) {
  const std::string& path = url.path();
  const std::string application = path.empty() ? "" : path.substr(1);
  const Outcome outcome = OpenEncodedURL(url.fragment().value_or(""), application);
  switch (outcome) {
    case Outcome::kOpened:
      CloseMainWindow();
      break;
    case Outcome::kRefused:
    case Outcome::kFailed:
      ShowFailureSheet();
      break;
    case Outcome::kDisabled:
    case Outcome::kNoApplication:
      break;
  }
  return outcome;
}

DebugURLOpener::Outcome DebugURLOpener::OpenEncodedURL(const std::string& encoded,
                                                       const std::string& application) {
  std::string plus_as_blank = encoded;
  std::replace(plus_as_blank.begin(), plus_as_blank.end(), '+', ' ');
  const std::optional<std::string> decoded = syncer::PercentDecode(plus_as_blank);
  return OpenURL(decoded.value_or(""), application);
}

DebugURLOpener::Outcome DebugURLOpener::OpenURL(const std::string& url,
                                                const std::string& application) {
  if (!Enabled()) {
    LOG(WARN) << "Dogfood links are off (development builds with "
              << kEnableDebugUiKey << " only)";
    return Outcome::kDisabled;
  }
  if (application.empty()) {
    LOG(ERROR) << "A dogfood link names no application; nothing opened";
    return Outcome::kNoApplication;
  }
  const std::vector<std::string>& allowed = AllowedApplications();
  if (std::find(allowed.begin(), allowed.end(), application) == allowed.end()) {
    LOG(WARN) << "Dogfood link for an application not allowed (" << application.size()
              << " characters); nothing opened";
    return Outcome::kRefused;
  }
  if (!IsWebUrl(url)) {
    LOG(WARN) << "Dogfood link to " << application
              << " refused: only http and https URLs open";
    return Outcome::kRefused;
  }
  if (!services_->LaunchProcess({"gtk-launch", application, url})) {
    LOG(WARN) << "Could not start gtk-launch for " << application;
    return Outcome::kFailed;
  }
  return Outcome::kOpened;
}
