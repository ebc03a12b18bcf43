// The application delegate's Debug menu: when it exists, the developer
// extras that follow it, and the diagnostics the delegate answers itself.

#include <memory>
#include <sstream>
#include <utility>

#include "desktop/mac/Desktop/Application/account_restarter.h"
#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Application/application_menu.h"
#include "desktop/mac/Desktop/Application/debug_menu.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/multi_account.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/WebView/content_view.h"
#include "desktop/mac/Desktop/WebView/content_views.h"
#include "platform/defaults.h"
#include "platform/menu.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "syncer.pb.h"
#include "syncer/app/engine/application.h"
#include "syncer/core/base/editor.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"

namespace {

// The status of a system-wide notification that nothing could receive: the
// web views of this desktop observe no such notifications.
constexpr int kNotifyStatusFailed = 1000000;

int PostWebKitNotification(const char* /*name*/) { return kNotifyStatusFailed; }

// The two texts frame the post, and the returned status is appended to `after`. For the full GC
// action the log therefore ends with "Sent WebKit full GC notification, status: 1000000".
void SendWebKitNotification(const char* before, const char* name, const char* after) {
  LOG(INFO) << before;
  const int status = PostWebKitNotification(name);
  LOG(INFO) << after << status;
}

// NewModelBrowser puts the encoded options in parentheses behind this name to form the call. The
// model browser test searches for the same text, so a rename has to be made in both.
constexpr char kModelBrowserMain[] = "app.desktop.modelBrowser.main";

}  // namespace

// Binds each handler to the name under which PerformAction later finds it; the tests run
// "rebuildIndexes", "backlog" and "checksum" this way. The handlers are bound whether or not the
// debug UI is enabled, because only the last call here looks at that setting.
void ApplicationDelegate::InstallDebugActions() {
  using Sender = platform::UserInterfaceItem*;
  SetAction("sendWebKitGcNotification", [](Sender) {
    SendWebKitNotification("Sending WebKit full GC notification", "com.apple.WebKit.fullGC",
                           "Sent WebKit full GC notification, status: ");
  });
  SetAction("sendWebKitLowMemoryNotification", [](Sender) {
    SendWebKitNotification("Sending WebKit low memory notification", "org.WebKit.lowMemory",
                           "Sent WebKit low memory notification, status: ");
  });
  SetAction("webKitHeapDump", [](Sender) {
    SendWebKitNotification("Triggering WebKit heap dump", "com.apple.WebKit.dumpGCHeap",
                           "Sent WebKit heap dump notification, status: ");
  });
  SetAction("checkForWindowLeaks",
            [](Sender) { BrowserController::CheckForWindowLeaksInteractive(); });
  SetAction("checkForWebViewLeaks", [this](Sender) {
    // The leak check walks the registry of content views, so a delegate built without one does
    // nothing here.
    if (window_services_.content_views) {
      ContentView::CheckForWebViewLeaksInteractive(window_services_.content_views);
    }
  });
  SetAction("newModelBrowser", [this](Sender) { NewModelBrowser(); });
  SetAction("rebuildIndexes", [this](Sender) { RebuildIndexes(); });
  SetAction("checksum", [this](Sender) { DebugChecksum(); });
  SetAction("backlog", [this](Sender) { DebugBacklog(); });
  SetAction("simulateUpdateDialog", [this](Sender) { SimulateUpdateDialog(); });
  InstallSignOutActions();
  // Both values are passed on, not just true: extras left on by an earlier run go off again when
  // the debug UI is disabled.
  SetWebKitDeveloperExtrasEnabled(DebugUiEnabled());
}

bool ApplicationDelegate::DebugUiEnabled() {
  return platform::Platform::Current()->defaults()->GetBool(debug_menu::kEnableDebugUiKey);
}

void ApplicationDelegate::SetWebKitDeveloperExtrasEnabled(bool enabled) {
  platform::Defaults* defaults = platform::Platform::Current()->defaults();
  // An unchanged setting ends here, which spares the write and the synchronize on repeated calls.
  if (defaults->GetBool(debug_menu::kWebKitDeveloperExtrasKey) == enabled) return;
  defaults->SetBool(debug_menu::kWebKitDeveloperExtrasKey, enabled);
  defaults->Synchronize();
}

// Builds the menu from debug_menu::Items() in table order and then turns the developer extras on,
// whatever the stored debug UI setting says.
void ApplicationDelegate::AddDebugMenu() {
  platform::Application* application = platform::Application::SharedIfAny();
  if (!application) return;
  // The title identifies the menu, here and in RemoveDebugMenu. A second call finds it and leaves,
  // so there is never a duplicate, and the extras are not touched either. A missing main menu does
  // not stop the call here.
  if (application->main_menu() && application->main_menu()->ItemWithTitle(debug_menu::kTitle)) {
    return;
  }
  std::vector<std::unique_ptr<platform::MenuItem>> items;
  for (const application_menu::ItemSpec& spec : debug_menu::Items()) {
    // A separator carries no title, action or key, so the rest of its spec is not read.
    if (spec.separator) {
      items.push_back(platform::MenuItem::Separator());
      continue;
    }
    // Plain titles: the menu is not localised.
    auto item = std::make_unique<platform::MenuItem>(spec.title, spec.action, spec.key);
    item->set_modifier_mask(spec.modifiers);
    items.push_back(std::move(item));
  }
  application_menu::AddMenu(application, debug_menu::kTitle, std::move(items));
  SetWebKitDeveloperExtrasEnabled(true);
}

void ApplicationDelegate::RemoveDebugMenu() {
  platform::Application* application = platform::Application::SharedIfAny();
  platform::Menu* bar = application ? application->main_menu() : nullptr;
  // A missing application, menu bar or Debug menu only skips the removal. The extras below are
  // switched off in every case.
  if (bar) {
    if (platform::MenuItem* item = bar->ItemWithTitle(debug_menu::kTitle)) bar->RemoveItem(item);
  }
  SetWebKitDeveloperExtrasEnabled(false);
}

void ApplicationDelegate::ReleaseApplication() { SetApplication(nullptr); }

// Rebuilds the active account's indexes with all accounts stopped, then restarts them: stop, close
// the windows, rebuild, release, start. Both checks come before the first stop, so a refused call
// leaves the accounts and windows as they were.
void ApplicationDelegate::RebuildIndexes() {
  Application* container = Application::instance();
  const OptionalString user_id = ActiveUserId();
  Syncer* syncer = container && user_id ? container->SyncerForUserId(*user_id) : nullptr;
  if (!syncer || !syncer->database()) {
    LOG(WARN) << "Rebuild Indexes: no signed-in account to rebuild; nothing done";
    return;
  }
  if (!account_restarter_) {
    LOG(WARN) << "Rebuild Indexes: the accounts cannot be restarted here; nothing done";
    return;
  }
  // `container` and `syncer` are plain pointers that stay usable only until ReleaseApplication
  // below. The rebuild therefore has to come before the release, and nothing after it may use
  // them.
  container->StopQueues();
  container->StopUpdating();
  account_restarter_->CloseAllWindowsIncludingLogin();
  {
    // The braces end the life of `changes` before the engines are released.
    syncer::Changes changes(syncer::Changes::Source::CLIENT);
    const bool rebuilt = syncer->database()->RebuildIndexes(&changes);
    // Failure shows in two ways, the return value and a write error noted in `changes`, and either
    // one is reported. The restart goes on afterwards, since the accounts are already stopped and
    // their windows closed.
    if (!rebuilt || changes.write_error()) {
      LOG(ERROR) << "Rebuild Indexes failed for " << *user_id;
      account_restarter_->DatabaseWriteErrorConfirm();
    }
  }
  account_restarter_->ReleaseApplication();
  // The stores open again once the released engines have let go of them.
  AfterReleasedEnginesGone([weak = weak_factory_.GetWeakPtr()] {
    // The wait may outlast the delegate, and the restarter may have been unset meanwhile, so both
    // are checked again. The accounts are read from disk only at this point, and false keeps the
    // database from being wiped.
    if (weak && weak->account_restarter_) {
      weak->account_restarter_->StartApplication(MultiAccount::LoadFromDisk(), false);
    }
  });
}

namespace {

// `work` on the engine of `user_id`, on its account's queue; nothing
// without a container, an engine owner or a running queue.
void OnEngineQueue(const std::optional<std::string>& user_id,
                   std::function<void(syncer::Application*)> work) {
  Application* container = Application::instance();
  if (!container || !user_id) return;
  std::shared_ptr<Syncer> syncer = container->SharedSyncerForUserId(*user_id);
  if (!syncer || !syncer->operation_queue()) return;
  // The operation holds a shared reference, so the Syncer outlives a sign-out that happens while
  // the work is queued. The engine itself is looked up only when the operation runs, because it
  // may be gone by then.
  syncer->operation_queue()->AddOperation([syncer, work = std::move(work)] {
    if (syncer::Application* engine = syncer->application()) work(engine);
  });
}

}  // namespace

void ApplicationDelegate::DebugChecksum() {
  // The active user is read now, not when the work runs, so a later switch of accounts does not
  // redirect it.
  OnEngineQueue(ActiveUserId(), [](syncer::Application* engine) { engine->DebugChecksumNow(); });
}

void ApplicationDelegate::DebugBacklog() {
  OnEngineQueue(ActiveUserId(), [](syncer::Application* engine) {
    // BackgroundUpdate reports through this argument; the debug action has no use for the count
    // and drops it.
    int changed = 0;
    engine->BackgroundUpdate(&changed);
  });
}

BrowserController* ApplicationDelegate::NewModelBrowser() {
  if (!Application::instance() || !window_services_.content_views) return nullptr;
  const OptionalString user_id = ActiveUserId();
  // Checked before the window is created, so an account without an engine owner leaves no empty
  // window behind.
  if (!user_id || !HasEngineOwner(*user_id)) return nullptr;
  BrowserController* controller = BrowserController::Create(window_services_, *user_id);
  controller->ShowWindowOnAppRender();
  ContentView* view = controller->content_view();
  syncer::InitOptions options;
  // The options carry the view's window index, which exists only once the controller has been
  // created.
  FillInitOptions(&options, view->window_index(), *user_id);
  std::ostringstream script;
  script << kModelBrowserMain << "(";
  // OutputBinary writes the options as one quoted argument, giving a script of the form
  // app.desktop.modelBrowser.main("..."). The closing parenthesis is added only after a successful
  // write, and an incomplete script is never loaded.
  if (!syncer::Editor::OutputBinary(options, script)) {
    LOG(ERROR) << "The model browser's start options could not be written";
    return controller;
  }
  script << ")";
  view->LoadWithJsInitializer(script.str());
  return controller;
}

void ApplicationDelegate::DebugReloadContentView(ContentView* view,
                                                 const OptionalString& object_id) {
  ContentViews* views = window_services_.content_views;
  if (!views) return;
  // Shared because the seed data is added to the same object that the callback loads later; the
  // callback's copy keeps it alive until then.
  auto options = std::make_shared<syncer::InitOptions>();
  if (!FillInitOptions(options.get(), view->window_index(), view->user_id())) return;
  // The view may close before the seed is back; window indexes are never
  // reused, so the index finds it or nothing.
  const int64_t window_index = view->window_index();
  platform::WeakPtr<ContentViews> weak_views = views->GetWeakPtr();
  AddSeedDataToInitOptions(options.get(), object_id, std::nullopt, view->user_id(),
                           [weak_views, window_index, options] {
                             ContentViews* live = weak_views.get();
                             // The registry of views can be destroyed during the wait as well,
                             // hence the weak pointer to it beside the window index.
                             if (!live) return;
                             for (ContentView* target : live->views()) {
                               if (target->window_index() == window_index) {
                                 target->LoadWithInitOptions(*options);
                               }
                             }
                           });
}
