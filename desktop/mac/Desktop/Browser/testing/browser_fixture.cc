/*
 * Makes the controllers that browser window tests work with and releases them afterwards. SetUp
 * fills the services from which both OpenShown and the opener create controllers, so nothing is
 * opened before it. OpenShown takes a window through its whole render, while the opener only
 * arranges for it to be shown on render.
 */
#include "desktop/mac/Desktop/Browser/testing/browser_fixture.h"

namespace browser_testing {

BrowserController* RecordingOpener::NewWindowWithObjectId(
    const std::optional<std::string>& object_id, const std::string& user_id,
    const std::optional<std::string>& /*secret_path*/) {
  opened.push_back(object_id);
  BrowserController* controller = BrowserController::Create(*services_, user_id);
  if (object_id) controller->content_view()->set_active_object_id(*object_id);
  controller->ShowWindowOnAppRender();
  return controller;
}

BrowserController* RecordingOpener::FocusExistingWindowWithObjectId(
    const std::string& object_id, const std::string& user_id,
    const std::optional<std::string>& /*secret_path*/) {
  focused.push_back(object_id);
  BrowserController* found = BrowserController::InstanceForObjectId(object_id, user_id);
  if (found) found->window()->MakeKeyAndOrderFront();
  return found;
}

void BrowserFixture::SetUp() {
  ContentViewFixture::SetUp();
  // The content views belong to the base fixture, so its SetUp runs first.
  services_.content_views = content_views_.get();
  services_.opener = &opener_;
  services_.developer_user_id = kUserB;
  SignIn({kUserA, kUserB});
}

void BrowserFixture::TearDown() {
  // Controllers are released, and the work this leaves is run, before the base fixture is torn
  // down.
  BrowserController::ReleaseAll();
  platform_.RunUntilIdle();
  ContentViewFixture::TearDown();
}

BrowserController* BrowserFixture::OpenShown(const std::string& user_id,
                                             const std::string& object_id) {
  BrowserController* controller = BrowserController::Create(services_, user_id);
  if (!object_id.empty()) controller->content_view()->set_active_object_id(object_id);
  // Asked for before the render is reported on the next line, as that report is what the window
  // waits for.
  controller->ShowWindowOnAppRender();
  controller->ContentViewDidRenderApp(controller->content_view());
  // The page paints, and the cover goes.
  platform_.RunUntilIdle();
  return controller;
}

BrowserController* BrowserFixture::KeyController() const {
  return BrowserController::ForWindow(application_.key_window());
}

}  // namespace browser_testing
