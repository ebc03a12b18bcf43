/*
 * Answers the watchers' questions from the running program. Nothing is cached: each call looks up
 * the container, account or window again, so the answers follow sign-ins and window changes. The
 * two helpers turn a missing container into a null Syncer, and the methods turn null into false,
 * no value or no action.
 */
#include "desktop/mac/Desktop/Watchers/live_shell_state.h"

#include "cocoa/Core/host.h"
#include "desktop/mac/Desktop/Browser/browser_controller.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "platform/application.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/store/database.h"

namespace {

// Null has two causes that callers need not tell apart: no container exists, or it has no default
// account.
Syncer* DefaultSyncer() {
  Application* container = Application::instance();
  return container != nullptr ? container->DefaultSyncer() : nullptr;
}

Syncer* SyncerFor(const std::string& user_id) {
  Application* container = Application::instance();
  return container != nullptr ? container->SyncerForUserId(user_id) : nullptr;
}

}  // namespace

// True means the metric was handed to the account's Syncer, not that it was uploaded.
bool LiveShellState::RecordProgramMetric(const std::string& name, const MetricArgs& args) {
  Syncer* syncer = DefaultSyncer();
  if (syncer == nullptr) return false;
  syncer->RecordMetric(name, args);
  return true;
}

void LiveShellState::UploadProgramMetrics() {
  if (Syncer* syncer = DefaultSyncer()) syncer->UploadMetrics();
}

size_t LiveShellState::BrowserWindowCount() const { return BrowserController::WindowCount(); }

std::optional<std::string> LiveShellState::MainBrowserWindowUserId() const {
  platform::Application* application = platform::Application::SharedIfAny();
  if (application == nullptr || application->main_window() == nullptr) return std::nullopt;
  // A main window without a BrowserController, such as one of another kind, gives no user.
  BrowserController* controller = BrowserController::ForWindow(application->main_window());
  if (controller == nullptr) return std::nullopt;
  return controller->user_id();
}

bool LiveShellState::GetRolloutState(const std::string& user_id,
                                     proto::rollouts::RolloutState* state) {
  Syncer* syncer = SyncerFor(user_id);
  if (syncer == nullptr) return false;
  syncer->GetRolloutState(state);
  return true;
}

bool LiveShellState::LoadUser(const std::string& user_id, syncer::User* user) {
  Syncer* syncer = SyncerFor(user_id);
  // A missing account and an account without a database both end up as a null database.
  syncer::Database* database = syncer != nullptr ? syncer->database() : nullptr;
  return database != nullptr && database->LoadObject(user_id, user, /*follow_temp_ids=*/true);
}

bool LiveShellState::HostForUser(const std::string& user_id, Host* host) {
  Syncer* syncer = SyncerFor(user_id);
  if (syncer == nullptr) return false;
  *host = syncer->host();
  return true;
}
