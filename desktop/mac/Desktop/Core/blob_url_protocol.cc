/*
 * Answers a page's blob requests with files from the CDN cache of a signed-in account. StartTask
 * checks the URL's form, the request's origin and its destination, finds the account's CDN and
 * gives it a Load that is also entered in loads_ under its task. The CDN calls the Load back with
 * a path, the file is read on the global queue, and the answer returns to the main loop, where
 * tasks and loads_ are used. The entry goes when the load ends or the task is stopped, whichever
 * comes first.
 */
#include "desktop/mac/Desktop/Core/blob_url_protocol.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "cocoa/Core/element_resource_urls.h"
#include "cocoa/Core/element_url_forms.h"
#include "cocoa/Core/local_file.h"
#include "desktop/mac/Desktop/Core/cdn.h"
#include "desktop/mac/Desktop/Core/web_request_accounts.h"
#include "desktop/mac/Desktop/Core/web_request_claims.h"
#include "platform/main_loop.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "platform/url.h"
#include "syncer/core/base/log.h"

namespace {

// For a file that the cache named but that could not be read back. It is reported in the CDN's
// error domain, next to the CDN's own codes.
constexpr int kUnreadableFileError = 3;

platform::WebError ErrorOf(int code, std::string description) {
  return platform::WebError{CDN::ErrorDomain(), code, std::move(description)};
}

// What a page's images and media are fetched as.
constexpr const char* kMediaDestinations[] = {"image", "audio", "video", "track"};

// The comparison is exact, letter case included.
bool IsAcceptedExtension(const std::string& extension) {
  return std::any_of(std::begin(BlobURLProtocol::kAcceptedExtensions),
                     std::end(BlobURLProtocol::kAcceptedExtensions),
                     [&extension](const char* accepted) { return extension == accepted; });
}

}  // namespace

// One request waiting for the file cache, then for its file to be read.
class BlobURLProtocol::Load : public CDNDelegate,
                              public std::enable_shared_from_this<Load> {
 public:
  // `unnamed`: the page asked for a blob with an empty name, which is
  // answered as a bare attachment whatever name the cache keeps the file by.
  Load(const std::shared_ptr<platform::SchemeTask>& task,
       platform::WeakPtr<BlobURLProtocol> protocol, bool unnamed)
      : key_(task.get()), task_(task), protocol_(std::move(protocol)), unnamed_(unnamed) {}

  // Passes a CDN error on with its code and description, or else has the file read off the main
  // thread. The queued work copies the path and name and holds the Load only weakly, so a load
  // dropped during the read is not kept alive by it.
  void CdnFileLoaded(const std::string& path, const std::string& /*hash*/,
                     const std::string& name, const ShellError* error) override {
    const std::shared_ptr<platform::SchemeTask>& task = task_;
    // The task may have ended while the cache was working; then only the entry in loads_ is left
    // to remove.
    if (task->is_done()) return End();
    if (error != nullptr) {
      task->DidFail(ErrorOf(static_cast<int>(error->code), error->description));
      return End();
    }
    platform::Platform* platform = platform::Platform::Current();
    platform::MainLoop* loop = platform->main_loop();
    std::weak_ptr<Load> weak_this = weak_from_this();
    const std::string answered_name = unnamed_ ? std::string() : name;
    platform->global_queue()->AddOperation([loop, weak_this, path, name = answered_name] {
      std::optional<std::string> data = LocalFile::Read(path);
      // The weak reference is locked only in this posted step. The queue's thread never owns a
      // Load, so it can never be the one to destroy it.
      loop->Post([weak_this, name, data = std::move(data)] {
        if (const std::shared_ptr<Load> load = weak_this.lock()) load->Answer(name, data);
      });
    });
  }

 private:
  void Answer(const std::string& name, const std::optional<std::string>& data) {
    const std::shared_ptr<platform::SchemeTask>& task = task_;
    // Checked a second time because the task can end while the file is being read.
    if (!task->is_done()) {
      // Only a missing value is a failure. A file of no bytes still has a value and is answered
      // with status 200.
      if (!data) {
        LOG(ERROR) << "Could not read a cached blob file";
        task->DidFail(ErrorOf(kUnreadableFileError, "Could not read the cached file"));
      } else {
        platform::WebResponse response;
        response.url = task->request().url;
        response.status = 200;
        response.headers = AnswerHeaders(name);
        WebRequestClaims::AllowRequestOrigin(task->request(), &response.headers);
        // Headers made for an empty name carry no Content-Type, and mime_type then keeps its
        // initial value.
        if (const std::optional<std::string> type =
                platform::FindHeader(response.headers, "Content-Type")) {
          response.mime_type = *type;
        }
        // The order matters to the task: response first, then the data, then the finish, after
        // which it is done.
        task->DidReceiveResponse(response);
        task->DidReceiveData(*data);
        task->DidFinish();
      }
    }
    End();
  }

  // Lets the protocol forget the load; it goes when nothing else holds it.
  void End() {
    // The protocol is held weakly because the cache may answer after it is gone. Erasing the entry
    // can release the last reference to this Load, so callers do nothing more after End().
    if (BlobURLProtocol* protocol = protocol_.get()) protocol->Finished(key_);
  }

  // Serves only as the key into loads_. Since task_ holds the task, its address cannot be reused
  // by another task while this load lives.
  const platform::SchemeTask* const key_;
  // Held until the load ends, on the main thread.
  const std::shared_ptr<platform::SchemeTask> task_;
  const platform::WeakPtr<BlobURLProtocol> protocol_;
  const bool unnamed_;
};

// `accounts` is kept as a plain pointer and used by StartTask, so it must outlive the protocol.
BlobURLProtocol::BlobURLProtocol(WebRequestAccounts* accounts) : accounts_(accounts) {}

BlobURLProtocol::~BlobURLProtocol() = default;

bool BlobURLProtocol::CanInitWithRequest(const platform::WebRequest& request,
                                         const platform::ClaimData& data) {
  return WebRequestClaims::ClaimsBlobRequest(request, data);
}

bool BlobURLProtocol::IsBlobRequest(const platform::WebRequest& request) {
  const std::optional<platform::Url> url = platform::Url::Parse(request.url);
  return url && WebRequestClaims::IsBlobRequest(*url);
}

// Makes a quoted header value. Control bytes and DEL are dropped, so a line break in a name cannot
// split the header, and quotes and backslashes get a backslash: a"b\c becomes "a\"b\\c".
std::string BlobURLProtocol::QuotedFileName(const std::string& name) {
  std::string quoted = "\"";
  for (const char c : name) {
    // Where char is signed, bytes from 0x80 up would be negative and fall under the 0x20 test.
    // Without the cast, the letters of UTF-8 names would be dropped.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// An empty name gives a bare attachment without a type. Otherwise the type follows the name's
// ending, letter case included: "logo.svg" gets the SVG type, "logo.SVG" the general blob type.
platform::HttpHeaders BlobURLProtocol::AnswerHeaders(const std::string& name) {
  platform::HttpHeaders headers = ElementResourceUrls::CacheForeverHeaderFields();
  if (name.empty()) {
    headers.emplace_back("Content-Disposition", "attachment");
    return headers;
  }
  headers.emplace_back("Content-Disposition", "attachment; filename=" + QuotedFileName(name));
  headers.emplace_back("Content-Type",
                       name.ends_with(".svg") ? kSvgContentType : kBlobContentType);
  return headers;
}

void BlobURLProtocol::StartTask(const std::shared_ptr<platform::SchemeTask>& task) {
  const std::optional<platform::Url> url = platform::Url::Parse(task->request().url);
  const std::optional<std::vector<std::string>> components =
      url ? ElementUrlForms::PathComponents(url->path()) : std::nullopt;
  // Two path forms are served: five components, of which the last two identify a file blob, and
  // two components, of which the second identifies a cached file. Every refusal from here on fails
  // the task before anything is entered in loads_.
  if (!components || (components->size() != 5 && components->size() != 2)) {
    LOG(ERROR) << "Refused a blob request of no blob form";
    task->DidFail(ErrorOf(CDN::kRefused, "Not a blob request"));
    return;
  }
  if (!WebRequestClaims::FromOwnPage(task->request())) {
    LOG(ERROR) << "Refused a blob request made from another origin than its page's";
    task->DidFail(ErrorOf(CDN::kRefused, "Not a request of the page's own"));
    return;
  }
  if (!OwnOrMediaRequest(*task)) {
    LOG(ERROR) << "Refused a blob request without an origin that is no page's image or media";
    task->DidFail(ErrorOf(CDN::kRefused, "Not a request of the page's own"));
    return;
  }
  const std::optional<std::string> user_id = accounts_->AccountForRequest(*task);
  // Null both when no account matches and when the matching account has no CDN; the two get the
  // same error.
  const std::shared_ptr<CDN> cdn = user_id ? accounts_->CdnForUserId(*user_id) : nullptr;
  if (cdn == nullptr) {
    LOG(ERROR) << "No signed-in account serves a blob request";
    task->DidFail(ErrorOf(kNoAccountError, "No signed-in account serves this request"));
    return;
  }

  const std::optional<std::string> named = WebRequestClaims::QueryValue(*url, "name");
  // A five-part URL with "name=" and nothing after it counts as unnamed. Without any name
  // parameter it gets kDefaultName instead, and a two-part URL is never unnamed.
  auto load = std::make_shared<Load>(task, weak_factory_.GetWeakPtr(),
                                     components->size() == 5 && named && named->empty());
  // Entered before the CDN is called, so a load that ends within that call finds its entry to
  // erase. Entered afterwards, a finished load would stay in the map.
  loads_[task.get()] = load;
  if (components->size() == 5) {
    const std::string name = named.value_or(kDefaultName);
    cdn->LoadFileBlob((*components)[4], (*components)[3], WebRequestClaims::QueryValue(*url, "s"),
                      name, load);
    return;
  }
  std::optional<std::string> extension = WebRequestClaims::QueryValue(*url, "extension");
  // An unknown extension does not fail the request; the file is asked for as if none had been
  // given.
  if (extension && !IsAcceptedExtension(*extension)) {
    LOG(WARN) << "BlobURLProtocol ignoring unknown file extension";
    extension.reset();
  }
  cdn->LoadFile((*components)[1], extension, load);
}

// A request with an origin is its page's own (checked before). Without
// one, a frame of any origin could make it (a no-cors fetch, a frame, a
// script, a style): served only as a page's image or media, by the
// destination the engine names. Where it names none (its media players'
// loads, hosts it sends no fetch metadata to), the request is served as
// before.
bool BlobURLProtocol::OwnOrMediaRequest(const platform::SchemeTask& task) {
  const platform::HttpHeaders& headers = task.request().headers;
  if (platform::FindHeader(headers, WebRequestClaims::kOriginHeader)) return true;
  const std::optional<std::string> destination = platform::FindHeader(headers, "Sec-Fetch-Dest");
  // The match is exact: "video" passes, "document" does not.
  return !destination || std::find(std::begin(kMediaDestinations), std::end(kMediaDestinations),
                                   *destination) != std::end(kMediaDestinations);
}

// The task itself is told nothing. A read under way finds the weak reference empty once nothing
// else holds the load.
void BlobURLProtocol::StopTask(const std::shared_ptr<platform::SchemeTask>& task) {
  Finished(task.get());
}

// Erasing a key that is not there does nothing, so End() may follow StopTask for the same task.
void BlobURLProtocol::Finished(const platform::SchemeTask* task) { loads_.erase(task); }
