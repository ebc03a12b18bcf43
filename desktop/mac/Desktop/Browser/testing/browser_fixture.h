// The world of the browser windows' tests: the content views' fixture with
// two signed-in accounts, and a window opener standing in for the
// application delegate that makes real controllers and records what it was
// asked.
//
// Thread contract: built, used and torn down on the test's thread.

#ifndef DESKTOP_MAC_DESKTOP_BROWSER_TESTING_BROWSER_FIXTURE_H_
#define DESKTOP_MAC_DESKTOP_BROWSER_TESTING_BROWSER_FIXTURE_H_

#include <optional>
#include <string>
#include <vector>

#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/Browser/browser_window_opener.h"
#include "desktop/mac/Desktop/WebView/testing/content_view_fixture.h"

namespace browser_testing {

class RecordingOpener : public BrowserWindowOpener {
 public:
  explicit RecordingOpener(const BrowserController::Services* services)
      : services_(services) {}

  BrowserController* NewWindowWithObjectId(const std::optional<std::string>& object_id,
                                           const std::string& user_id,
                                           const std::optional<std::string>& secret_path) override;
  BrowserController* FocusExistingWindowWithObjectId(
      const std::string& object_id, const std::string& user_id,
      const std::optional<std::string>& secret_path) override;
  void ClearNotificationsForObjectId(const std::string& object_id) override {
    cleared.push_back(object_id);
  }

  std::vector<std::optional<std::string>> opened;
  std::vector<std::string> focused;
  std::vector<std::string> cleared;

 private:
  const BrowserController::Services* const services_;
};

class BrowserFixture : public content_view_testing::ContentViewFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A controller of `user_id` whose page rendered at once, showing
  // `object_id` (none: the start screen).
  BrowserController* OpenShown(const std::string& user_id, const std::string& object_id = "");
  // The controller whose window is key.
  BrowserController* KeyController() const;

  BrowserController::Services services_;
  RecordingOpener opener_{&services_};
};

}  // namespace browser_testing

#endif  // DESKTOP_MAC_DESKTOP_BROWSER_TESTING_BROWSER_FIXTURE_H_
