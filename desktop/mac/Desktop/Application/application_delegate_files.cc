// The application delegate's file operations: saving exported documents,
// printing converted PDFs, and importing files into folders and new windows.

#include <memory>
#include <utility>

#include "cocoa/Core/file_url.h"
#include "cocoa/Core/localization.h"
#include "cocoa/Core/localized_string.h"
#include "desktop/mac/Desktop/Application/application_delegate.h"
#include "desktop/mac/Desktop/Application/importable_types.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Files/file_writer.h"
#include "platform/alert.h"
#include "platform/application.h"
#include "platform/desktop.h"
#include "platform/panels.h"
#include "platform/url.h"
#include "platform/window.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"

namespace {

std::string Translate(std::string_view key) { return Localization::instance()->Translate(key); }

// Null when there is no application or no key window; callers pass the result on as it is.
platform::Window* KeyWindow() {
  platform::Application* app = platform::Application::SharedIfAny();
  return app != nullptr ? app->key_window() : nullptr;
}

// Callbacks below carry this number instead of a pointer, since the window may close while a panel
// or an import is pending. Zero stands for no window, and ControllerOfWindow answers it with null.
int NumberOf(const platform::Window* window) {
  return window != nullptr ? window->window_number() : 0;
}

// The controller of the window `number`, when it is still open.
BrowserController* ControllerOfWindow(int number) {
  platform::Application* app = platform::Application::SharedIfAny();
  return app != nullptr && number != 0 ? BrowserController::ForWindow(app->WindowWithNumber(number))
                                       : nullptr;
}

// Shared by both import paths. Multiple selection is off, which is why the callers read only the
// first path.
std::shared_ptr<platform::FilePanel> ImportPanel() {
  std::shared_ptr<platform::FilePanel> panel = platform::FilePanel::OpenPanel();
  panel->request().allowed_types = ImportableTypes::Current();
  panel->request().allows_multiple_selection = false;
  return panel;
}

// Reports a failed save on the window it began from, found again by number. `description` fills
// the named placeholder: "disk full" gives "The file could not be saved (disk full)." in the
// untranslated text.
void ShowSaveError(const std::string& description, int window_number) {
  auto alert = std::make_shared<platform::Alert>();
  alert->message_text = Translate("Export Error");
  alert->informative_text = LocalizedString::ReplaceNamedPlaceholders(
      Translate("The file could not be saved (%(error)s)."), {{"error", description}});
  alert->style = platform::AlertStyle::kWarning;
  alert->AddButton(Translate("OK"));
  platform::Application* app = platform::Application::SharedIfAny();
  platform::Window* window = app != nullptr ? app->WindowWithNumber(window_number) : nullptr;
  // With the window closed, or none at the start, there is nothing to hang a sheet on, so the
  // alert runs modally and this call blocks until it is answered.
  if (window == nullptr) {
    alert->RunModal();
    return;
  }
  // The alert lives until its sheet is answered.
  alert->BeginSheetModal(window, [alert](int) {});
}

}  // namespace

// --- Export and printing ----------------------------------------------------------------

void ApplicationDelegate::SaveFile(std::string file_name, std::string data,
                                   std::function<void(SaveOutcome)> done) {
  // May be null, in which case the number is 0 and a later error is shown as a modal alert.
  platform::Window* key = KeyWindow();
  const int window_number = NumberOf(key);
  std::shared_ptr<platform::FilePanel> panel = platform::FilePanel::SavePanel();
  panel->request().name_field = std::move(file_name);
  // The panel and the bytes stay until the panel is answered.
  panel->BeginSheetModal(key, [panel, data = std::move(data), done = std::move(done),
                               window_number](int response) {
    // An OK without a path counts as a cancel, which also protects the front() call below. Each
    // way through this callback calls `done` exactly once.
    if (response != platform::kModalResponseOK || panel->paths().empty()) {
      done(SaveOutcome::kCancelled);
      return;
    }
    std::string error;
    // `error` is filled for the alert, while the log gets only the size of the data, not the path
    // or the reason.
    if (!FileWriter::WriteAtomically(panel->paths().front(), data, &error)) {
      LOG(ERROR) << "An exported file could not be written (" << data.size() << " bytes)";
      // The outcome is reported before the alert, because a modal alert would keep the caller
      // waiting until the user answers it.
      done(SaveOutcome::kFailed);
      ShowSaveError(error, window_number);
      return;
    }
    done(SaveOutcome::kSaved);
  });
}

// Takes the bytes and title by value and moves them into the request, so a large document need not
// be copied here. The result is only logged; the caller is not told.
void ApplicationDelegate::PrintPdfData(std::string pdf, std::string title,
                                       platform::Window* window) {
  platform::PrintRequest request;
  request.pdf_bytes = std::move(pdf);
  request.title = std::move(title);
  request.auto_rotate = true;
  platform::Desktop::Current()->PrintPdf(request, window, [](bool printed) {
    if (!printed) LOG(INFO) << "A document was not printed";
  });
}

// --- Import ---------------------------------------------------------------------------

void ApplicationDelegate::ImportFileToFolder(const OptionalString& folder_id,
                                             const std::string& user_id,
                                             ImportCallback callback) {
  platform::Window* key = KeyWindow();
  const int window_number = NumberOf(key);
  std::shared_ptr<platform::FilePanel> panel = ImportPanel();
  panel->BeginSheetModal(key, [panel, folder_id, user_id, window_number,
                               callback = std::move(callback)](int response) {
    if (response != platform::kModalResponseOK || panel->paths().empty()) {
      // Two empty values mean that the user cancelled. An error text without a thread means a
      // failure, so callers can stay silent in the first case.
      callback(std::nullopt, std::nullopt);
      return;
    }
    // The account is looked up after the panel is answered, not before, because it may have signed
    // out while the panel was open.
    Application* container = Application::instance();
    std::shared_ptr<Syncer> syncer =
        container != nullptr ? container->SharedSyncerForUserId(user_id) : nullptr;
    const std::optional<platform::Url> url = FileUrl::ForPath(panel->paths().front());
    if (syncer == nullptr || !url) {
      LOG(ERROR) << "No import for " << user_id << ": "
                 << (syncer == nullptr ? "not signed in" : "not a file path");
      callback(std::nullopt, Translate("The file could not be imported."));
      return;
    }
    // The loading state is set only once the import is certain to be requested, so the early
    // returns above have nothing to undo.
    if (BrowserController* controller = ControllerOfWindow(window_number)) {
      controller->SetLoading(true);
    }
    syncer->ImportFile(*url, folder_id,
                       [window_number, callback](const OptionalString& thread_id,
                                                 const OptionalString& error) {
                         // Looked up again by number, as the window may have closed during the
                         // import. Loading is cleared on success and error alike, and before the
                         // callback, which may then change the window's state itself.
                         if (BrowserController* controller = ControllerOfWindow(window_number)) {
                           controller->SetLoading(false);
                         }
                         callback(thread_id, error);
                       });
  });
}

// Picks a file and opens it in a new window of the active account. The panel is modal here, so the
// account is read after the user has chosen.
void ApplicationDelegate::ImportFile() {
  std::shared_ptr<platform::FilePanel> panel = ImportPanel();
  if (panel->RunModal() != platform::kModalResponseOK || panel->paths().empty()) return;
  const OptionalString user_id = ActiveUserId();
  const std::optional<platform::Url> url = FileUrl::ForPath(panel->paths().front());
  if (!user_id || !url) {
    LOG(ERROR) << "No account or no file URL to import into";
    return;
  }
  // The returned controller is not needed; the window brings itself up and the import's callback
  // finds it by number.
  ImportFileUrl(*url, *user_id);
}

BrowserController* ApplicationDelegate::ImportFileUrl(const platform::Url& file_url,
                                                      const std::string& user_id) {
  // Everything the import needs is checked before the window exists, so a null result means that
  // nothing was opened.
  if (!Application::instance() || !window_services_.content_views ||
      !HasEngineOwner(user_id)) {
    return nullptr;
  }
  std::shared_ptr<Syncer> syncer = Application::instance()->SharedSyncerForUserId(user_id);
  BrowserController* controller = BrowserController::Create(window_services_, user_id);
  // Set before the window comes forward, so that it first appears in its loading state.
  controller->SetLoading(true);
  BringForward(controller);
  // The number is all the callbacks keep of the window; the user may close it before the import or
  // the seed data is ready.
  const int window_number = controller->window()->window_number();
  syncer->ImportFile(file_url, std::nullopt, [this, window_number, user_id](
                                                 const OptionalString& thread_id,
                                                 const OptionalString& error) {
    BrowserController* target = ControllerOfWindow(window_number);
    // A missing thread id marks the failure, whether or not an error text came with it. The
    // waiting window is closed before the alert, which blocks until it is answered.
    if (!thread_id) {
      if (target != nullptr) target->window()->Close();
      // This alert can live on the stack because RunModal returns only after the answer; the sheet
      // in ShowSaveError needs shared ownership instead.
      platform::Alert alert;
      alert.message_text = Translate("Import Error");
      alert.informative_text = error.value_or("");
      alert.style = platform::AlertStyle::kWarning;
      alert.AddButton(Translate("OK"));
      alert.RunModal();
      return;
    }
    // The user closed the window meanwhile: the import succeeded, but there is nowhere to show the
    // thread.
    if (target == nullptr) return;
    auto options = std::make_shared<syncer::InitOptions>();
    // The options take the content view's window index, which is a different value from the window
    // number used for the lookup.
    if (!FillInitOptions(options.get(), target->content_view()->window_index(), user_id)) return;
    AddSeedDataToInitOptions(options.get(), thread_id, std::nullopt, user_id,
                             [options, window_number] {
                               // Fetching the seed data is a second wait, so the window is looked
                               // up once more. Loading ends only after the view has been given its
                               // options.
                               BrowserController* shown = ControllerOfWindow(window_number);
                               if (shown == nullptr) return;
                               shown->content_view()->LoadWithInitOptions(*options);
                               shown->SetLoading(false);
                             });
  });
  // The caller gets the window without waiting for the thread, which the callbacks above load into
  // it.
  return controller;
}
