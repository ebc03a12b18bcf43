/*
 * Checks that the shared preview panel takes the key window's controller as its own, and that the
 * begin and end calls travel on to a manager of the content view. The fixture installs a recording
 * manager in the views it creates, and the manager appends to a list that the test then compares
 * in order.
 */
#include <memory>
#include <vector>

#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/Browser/testing/browser_fixture.h"
#include "gtest/gtest.h"
#include "platform/preview_panel.h"

namespace {
namespace DRUX_UNITY_ID {

// A content view's previews, recording the panel's control.
class RecordingPreviews : public ContentViewManager, public platform::PreviewPanelController {
 public:
  // The list belongs to the fixture and is borrowed here, so it has to outlive the content views
  // that hold these managers.
  explicit RecordingPreviews(std::vector<const char*>* calls) : calls_(calls) {}
  platform::PreviewPanelController* preview_panel_controller() override { return this; }
  bool AcceptsPreviewPanelControl(platform::PreviewPanel*) override { return true; }
  void BeginPreviewPanelControl(platform::PreviewPanel*) override { calls_->push_back("begin"); }
  void EndPreviewPanelControl(platform::PreviewPanel*) override { calls_->push_back("end"); }

 private:
  std::vector<const char*>* const calls_;
};

class BrowserControllerPreviewPanelTest : public browser_testing::BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    // The installer has to be in place before the test opens a window, or that window's view would
    // get no recorder.
    content_views_->set_manager_installer([this](ContentView*) {
      std::vector<std::unique_ptr<ContentViewManager>> managers;
      managers.push_back(std::make_unique<RecordingPreviews>(&calls_));
      return managers;
    });
  }

  std::vector<const char*> calls_;
};

TEST_F(BrowserControllerPreviewPanelTest, TheKeyWindowPassesThePanelToItsPreviewsUntilItGoes) {
  BrowserController* controller = OpenShown(kUserA);
  ASSERT_EQ(KeyController(), controller);
  platform::PreviewPanel* panel = platform::PreviewPanel::Shared();
  panel->MakeKeyAndOrderFront();
  EXPECT_EQ(panel->controller(), controller);
  EXPECT_EQ(calls_, (std::vector<const char*>{"begin"}));

  // A controller that goes lets go of the panel first.
  BrowserController::ReleaseAll();
  platform_.RunUntilIdle();
  // The end call has to come exactly once and after begin, which comparing the whole list checks.
  EXPECT_EQ(calls_, (std::vector<const char*>{"begin", "end"}));
  EXPECT_FALSE(panel->is_visible());
  EXPECT_EQ(panel->controller(), nullptr);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
