/*
 * Builds request URLs, headers and form fields from one account and host, hands them to the HTTP
 * helper and adapts its callbacks to the shapes callers expect. URLs come from UrlForApiCall and
 * headers from the two header methods; the sending method adds its own arguments. An import goes
 * one step further: the received bytes move to the client's queue, or to the main loop without
 * one, and are parsed there.
 */
#include "desktop/mac/Desktop/Core/api.h"

#include <memory>
#include <utility>

#include "api.pb.h"
#include "cocoa/Core/deployment.h"
#include "cocoa/Core/environment.h"
#include "cocoa/Core/file_url.h"
#include "cocoa/Core/redacted_url.h"
#include "cocoa/Core/url_coding.h"
#include "platform/main_loop.h"
#include "platform/operation_queue.h"
#include "platform/platform.h"
#include "syncer/core/base/base64.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/proto_io.h"

namespace {

constexpr double kConvertTimeoutSeconds = 60;
constexpr double kUploadTimeoutSeconds = 300;

// Fills in domain, code and text and leaves the error's `response` unset, even when a server
// answer led to the error.
ShellError InternalError(API::InternalErrorCode code, std::string description) {
  ShellError error;
  error.domain = API::InternalErrorDomain();
  error.code = code;
  error.description = std::move(description);
  return error;
}

// Hands the task to exactly one place: the queue if there is one, else the loop.
void RunOn(platform::OperationQueue* queue, platform::MainLoop* loop,
           std::function<void()> task) {
  if (queue != nullptr) {
    queue->AddOperation(std::move(task));
  } else {
    loop->Post(std::move(task));
  }
}

// A set but empty text is still sent, as a field with an empty value; an unset one adds no field.
void AddIfSet(HTTPArguments* arguments, const char* name,
              const std::optional<std::string>& value) {
  if (value) arguments->push_back(HTTPArgument::Text(name, *value));
}

}  // namespace

API::API(Account account, Host host)
    : API(std::move(account), std::move(host), nullptr) {}

// The main loop is looked up once, here, so a platform must be installed before a client is made.
// Both pointers are borrowed.
API::API(Account account, Host host, platform::OperationQueue* operation_queue)
    : account_(std::move(account)),
      host_(std::move(host)),
      operation_queue_(operation_queue),
      main_loop_(platform::Platform::Current()->main_loop()) {}

const std::string& API::InternalErrorDomain() {
  return Deployment::Current().internal_error_domain;
}

HTTPHeaders API::AuthorizationHeaders() const {
  if (account_.session_token().empty()) return {};
  return {{"Authorization", "Bearer " + account_.session_token()}};
}

HTTPHeaders API::AuthorizationAndDeviceHeaders() const {
  HTTPHeaders headers = AuthorizationHeaders();
  headers["X-Drux-Device-Version"] = EncodedDeviceVersion();
  return headers;
}

std::string API::EncodedDeviceVersion() {
  proto::api::DeviceVersion device_version;
  Environment::FillDeviceVersion(&device_version);
  std::string text = syncer::SerializeMessage(device_version);
  // Encoded in place: the serialized message is binary and may hold bytes that an HTTP header
  // value cannot carry, such as zero or a line break.
  syncer::modp_b64_encode(&text);
  return text;
}

// `path` is inserted as it is, so callers encode the ids in it first.
std::string API::UrlForApiCall(std::string_view path) const {
  return host_.api_base_url() + "/2/" + std::string(path);
}

std::string API::UrlForApiCall(
    std::string_view path, const std::optional<std::string>& secret_path) const {
  if (!secret_path) return UrlForApiCall(path);
  // `path` must not have a query yet, since this adds the "?". The value is encoded whole: "S&x=1"
  // becomes "?s=S%26x%3D1", one field.
  return UrlForApiCall(std::string(path) + "?s=" +
                       URLCoding::URLEncode(*secret_path));
}

void API::LoadBlob(const std::string& blob_id, const std::string& thread_id,
                   const std::optional<std::string>& secret_path,
                   BlobCompletion completion) const {
  const std::string path = "blob/" + URLCoding::URLEncode(thread_id) + "/" +
                           URLCoding::URLEncode(blob_id);
  // The fragment keeps the program's own blob URL handling off the request.
  HTTP::Get(
      UrlForApiCall(path, secret_path) + "#noloop", AuthorizationHeaders(),
      [completion](const HTTPResponse&, std::string data) {
        completion(nullptr, std::move(data));
      },
      [completion](const ShellError& error) { completion(&error, ""); });
}

// Sends a POST with the options in the form when there is HTML, or else a GET with at most the
// secret path and table id in the query. A secret "S" and table "TB" without HTML give
// "pdf/D1?s=S&table_id=TB".
void API::ConvertToFileType(const Conversion& conversion,
                            HTTP::OnData on_response,
                            HTTP::OnError on_error) const {
  std::string path = URLCoding::URLEncode(conversion.file_type) + "/" +
                     URLCoding::URLEncode(conversion.document_id);
  HTTPArguments arguments;
  AddIfSet(&arguments, "s", conversion.secret_path);
  // Empty HTML counts as none. The GET below then leaves out the print options, blob ids and
  // `for_print`, which go only with HTML.
  if (conversion.document_html && !conversion.document_html->empty()) {
    AddIfSet(&arguments, "document_html", conversion.document_html);
    AddIfSet(&arguments, "print_options", conversion.print_options);
    AddIfSet(&arguments, "print_options_binary",
             conversion.print_options_binary);
    AddIfSet(&arguments, "blob_ids", conversion.blob_ids);
    if (conversion.for_print) {
      arguments.push_back(HTTPArgument::Text("for_print", "1"));
    }
    AddIfSet(&arguments, "table_id", conversion.table_id);
    HTTP::PostData(UrlForApiCall(path), AuthorizationAndDeviceHeaders(),
                   std::move(arguments), kConvertTimeoutSeconds,
                   std::string(HTTP::kGzipEncoding), std::move(on_response),
                   std::move(on_error));
    // The callbacks and arguments have been moved from by now, so the code below must not run.
    return;
  }
  AddIfSet(&arguments, "table_id", conversion.table_id);
  // GCC 12 reports an overlap in the copy of a literal into a string: there is none.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  if (!arguments.empty()) path += "?" + HTTPBody::FormEncoded(arguments);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  // HTTP::Get hands over the response too, which PostData does not; the wrapper drops it to fit
  // `on_response`.
  HTTP::Get(
      UrlForApiCall(path), AuthorizationAndDeviceHeaders(),
      [on_response](const HTTPResponse&, std::string data) {
        on_response(std::move(data));
      },
      std::move(on_error));
}

void API::ImportFile(const platform::Url& file_url,
                     const std::optional<std::string>& folder_id,
                     ImportCompletion completion) const {
  // Checked before a request is built. The completion runs inside this call, on the caller's
  // thread, and its error pointer is valid only until it returns.
  if (file_url.scheme() != "file") {
    LOG(ERROR) << "Tried to import non-local file: "
               << RedactedUrl(file_url.spec());
    const ShellError error =
        InternalError(kNotALocalFile, "Only local files can be imported");
    completion(&error, proto::api::ImportFileResponse());
    return;
  }
  // `folder_id` goes out even when none was given, as an empty text.
  HTTPArguments arguments = {
      HTTPArgument::Url("file", file_url),
      HTTPArgument::Text("folder_id", folder_id.value_or("")),
      HTTPArgument::Text("url", file_url.spec()),
      HTTPArgument::Text("api", "2"),
  };
  HTTP::PostData(
      UrlForApiCall("upload-new-document"), AuthorizationAndDeviceHeaders(),
      std::move(arguments), kUploadTimeoutSeconds, std::nullopt,
      // The client may be gone by then: the answer needs only where to go.
      [queue = operation_queue_, loop = main_loop_,
       completion](std::string data) {
        // Copying a std::function copies what it captured, so the bytes sit behind a shared
        // pointer and a copied task shares them.
        auto body = std::make_shared<const std::string>(std::move(data));
        RunOn(queue, loop, [body, completion] {
          proto::api::ImportFileResponse response;
          if (syncer::ParseMessage(*body, &response)) {
            completion(nullptr, response);
            return;
          }
          // A half-read answer would pass for an import that did not happen.
          LOG(ERROR) << "The answer to a file upload did not parse ("
                     << body->size() << " bytes)";
          const ShellError error = InternalError(
              kUnreadableUploadAnswer, "The upload's answer could not be read");
          completion(&error, proto::api::ImportFileResponse());
        });
      },
      [completion](const ShellError& error) {
        completion(&error, proto::api::ImportFileResponse());
      });
}
