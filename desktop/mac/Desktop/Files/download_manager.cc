/*
 * Brings attachments and external files into the Downloads folder and tells the user how it went.
 * An attachment is first loaded by the account's file cache, which calls back with a path that is
 * then copied; an external file is streamed into a temporary file in the folder while it arrives.
 * Both routes then reserve a free name, move the finished temporary file over it and, after a
 * short delay, post the completed notification. A failure ends in an alert instead, and a reserved
 * name that was not filled is removed.
 */
#include "desktop/mac/Desktop/Files/download_manager.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "cocoa/Core/http.h"
#include "cocoa/Core/http_body.h"
#include "cocoa/Core/http_response.h"
#include "cocoa/Core/http_session.h"
#include "cocoa/Core/localization.h"
#include "cocoa/Core/localized_string.h"
#include "desktop/mac/Desktop/Core/application.h"
#include "desktop/mac/Desktop/Core/syncer.h"
#include "desktop/mac/Desktop/Files/download_destination.h"
#include "desktop/mac/Desktop/Files/file_writer.h"
#include "platform/alert.h"
#include "platform/application.h"
#include "platform/desktop.h"
#include "platform/folders.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/system_services.h"
#include "platform/url.h"
#include "platform/user_notifications.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/percent_decode.h"

namespace {

// The pointer is allocated once and not deleted, so no destructor runs for it at program exit.
// Returning a reference lets SetInstance assign through the same function that instance() reads.
std::shared_ptr<DownloadManager>& Instance() {
  static std::shared_ptr<DownloadManager>* const instance =
      new std::shared_ptr<DownloadManager>;
  return *instance;
}

std::string Translate(std::string_view key) {
  return Localization::instance()->Translate(key);
}

platform::MainLoop* MainLoop() {
  return platform::Platform::Current()->main_loop();
}

// Streams an answer body into a temporary file beside its destination.
class FileStream : public HTTPSession::BodyStream {
 public:
  bool Open(const std::string& folder, std::string* error) {
    // An existing folder is fine, hence EEXIST. The same code comes back when a plain file has
    // that name; creating the temporary file below then fails. mkdir makes the last path component
    // alone, so the parent must exist.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = FileWriter::ErrnoText("could not make the Downloads folder");
      return false;
    }
    return file_.Create(folder, "download", error);
  }
  // Empties the file so that a body that starts over does not follow leftovers of the previous
  // one. The reason for a failure is kept in error_, since the return value is just a bool.
  bool Restart() override { return file_.Truncate(&error_); }
  bool Write(std::string_view data) override { return file_.Write(data, &error_); }

  // Borrowed: the pointer is good for as long as the stream lives, which is why the completion of
  // a transfer holds the stream too.
  TemporaryFile* file() { return &file_; }
  // Why the stream failed, when it did.
  const std::string& error() const { return error_; }

 private:
  TemporaryFile file_;
  std::string error_;
};

// Copies the open file `in` into `out`.
bool CopyInto(int in, TemporaryFile* out, std::string* error) {
  // Copies in pieces of 64 KiB, so memory use does not grow with the file.
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = read(in, buffer, sizeof(buffer));
    // A signal interrupted the call before it read anything, so the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = FileWriter::ErrnoText("could not read the downloaded file");
      return false;
    }
    // Zero means end of file and is the one way to succeed; an empty source therefore gives an
    // empty copy.
    if (n == 0) return true;
    if (!out->Write(std::string_view(buffer, static_cast<size_t>(n)), error)) {
      return false;
    }
  }
}

// Takes the value after "filename=", quoted or bare. A bare value ends at the next semicolon or
// the end of the header. A missing parameter or an unclosed quote gives "", which makes
// SuggestedFileName turn to the URL. The result may still hold path parts; reserving the name
// strips them.
std::string ContentDispositionFileName(const std::string& value) {
  const size_t at = value.find("filename=");
  if (at == std::string::npos) return "";
  // 9 is the length of "filename=".
  std::string name = value.substr(at + 9);
  if (!name.empty() && name.front() == '"') {
    // The search starts after the opening quote. For "a.txt" in quotes, end is 6 and substr(1, 5)
    // gives the name without them.
    const size_t end = name.find('"', 1);
    return end == std::string::npos ? "" : name.substr(1, end - 1);
  }
  const size_t end = name.find(';');
  return end == std::string::npos ? name : name.substr(0, end);
}

}  // namespace

void PlatformDownloadNotifier::ShowDownloadNotification(
    const platform::UserNotification& notification, const std::string& /*object_id*/,
    double expiration_seconds) {
  // With no application or no notification center nothing is shown, and the download itself goes
  // on.
  platform::Application* app = platform::Application::SharedIfAny();
  if (app == nullptr || app->notification_center() == nullptr) return;
  platform::UserNotification shown = notification;
  // Named by its own id, so it can be withdrawn by that name.
  if (const std::string* id =
          platform::UserInfoString(notification.user_info, DownloadManager::kNotificationIdKey)) {
    shown.identifier = *id;
  }
  // Copied out before `shown` is moved into Deliver, because the delayed task needs it. A
  // notification without an identifier could not be found again, so no removal is scheduled for
  // it.
  const std::string identifier = shown.identifier;
  if (!app->notification_center()->Deliver(std::move(shown)) || identifier.empty()) return;
  MainLoop()->PostDelayed(expiration_seconds, [identifier] {
    // Looked up afresh when the delay is over, as the application or its center may be gone by
    // then.
    platform::Application* app = platform::Application::SharedIfAny();
    if (app != nullptr && app->notification_center() != nullptr) {
      app->notification_center()->RemoveDelivered(identifier);
    }
  });
}

DownloadManager::DownloadManager(PassKey, DownloadNotifier* notifier)
    : notifier_(notifier) {}

// The manager has to live in a shared_ptr: without an owner weak_from_this would give an empty
// pointer and shared_from_this would throw. make_shared needs a public constructor, so the PassKey
// parameter marks it as meant for this function.
std::shared_ptr<DownloadManager> DownloadManager::Create(DownloadNotifier* notifier) {
  return std::make_shared<DownloadManager>(PassKey(), notifier);
}

// The raw pointer is borrowed from the published shared_ptr; a later SetInstance may destroy the
// manager behind it, so callers should not keep it.
DownloadManager* DownloadManager::instance() { return Instance().get(); }

void DownloadManager::SetInstance(std::shared_ptr<DownloadManager> manager) {
  Instance() = std::move(manager);
}

std::string DownloadManager::DownloadsFolder() {
  return platform::Platform::Current()->folders().downloads;
}

// --- Attachments ---------------------------------------------------------------

void DownloadManager::DownloadBlob(const std::string& hash, const std::string& thread_id,
                                   const std::optional<std::string>& secret_path,
                                   const std::optional<std::string>& name,
                                   const std::string& user_id) {
  Application* container = Application::instance();
  Syncer* syncer = container != nullptr ? container->SyncerForUserId(user_id) : nullptr;
  // Covers both a program without a container and a user id without a syncer. It returns before
  // the started notification, so the user sees the alert alone.
  if (syncer == nullptr) {
    LOG(ERROR) << "No signed-in account " << user_id << " to download blob " << hash;
    ShowDownloadError(Translate("The account is not signed in."));
    return;
  }
  // Cleaned here so that a refused name reads "download", as for any file.
  syncer->cdn()->LoadFileBlob(hash, thread_id, secret_path,
                              DownloadDestination::CleanName(name.value_or("")),
                              weak_from_this());
  ShowStartedNotification(hash);
}

// The file cache's answer to DownloadBlob. With an `error`, path and name are not looked at; the
// log gets its domain and code, while the description goes to the user. `hash` is passed on as the
// object id, so the completed notification carries the same one as the started notification.
void DownloadManager::CdnFileLoaded(const std::string& path, const std::string& hash,
                                    const std::string& name, const ShellError* error) {
  if (error != nullptr) {
    LOG(WARN) << "Download of blob " << hash << " failed: " << error->domain << " "
              << error->code;
    ShowDownloadError(error->description);
    return;
  }
  std::string destination;
  std::string copy_error;
  if (!SaveCopy(path, name, &destination, &copy_error)) {
    // The error names files; it goes to the user, not the log.
    LOG(ERROR) << "Could not copy blob " << hash << " to the Downloads folder";
    ShowCopyError(copy_error);
    return;
  }
  Finished(hash, destination);
}

// The source is opened first, so a missing one leaves no trace in Downloads. Then the name is
// reserved, a temporary file made in the same folder and filled, and that file committed over the
// reservation. `destination` is set on success alone.
bool DownloadManager::SaveCopy(const std::string& source, const std::string& name,
                               std::string* destination, std::string* error) {
  // O_NOFOLLOW refuses a source whose last component is a symbolic link; O_CLOEXEC keeps the
  // descriptor out of programs started meanwhile.
  const int in = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    *error = FileWriter::ErrnoText("could not open the downloaded file");
    return false;
  }
  const std::string folder = DownloadsFolder();
  TemporaryFile file;
  std::string reserved;
  // The chain stops at the first failing step, so a later step cannot overwrite its error text.
  bool ok = DownloadDestination::Reserve(folder, name, &reserved, error) &&
            file.Create(folder, name, error) && CopyInto(in, &file, error);
  // Closed here, before the result is looked at, so success and failure share one close.
  close(in);
  if (ok) ok = file.CommitTo(reserved, error);
  if (!ok) {
    // The reservation is a real, empty file. Left behind, it would look like a finished download
    // and push the next one of that name to a higher number.
    if (!reserved.empty()) unlink(reserved.c_str());
    return false;
  }
  *destination = reserved;
  return true;
}

// --- External files ------------------------------------------------------------------

void DownloadManager::DownloadExternalFile(const std::string& url) {
  // Shown before the temporary file is opened, so a failure to open it appears as this
  // notification followed by the alert.
  ShowStartedNotification(url);
  // Shared by the request, which writes through it, and the completion, which needs its file and
  // its error text.
  auto stream = std::make_shared<FileStream>();
  std::string error;
  // The temporary file is made in the Downloads folder itself because a rename works just within
  // one file system.
  if (!stream->Open(DownloadsFolder(), &error)) {
    LOG(ERROR) << "No temporary file for an external download";
    ShowCopyError(error);
    return;
  }
  HTTPSession::Request request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"User-Agent", HTTP::UserAgent()}};
  request.max_body_bytes = kMaxExternalBytes;
  request.body_stream = stream;
  std::shared_ptr<DownloadManager> self = shared_from_this();
  HTTPSession::Shared()->Start(
      std::move(request), MainLoop(), [self, stream, url](HTTPSession::Result result) {
        // The status is looked at when there is no transport error. Anything outside 200 to 299 is
        // a failure, even though a body may have been streamed into the temporary file.
        if (result.error || result.response.status < 200 ||
            result.response.status > 299) {
          // When writing the body failed, the session's error says just that the stream refused
          // it; the stream knows the reason, such as a full disk. Without a transport error the
          // text is built from the status, as in "HTTP status 404".
          const std::string description =
              result.error ? (result.error->code == HTTPSession::kBodyStreamError
                                  ? stream->error()
                                  : result.error->description)
                           : "HTTP status " + std::to_string(result.response.status);
          LOG(WARN) << "External download failed: "
                    << (result.error ? result.error->domain + " " +
                                           std::to_string(result.error->code)
                                     : description);
          ShowDownloadError(description);
          return;
        }
        // The answer's own URL is preferred, so after a redirect the name comes from where the
        // file was found and not from the link that was followed.
        const std::string name = SuggestedFileName(
            result.response, result.response.url.empty() ? url : result.response.url);
        std::string reserved;
        std::string error;
        // The name is reserved once the transfer has succeeded: it depends on the answer, and a
        // failed transfer then has no placeholder to remove.
        if (!DownloadDestination::Reserve(DownloadsFolder(), name, &reserved, &error) ||
            !stream->file()->CommitTo(reserved, &error)) {
          LOG(ERROR) << "Could not move an external download into place";
          if (!reserved.empty()) unlink(reserved.c_str());
          ShowCopyError(error);
          return;
        }
        self->Finished(url, reserved);
      });
}

std::string DownloadManager::SuggestedFileName(const HTTPResponse& response,
                                               const std::string& url) {
  if (const std::string* disposition = response.FindHeader("Content-Disposition")) {
    std::string name = ContentDispositionFileName(*disposition);
    if (!name.empty()) return name;
  }
  std::optional<platform::Url> parsed = platform::Url::Parse(url);
  // A URL that does not parse still gives a usable name, so the download is kept.
  if (!parsed) return DownloadDestination::kFallbackName;
  const std::string& path = parsed->path();
  const size_t slash = path.rfind('/');
  // Cut first, decoded second: "/files/report%20final.pdf" gives "report final.pdf". An encoded
  // slash can therefore reappear in the result, which is why it must go through
  // DownloadDestination before it is used as a path.
  std::optional<std::string> last =
      syncer::PercentDecode(slash == std::string::npos ? path : path.substr(slash + 1));
  // A path that ends in a slash has an empty last segment; that and a failed decoding both give
  // the fallback.
  return last && !last->empty() ? *last : DownloadDestination::kFallbackName;
}

// --- What the user sees -------------------------------------------------------------

void DownloadManager::Finished(const std::string& object_id, const std::string& path) {
  // Held weakly, so the waiting task does not keep the manager alive; if it is gone after the
  // delay, no notification is shown.
  std::weak_ptr<DownloadManager> weak = weak_from_this();
  const size_t slash = path.rfind('/');
  // Without a slash, npos + 1 wraps to 0 and the whole path is shown.
  const std::string shown = path.substr(slash + 1);
  MainLoop()->PostDelayed(kFinishedDelaySeconds, [weak, shown, object_id, path] {
    if (std::shared_ptr<DownloadManager> self = weak.lock()) {
      self->ShowCompletedNotification(shown, object_id, path);
    }
  });
}

void DownloadManager::ShowStartedNotification(const std::string& object_id) {
  platform::UserNotification notification;
  notification.title = Translate("Downloading Attachment");
  notification.informative_text =
      Translate("The file will be downloaded in your Downloads folder.");
  // A fresh boundary string serves as the id, so the started and the completed notification of one
  // download differ and are withdrawn separately.
  notification.user_info[kNotificationIdKey] = HTTPBody::NewBoundary();
  notification.user_info[kObjectIdKey] = object_id;
  // Marks the notification as a download's, so that HandleNotificationActivation can claim a click
  // although there is no file to reveal yet.
  notification.user_info[kDownloadInitiatedKey] = true;
  if (notifier_ != nullptr) {
    notifier_->ShowDownloadNotification(notification, object_id, kNotificationSeconds);
  }
}

void DownloadManager::ShowCompletedNotification(const std::string& file_name,
                                                const std::string& object_id,
                                                const std::string& path) {
  platform::UserNotification notification;
  notification.title = Translate("Attachment Downloaded");
  // The text is translated with its placeholder still in it, since the key has to match the
  // catalog; the file name is put in afterwards.
  notification.informative_text = LocalizedString::ReplaceNamedPlaceholders(
      Translate("%(file_name)s has been placed in your Downloads folder."),
      {{"file_name", file_name}});
  notification.user_info[kNotificationIdKey] = HTTPBody::NewBoundary();
  notification.user_info[kObjectIdKey] = object_id;
  // Its presence is what makes a click reveal the file.
  notification.user_info[kDownloadPathKey] = path;
  if (notifier_ != nullptr) {
    notifier_->ShowDownloadNotification(notification, object_id, kNotificationSeconds);
  }
}

bool DownloadManager::HandleNotificationActivation(
    const platform::UserNotification& notification) {
  // The path is tried first. A reveal that fails is logged and the click still counts as handled,
  // because the notification was a download's either way.
  if (const std::string* path =
          platform::UserInfoString(notification.user_info, kDownloadPathKey)) {
    if (!platform::Desktop::Current()->system_services()->RevealFile(*path)) {
      LOG(WARN) << "Could not show a downloaded file in the file manager";
    }
    return true;
  }
  // Presence of the key is enough; its value is not read.
  return notification.user_info.count(kDownloadInitiatedKey) != 0;
}

// For downloads that brought no file: no signed-in account, a failed blob load or a failed
// transfer. RunModal holds the caller until the alert is answered, so callers do their cleanup
// first.
void DownloadManager::ShowDownloadError(const std::string& description) {
  platform::Alert alert;
  alert.message_text = Translate("Download Error");
  alert.informative_text = LocalizedString::ReplaceNamedPlaceholders(
      Translate("The requested file could not be downloaded; an error was encountered "
                "(%(error)s). There may be a problem with your network connection, or "
                "there may be a temporary error with the service."),
      {{"error", description}});
  alert.style = platform::AlertStyle::kWarning;
  alert.AddButton(Translate("OK"));
  alert.RunModal();
}

// For failures on the disk side, where the folder, the temporary file, the copy or the final move
// went wrong; its text does not blame the network.
void DownloadManager::ShowCopyError(const std::string& description) {
  platform::Alert alert;
  alert.message_text = Translate("Download Error");
  alert.informative_text = LocalizedString::ReplaceNamedPlaceholders(
      Translate("The requested file could not be copied to your Downloads folder; an "
                "error was encountered (%(error)s)."),
      {{"error", description}});
  alert.style = platform::AlertStyle::kWarning;
  alert.AddButton(Translate("OK"));
  alert.RunModal();
}
