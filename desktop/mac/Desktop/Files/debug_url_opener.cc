/*
 * Opens the web URL carried by a link in one of a few listed browsers. HandleURL takes the program
 * from the link's path and the URL from its fragment, OpenEncodedURL decodes the URL, and OpenURL
 * makes the checks and starts the launcher. The outcome returns through nested callbacks: the one
 * HandleURL adds tells the user first and then the caller. Code that enters at the two later steps
 * gets the outcome but no sheet and no closed window.
 */
#include "desktop/mac/Desktop/Files/debug_url_opener.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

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

// A link that is switched off or names no program leaves the user without a message; only the log
// tells of it.
void TellUser(DebugURLOpener::Outcome outcome) {
  switch (outcome) {
    case DebugURLOpener::Outcome::kOpened:
      CloseMainWindow();
      break;
    case DebugURLOpener::Outcome::kRefused:
    case DebugURLOpener::Outcome::kFailed:
      ShowFailureSheet();
      break;
    case DebugURLOpener::Outcome::kDisabled:
    case DebugURLOpener::Outcome::kNoApplication:
      break;
  }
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
  // Never freed, so the reference handed out stays valid even while the program's statics are
  // destroyed.
  static const std::vector<std::string>* const allowed = new std::vector<std::string>{
      "firefox",       "org.mozilla.firefox",   "google-chrome",     "chromium",
      "chromium-browser", "org.chromium.Chromium", "org.gnome.Epiphany",
  };
  return *allowed;
}

bool DebugURLOpener::Enabled() const {
  // The default is read for each link, so switching it takes effect without a new opener.
  return development_build_ && defaults_->GetBool(kEnableDebugUiKey);
}

void DebugURLOpener::HandleURL(const platform::Url& url, Done done) {
  const std::string& path = url.path();
  // Drops the leading slash: "/firefox" gives "firefox" and "/" gives an empty name. The test for
  // an empty path is needed, since substr(1) throws on an empty string.
  const std::string application = path.empty() ? "" : path.substr(1);
  OpenEncodedURL(url.fragment().value_or(""), application,
                 [done = std::move(done)](Outcome outcome) {
                   TellUser(outcome);
                   if (done) done(outcome);
                 });
}

void DebugURLOpener::OpenEncodedURL(const std::string& encoded,
                                    const std::string& application, Done done) {
  std::string plus_as_blank = encoded;
  // Has to come before the percent decoding, or an escaped plus would turn into a blank too:
  // "a+b%2Bc" must become "a b+c".
  std::replace(plus_as_blank.begin(), plus_as_blank.end(), '+', ' ');
  const std::optional<std::string> decoded = syncer::PercentDecode(plus_as_blank);
  // Text that does not decode goes on as an empty URL, which has no scheme and so ends as kRefused
  // once the earlier checks pass.
  OpenURL(decoded.value_or(""), application, std::move(done));
}

void DebugURLOpener::OpenURL(const std::string& url, const std::string& application,
                             Done done) {
  // Holds `done` by reference and serves the early returns only; the launch below moves `done`
  // away, after which this must not be called.
  const auto answer = [&done](Outcome outcome) {
    if (done) done(outcome);
  };
  if (!Enabled()) {
    LOG(WARN) << "Dogfood links are off (development builds with "
              << kEnableDebugUiKey << " only)";
    answer(Outcome::kDisabled);
    return;
  }
  if (application.empty()) {
    LOG(ERROR) << "A dogfood link names no application; nothing opened";
    answer(Outcome::kNoApplication);
    return;
  }
  const std::vector<std::string>& allowed = AllowedApplications();
  if (std::find(allowed.begin(), allowed.end(), application) == allowed.end()) {
    // Logs the length and not the name, which is still arbitrary text from the link. Past this
    // check the name is one from the list and is logged as it is.
    LOG(WARN) << "Dogfood link for an application not allowed (" << application.size()
              << " characters); nothing opened";
    answer(Outcome::kRefused);
    return;
  }
  if (!IsWebUrl(url)) {
    LOG(WARN) << "Dogfood link to " << application
              << " refused: only http and https URLs open";
    answer(Outcome::kRefused);
    return;
  }
  // The callback captures its own copies and not `this`, which lets it outlive the opener.
  services_->LaunchProcess(
      {"gtk-launch", application, url},
      [application, done = std::move(done)](bool succeeded) {
        if (!succeeded) LOG(WARN) << "gtk-launch failed to open a link in " << application;
        if (done) done(succeeded ? Outcome::kOpened : Outcome::kFailed);
      });
}
