/*
 * Turns requests for an object, a start screen or a chat mole into browser windows, looking the
 * account up in the current container each time instead of keeping a pointer to it. The focusing
 * operations first search the open windows; what they don't find passes to the open-window step,
 * which builds a window and may fold it into an existing one, or straight to the new-window step.
 * A new window is created and returned before its page has anything to load: the start options are
 * filled first, the seed is added to them, and the continuation then loads the page. Work that
 * crosses a queue looks up its account or window again on return, since either may have gone.
 */
#include "desktop/mac/Desktop/Application/application_delegate.h"

#include <memory>
#include <utility>

#include "clientperf.pb.h"
#include "cocoa/Core/environment.h"
#include "desktop/mac/Desktop/Application/browser_notification_windows.h"
#include "desktop/mac/Desktop/Application/start_options.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Notifications/object_notifications_manager.h"
#include "desktop/mac/Desktop/WebView/content_web_view_routing.h"
#include "metrics.pb.h"
#include "platform/alert.h"
#include "platform/defaults.h"
#include "platform/main_loop.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "platform/web_context.h"
#include "platform/window.h"
#include "syncer.pb.h"
#include "syncer/app/engine/application.h"
#include "syncer/app/runtime/metrics.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/local_indexes.h"

namespace {

// Monotonic, so the difference of two readings stays right when the wall clock is changed; a
// single reading is no time of day.
double NowSeconds() {
  return platform::Platform::Current()->monotonic_clock()->NowMicros() / 1e6;
}

// Takes seconds and records milliseconds: 0.25 becomes 250. An account whose engine does not exist
// records nothing.
void RecordSeedDuration(Syncer* syncer, double seconds) {
  syncer::Application* engine = syncer->application();
  if (!engine) return;
  proto::metrics::ClientperfMetric metric;
  metric.set_metric(proto::clientperf::DESKTOP_APP_LOAD_SEED_DATA);
  metric.set_time(seconds * 1000);
  engine->metrics()->Record(metric);
}

constexpr char kSpellingCorrectionKey[] = "WebAutomaticSpellingCorrectionEnabled";

// What the web views read: spell checking on, smart dashes and quotes off,
// and automatic correction off until the user turns it on (stored, so that
// the user's later choice persists). Then http(s) requests go through the
// program's URL protocols; nothing else switches routing on at start.
void ConfigureWebKit() {
  platform::Defaults* defaults = platform::Platform::Current()->defaults();
  // Registered values act as fallbacks, whereas the correction setting below is written to the
  // store, and only when no value is found, so a stored true survives the next start.
  defaults->RegisterDefaults({{"WebContinuousSpellCheckingEnabled", {true}},
                              {"WebAutomaticDashSubstitutionEnabled", {false}},
                              {"WebAutomaticQuoteSubstitutionEnabled", {false}}});
  if (!defaults->Get(kSpellingCorrectionKey)) defaults->SetBool(kSpellingCorrectionKey, false);
  if (platform::WebContext::CurrentIfAny()) ContentWebViewRouting::SwitchOn();
}

}  // namespace

ApplicationDelegate::ApplicationDelegate() {
  ConfigureWebKit();
  InstallMenus();
}

ApplicationDelegate::ApplicationDelegate(const BrowserController::Services& window_services)
    : window_services_(window_services) {
  // Set on the delegate's own copy, replacing any opener the caller supplied, so that windows made
  // from these services send their requests here.
  window_services_.opener = this;
  ConfigureWebKit();
  InstallMenus();
}

// The sign-in controller goes first, while the container is still reachable through
// Application::instance(). The global pointer is cleared before the member itself is destroyed,
// and only if it points to this delegate's container; one installed by someone else stays.
ApplicationDelegate::~ApplicationDelegate() {
  login_controller_.reset();
  if (application_ && Application::instance() == application_.get()) {
    Application::set_instance(nullptr);
  }
}

// A main window that belongs to no browser controller, such as a panel, falls through to the
// container's default user. A result therefore also proves that a container exists, which
// OpenFallbackWindowFor relies on.
ApplicationDelegate::OptionalString ApplicationDelegate::ActiveUserId() const {
  Application* container = Application::instance();
  if (!container) return std::nullopt;
  platform::Application* app = platform::Application::SharedIfAny();
  if (app) {
    if (BrowserController* main = BrowserController::ForWindow(app->main_window())) {
      return main->user_id();
    }
  }
  return container->default_user_id();
}

bool ApplicationDelegate::HasEngineOwner(const std::string& user_id) const {
  Application* container = Application::instance();
  if (container && container->SyncerForUserId(user_id)) return true;
  LOG(ERROR) << "No signed-in account " << user_id << " for a window; nothing opens";
  return false;
}

// --- Start options ---------------------------------------------------------------------

bool ApplicationDelegate::FillInitOptions(syncer::InitOptions* options, int64_t window_index,
                                          const std::string& user_id) {
  // This check has to come first: it covers both a missing container and an unknown user, and the
  // next lines dereference both without testing.
  if (!HasEngineOwner(user_id)) return false;
  Syncer* syncer = Application::instance()->SyncerForUserId(user_id);
  StartOptions::Fill(options, window_index, *syncer, multi_account_has_employee_,
                     Environment::BuildAutoIncrement());
  return true;
}

bool ApplicationDelegate::AddSeedDataToInitOptions(syncer::InitOptions* options,
                                                   const OptionalString& object_id,
                                                   const OptionalString& secret_path,
                                                   const std::string& user_id,
                                                   std::function<void()> continuation) {
  if (!HasEngineOwner(user_id)) return false;
  std::shared_ptr<Syncer> syncer = Application::instance()->SharedSyncerForUserId(user_id);
  if (StartOptions::AddSeedData(syncer, options, object_id, secret_path,
                                std::move(continuation))) {
    return true;
  }
  // The continuation was already moved into the call above, so it cannot be run from here.
  LOG(ERROR) << "The queues of " << user_id << " are stopped; no seed for its window";
  return false;
}

// --- New windows ---------------------------------------------------------------------

BrowserController* ApplicationDelegate::NewWindowWithObjectId(const OptionalString& object_id,
                                                              const std::string& user_id,
                                                              const OptionalString& secret_path,
                                                              const StartFlags& flags) {
  // Without a container or content views there is nothing to fall back to, so this returns before
  // the account check.
  if (!Application::instance() || !window_services_.content_views) return nullptr;
  if (!HasEngineOwner(user_id)) {
    // The fallback's window is not returned: callers get null and so don't treat another account's
    // start screen as the window they asked for.
    OpenFallbackWindowFor(user_id);
    return nullptr;
  }
  BrowserController* controller = BrowserController::Create(window_services_, user_id);
  controller->ShowWindowOnAppRender();
  // Shared because the continuation runs after this method may have returned; the options filled
  // here, the seed added to them and the page load all use this one object.
  auto options = std::make_shared<syncer::InitOptions>();
  options->set_show_signals_on_load(flags.open_signals);
  options->set_open_mole_on_load(flags.open_mole);
  options->set_open_copy_template_dialog_on_load(flags.open_copy_template_dialog);
  if (flags.source) options->set_open_thread_source(*flags.source);
  FillInitOptions(options.get(), controller->content_view()->window_index(), user_id);
  const double start = NowSeconds();
  // The controller may close before the seed is back; find it by its view.
  const int window_number = controller->window()->window_number();
  AddSeedDataToInitOptions(options.get(), object_id, secret_path, user_id,
                           [options, start, window_number, user_id] {
    // The account may have signed out while the seed loaded, and then the duration is not
    // recorded. The measured time includes waiting on the queue and the way back, not just the
    // reading.
    if (Syncer* syncer = Application::instance()
                             ? Application::instance()->SyncerForUserId(user_id)
                             : nullptr) {
      RecordSeedDuration(syncer, NowSeconds() - start);
    }
    platform::Application* app = platform::Application::SharedIfAny();
    BrowserController* target =
        app ? BrowserController::ForWindow(app->WindowWithNumber(window_number)) : nullptr;
    // A window closed in the meantime gives no target, and its seed is dropped.
    if (target) target->content_view()->LoadWithInitOptions(*options);
  });
  return controller;
}

BrowserController* ApplicationDelegate::NewWindow() {
  const OptionalString user = ActiveUserId();
  return user ? NewWindowWithUserId(*user) : nullptr;
}

BrowserController* ApplicationDelegate::NewWindowWithUserId(const std::string& user_id) {
  return NewWindowWithObjectId(std::nullopt, user_id, std::nullopt, StartFlags());
}

BrowserController* ApplicationDelegate::NewWindowWithObjectId(const OptionalString& object_id,
                                                              const std::string& user_id,
                                                              const OptionalString& secret_path) {
  return NewWindowWithObjectId(object_id, user_id, secret_path, StartFlags());
}

// Example: a link for signed-out user B while A is active opens A's start screen. If A itself is
// the user without an owner, nothing opens. The last two conditions also end the recursion,
// because OpenDefaultWindowForUserId calls back here for a user without an owner.
void ApplicationDelegate::OpenFallbackWindowFor(const std::string& user_id) {
  const OptionalString active = ActiveUserId();
  if (!active || *active == user_id || !Application::instance()->SyncerForUserId(*active)) {
    return;
  }
  LOG(ERROR) << "Opening the start screen of " << *active << " instead of a window of "
             << user_id;
  OpenDefaultWindowForUserId(*active);
}

// --- Open windows ----------------------------------------------------------------------

BrowserController* ApplicationDelegate::OpenWindowWithObjectId(const OptionalString& object_id,
                                                               const std::string& user_id,
                                                               const OptionalString& secret_path,
                                                               const StartFlags& flags) {
  // Looked up before the new window exists, so the result cannot be the window that is about to be
  // made.
  BrowserController* front = BrowserController::InstanceForUserId(user_id);
  StartFlags without_mole = flags;
  // The mole flag is dropped on this route; OpenChatMoleWithThreadId calls the new-window
  // operation directly to keep it.
  without_mole.open_mole = false;
  BrowserController* created = NewWindowWithObjectId(object_id, user_id, secret_path, without_mole);
  if (!created) return nullptr;
  if (!front) return created;
  front->AddTabToWindow(created);
  // Callers get the controller of the window that took the tab, not that of the new page.
  return front;
}

BrowserController* ApplicationDelegate::OpenWindowWithObjectId(const std::string& object_id) {
  const OptionalString user = ActiveUserId();
  if (!user) return nullptr;
  return OpenWindowWithObjectId(object_id, *user, std::nullopt, StartFlags());
}

// Returns before any window exists: the unseen count is read on the account's queue, and the
// window is made on the main loop afterwards.
void ApplicationDelegate::OpenDefaultWindowForUserId(const std::string& user_id) {
  if (!HasEngineOwner(user_id)) {
    OpenFallbackWindowFor(user_id);
    return;
  }
  std::shared_ptr<Syncer> syncer = Application::instance()->SharedSyncerForUserId(user_id);
  platform::OperationQueue* queue = syncer->operation_queue();
  if (!queue) return;
  platform::MainLoop* main_loop = platform::Platform::Current()->main_loop();
  // The captured shared pointer keeps the account's owner, and with it the database, alive through
  // both steps even if the user signs out.
  queue->AddOperation([this, syncer, user_id, main_loop] {
    const int64_t unseen = syncer->database()->local_indexes()->SignalsNumUnseen();
    main_loop->Post([this, syncer, user_id, unseen] {
      StartFlags flags;
      // Three unseen signals open the window with the signals showing; zero gives the plain start
      // screen.
      flags.open_signals = unseen != 0;
      // The account is checked again inside this call, so a sign-out since the count leads to the
      // fallback.
      OpenWindowWithObjectId(std::nullopt, user_id, std::nullopt, flags);
    });
  });
}

BrowserController* ApplicationDelegate::FocusExistingWindowWithObjectId(
    const std::string& object_id, const std::string& user_id, const OptionalString& secret_path) {
  BrowserController* found = BrowserController::InstanceForObjectId(object_id, user_id);
  Application* container = Application::instance();
  // The open windows are searched by object id first. Only when that fails and a secret path is
  // given does the local store translate the path into an id for a second search; a missing
  // account, store or autocomplete counts as not found.
  if (!found && secret_path && container) {
    Syncer* syncer = container->SyncerForUserId(user_id);
    syncer::Autocomplete* autocomplete =
        syncer && syncer->database() ? syncer->database()->autocomplete() : nullptr;
    std::string resolved;
    if (autocomplete && autocomplete->GetIdForSecretPath(*secret_path, &resolved)) {
      found = BrowserController::InstanceForObjectId(resolved, user_id);
    }
  }
  if (found) BringForward(found);
  return found;
}

void ApplicationDelegate::BringForward(BrowserController* controller) {
  controller->window()->MakeKeyAndOrderFront();
  platform::Application* app = platform::Application::SharedIfAny();
  if (app && !app->is_active()) app->Activate(true);
}

BrowserController* ApplicationDelegate::OpenWindowFromNotification(
    const std::string& object_id, const OptionalString& message_id, const std::string& user_id,
    const OptionalString& source) {
  // The empty secret path limits the search to the object id.
  if (BrowserController* shown = FocusExistingWindowWithObjectId(object_id, user_id, {})) {
    if (message_id) shown->content_view()->FocusMessage(*message_id);
    return shown;
  }
  StartFlags flags;
  flags.source = source;
  // A message id takes the object's place as the id to open; without one the object itself opens.
  // The source matters only here, as a window already showing the object ignores it.
  return OpenWindowWithObjectId(message_id ? message_id : OptionalString(object_id), user_id,
                                std::nullopt, flags);
}

BrowserController* ApplicationDelegate::OpenChatMoleWithThreadId(
    const std::string& thread_id, const OptionalString& message_id, const std::string& user_id,
    const OptionalString& source) {
  if (BrowserController* shown = FocusExistingWindowWithObjectId(thread_id, user_id, {})) {
    if (message_id) shown->content_view()->FocusMessage(*message_id);
    return shown;
  }
  // Second choice after a window showing the thread itself: one whose mole already has it, then
  // any window of the account. Only when the account has none is a window made.
  BrowserController* target = BrowserController::InstanceForMoleObjectId(thread_id, user_id);
  if (!target) target = BrowserController::InstanceForUserId(user_id);
  if (!target) {
    StartFlags flags;
    flags.open_mole = true;
    flags.source = source;
    BrowserController* created = NewWindowWithObjectId(thread_id, user_id, std::nullopt, flags);
    // Cleared only once a window was made; after a failed attempt the notifications stay for
    // another click.
    if (created) ClearNotificationsForObjectId(thread_id);
    return created;
  }
  target->content_view()->OpenChatMoleWithThreadId(thread_id, message_id, source);
  BringForward(target);
  ClearNotificationsForObjectId(thread_id);
  return target;
}
