// Printing, export and import of one account's documents through the
// server's conversion and upload calls.

#include <memory>
#include <utility>

#include "api.pb.h"
#include "bridge.pb.h"
#include "cocoa/Core/localization.h"
#include "desktop/mac/Desktop/Core/api.h"
#include "desktop/mac/Desktop/Core/document_files_delegate.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "platform/application.h"
#include "platform/main_loop.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "platform/url.h"
#include "platform/window.h"
#include "syncer.pb.h"
#include "syncer/app/engine/application.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/utf8.h"
#include "syncer/core/store/database.h"

namespace {

// ImportFile answers with this text, passed through Translate, both when the upload itself fails
// and when the account stopped before the reply could be merged.
constexpr char kNoConnection[] =
    "We could not connect to Drux. There may be a problem with your network "
    "connection, or there may be a temporary error with the service.";

// Turns the page's empty texts into unset conversion fields, so the empty table id that
// PrintDocument passes counts as no table at all.
std::optional<std::string> Present(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Only an unset title becomes the translated "Untitled"; one that is set but empty stays empty,
// and one that is not valid UTF-8 is replaced by an empty text.
std::string DocumentTitle(const syncer::Document& document) {
  if (!document.has_title()) {
    return Localization::instance()->Translate("Untitled");
  }
  return syncer::IsValidUtf8(document.title()) ? document.title() : "";
}

platform::MainLoop* MainLoop() {
  return platform::Platform::Current()->main_loop();
}

// The window by its number, so a window closed meanwhile reads as none.
platform::Window* WindowWithNumber(int number) {
  platform::Application* app = platform::Application::SharedIfAny();
  // 0 is what PrintDocument records when it was given no window.
  return app != nullptr && number != 0 ? app->WindowWithNumber(number) : nullptr;
}

}  // namespace

// The result is used twice, as the type requested from the server and as the suffix in
// ExportFileName, so changing a string here changes the request too.
std::string Syncer::FilenameExtensionForFileType(int file_type) {
  switch (file_type) {
    case proto::bridge::DOCX:
      return "docx";
    case proto::bridge::HTML:
      return "html";
    case proto::bridge::MARKDOWN:
      return "md";
    case proto::bridge::XLSX:
      return "xlsx";
    case proto::bridge::CSV:
      return "csv";
    default:
      return "pdf";
  }
}

// Slashes are dropped because they would split the name into path parts: "Q1/Q2 plan" as CSV gives
// "Q1Q2 plan.csv". Going byte by byte is enough, as no multi-byte UTF-8 character contains the
// byte of "/".
std::string Syncer::ExportFileName(const std::string& title, int file_type) {
  std::string name;
  for (char c : title) {
    if (c != '/') name += c;
  }
  return name + "." + FilenameExtensionForFileType(file_type);
}

void Syncer::PrintDocument(const DocumentRequest& request,
                           platform::Window* window,
                           std::function<void(bool)> callback) {
  // The number is kept instead of the pointer because the window may close while the server
  // converts; it is looked up again when the PDF arrives.
  const int window_number = window != nullptr ? window->window_number() : 0;
  // May be null here: ConvertDocument refuses that case before the lambda can run. Copying the
  // pointer keeps the Syncer itself out of the lambda.
  DocumentFilesDelegate* files = services_.files;
  ConvertDocument(
      "pdf", request, /*for_print=*/true, "",
      [files, window_number](std::string data, std::string title,
                             std::function<void(bool)> answer) {
        files->PrintPdfData(std::move(data), std::move(title),
                            WindowWithNumber(window_number));
        // PrintPdfData reports no result, so the answer means only that the PDF was handed over.
        answer(true);
      },
      std::move(callback));
}

void Syncer::ExportToFileType(int file_type, const DocumentRequest& request,
                              const std::string& table_id,
                              std::function<void(bool)> callback) {
  DocumentFilesDelegate* files = services_.files;
  ConvertDocument(
      FilenameExtensionForFileType(file_type), request, /*for_print=*/false,
      table_id,
      [files, file_type](std::string data, std::string title,
                         std::function<void(bool)> answer) {
        // The answer is passed on to the save step and waits for its outcome; a cancelled panel
        // and a failed write both come out as false.
        files->SaveFile(ExportFileName(title, file_type), std::move(data),
                        [answer](DocumentFilesDelegate::SaveOutcome outcome) {
                          answer(outcome ==
                                 DocumentFilesDelegate::SaveOutcome::kSaved);
                        });
      },
      std::move(callback));
}

// Works in three stages: checks on the calling thread, a lookup of the document on the operation
// queue, then the server call, whose success handler passes `callback` to `deliver` as its
// `answer`. From there `deliver` alone decides when and with what the caller is answered.
void Syncer::ConvertDocument(
    const std::string& file_type, const DocumentRequest& request,
    bool for_print, const std::string& table_id,
    std::function<void(std::string, std::string, std::function<void(bool)>)>
        deliver,
    std::function<void(bool)> callback) {
  // The server converts what it has: send the latest edits first.
  if (application() != nullptr) application()->SavePayloads();
  // The server does not know a document the client made and has not saved.
  if (syncer::ID::IsTempId(request.document_id)) {
    // This answer comes before the call returns, unlike the other failures, so a caller must be
    // ready for its callback to run inside PrintDocument or ExportToFileType.
    callback(false);
    return;
  }
  if (services_.files == nullptr || operation_queue_ == nullptr) {
    LOG(ERROR) << "No conversion of " << request.document_id << " for "
               << user_id() << ": "
               << (operation_queue_ == nullptr ? "queues stopped"
                                               : "nothing to print or save with");
    MainLoop()->Post([callback] { callback(false); });
    return;
  }
  // Holds copies of everything, since `request` and `table_id` are references that may be gone
  // when the queued block runs.
  API::Conversion conversion;
  conversion.file_type = file_type;
  conversion.document_id = request.document_id;
  conversion.secret_path = Present(request.secret_path);
  conversion.document_html = Present(request.document_html);
  conversion.print_options = Present(request.print_options);
  conversion.print_options_binary = Present(request.print_options_binary);
  conversion.blob_ids = Present(request.blob_ids);
  conversion.for_print = for_print;
  conversion.table_id = Present(table_id);

  // The members are read here, before the work changes threads, and the block captures no `this`.
  // The API is shared, but the store is a bare pointer that depends on the release order described
  // in syncer.h: running blocks finish before the store is destroyed.
  syncer::Database* database = this->database();
  std::shared_ptr<const API> api = api_;
  platform::MainLoop* loop = MainLoop();
  operation_queue_->AddOperation([database, api, loop, conversion,
                                  deliver = std::move(deliver),
                                  callback = std::move(callback)] {
    syncer::Document document;
    // The stored copy supplies only the title and the proof that the document exists; its content
    // is not sent from here.
    if (!database->LoadObject(conversion.document_id, &document,
                              /*follow_temp_ids=*/true)) {
      LOG(WARN) << "Document " << conversion.document_id
                << " is not stored; nothing to convert";
      loop->Post([callback] { callback(false); });
      return;
    }
    std::string title = DocumentTitle(document);
    // Whichever of the two runs answers; the other is dropped with it.
    api->ConvertToFileType(
        conversion,
        [deliver, callback, title](std::string data) {
          deliver(std::move(data), title, callback);
        },
        [callback, id = conversion.document_id](const ShellError& error) {
          LOG(WARN) << "Conversion of " << id << " failed: " << error.domain
                    << " " << error.code;
          // The domain and code of the error go to the log only; the caller cannot tell this
          // failure from a document that is not stored.
          callback(false);
        });
  });
}

// Runs the upload first, then merges the reply on the operation queue, then answers on the main
// loop. The reply handler holds the Syncer weakly, so a slow upload does not keep a closed account
// alive.
void Syncer::ImportFile(const platform::Url& file_url,
                        const std::optional<std::string>& folder_id,
                        ImportCallback callback) {
  std::weak_ptr<Syncer> weak = weak_from_this();
  api_->ImportFile(
      file_url, folder_id,
      [weak, callback = std::move(callback)](
          const ShellError* error,
          const proto::api::ImportFileResponse& response) {
        const std::string no_connection =
            Localization::instance()->Translate(kNoConnection);
        if (error != nullptr) {
          LOG(WARN) << "File upload failed: " << error->domain << " "
                    << error->code;
          callback(std::nullopt, no_connection);
          return;
        }
        // A refusal is answered with the server's own message, and any payload that came with it
        // is left unmerged.
        if (response.show_failure_message()) {
          callback(std::nullopt, response.failure_message());
          return;
        }
        std::shared_ptr<Syncer> self = weak.lock();
        // The account may have been released, or its queues stopped, during the upload. With
        // nowhere to merge the reply, the caller gets an error and not the id of a thread this
        // store never received.
        if (self == nullptr || self->operation_queue_ == nullptr) {
          LOG(WARN) << "Imported thread " << response.thread_id()
                    << " arrived after its account stopped";
          callback(std::nullopt, no_connection);
          return;
        }
        // The block takes the engine and not `self`: a strong reference held there could be the
        // last one, and the Syncer would then be destroyed on the operation queue instead of the
        // main thread.
        syncer::Application* engine = self->application();
        platform::MainLoop* loop = MainLoop();
        self->operation_queue_->AddOperation([engine, loop, response, callback] {
          // A failed merge is logged but does not change the answer, which still carries the
          // thread id because the upload itself succeeded.
          if (!engine->UpdateFromNetwork(response.syncer_response(),
                                         syncer::Source::PARTIAL)) {
            LOG(ERROR) << "Could not merge imported thread "
                       << response.thread_id();
          }
          // Posted only after the merge has returned, so a successfully merged thread can already
          // be loaded from the store inside the callback.
          loop->Post([callback, thread_id = response.thread_id()] {
            callback(thread_id, std::nullopt);
          });
        });
      });
}
