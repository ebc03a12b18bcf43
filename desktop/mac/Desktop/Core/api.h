// The shell's own HTTP calls to the servers for one account, beside the
// engine's binary API: attachment blobs, conversion of a document into a
// file for export or printing, and the upload of a file as a new document.
// It also supplies the "Authorization" and "X-Drux-Device-Version" headers
// of the requests the shell re-issues for its web views.
//
// Every URL is the host's API base URL, "/2/" and a path, so the session
// token only ever goes to the API's origin (the HTTP helper drops it when a
// redirect leaves that origin). Ids and the secret path are percent-encoded
// into the URL, which leaves well-formed ones as they are.
//
// Thread contract: the calls return at once and may be made from any
// thread; their callbacks come on the main loop, except the upload's, which
// comes on the operation queue the client was made with. Immutable after
// construction.

#ifndef DESKTOP_MAC_DESKTOP_CORE_API_H_
#define DESKTOP_MAC_DESKTOP_CORE_API_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cocoa/Core/account.h"
#include "cocoa/Core/host.h"
#include "cocoa/Core/http.h"

namespace platform {
class MainLoop;
class OperationQueue;
}  // namespace platform

namespace proto::api {
class ImportFileResponse;
}  // namespace proto::api

class API {
 public:
  // Codes of the errors the client makes itself, in the internal error
  // domain.
  enum InternalErrorCode {
    kNotALocalFile = 0,
    kUnreadableUploadAnswer = 1,
  };

  // `error` is null on success.
  using BlobCompletion =
      std::function<void(const ShellError* error, std::string data)>;
  // The response lives only for the call.
  using ImportCompletion =
      std::function<void(const ShellError* error,
                         const proto::api::ImportFileResponse& response)>;

  // What to convert, and how. Unset texts are left out of the request.
  struct Conversion {
    std::string file_type;  // the file's extension: "pdf", "docx", ...
    std::string document_id;
    std::optional<std::string> secret_path;
    // Set and not empty: the page rendered the document, and the HTML goes
    // with the print options in a gzip-compressed form POST. Otherwise a GET.
    std::optional<std::string> document_html;
    std::optional<std::string> print_options;
    std::optional<std::string> print_options_binary;
    std::optional<std::string> blob_ids;
    bool for_print = false;
    std::optional<std::string> table_id;
  };

  // Upload answers come on the main loop of the installed platform.
  API(Account account, Host host);
  // Upload answers come on `operation_queue` (not owned; it must outlive
  // every upload's answer).
  API(Account account, Host host, platform::OperationQueue* operation_queue);

  API(const API&) = delete;
  API& operator=(const API&) = delete;

  // "Authorization: Bearer <token>", or nothing when the token is empty.
  HTTPHeaders AuthorizationHeaders() const;
  // The above and "X-Drux-Device-Version".
  HTTPHeaders AuthorizationAndDeviceHeaders() const;
  // This device's proto.api.DeviceVersion, filled now, as standard base64.
  static std::string EncodedDeviceVersion();

  // The API base URL, "/2/" and `path`; with a secret path, "?s=" and the
  // secret path after the path.
  std::string UrlForApiCall(std::string_view path) const;
  std::string UrlForApiCall(std::string_view path,
                            const std::optional<std::string>& secret_path) const;

  // GET of "blob/<thread id>/<blob id>" with the authorization header only.
  void LoadBlob(const std::string& blob_id, const std::string& thread_id,
                const std::optional<std::string>& secret_path,
                BlobCompletion completion) const;

  // Has the server render the document as a file of the type; the file's
  // bytes go to `on_response`, failures unchanged to `on_error`.
  void ConvertToFileType(const Conversion& conversion, HTTP::OnData on_response,
                         HTTP::OnError on_error) const;

  // Uploads a local file into the folder (none: the server's default). A URL
  // that is not a local file is refused at once, with an ERROR line.
  void ImportFile(const platform::Url& file_url,
                  const std::optional<std::string>& folder_id,
                  ImportCompletion completion) const;

  const Account& account() const { return account_; }
  const Host& host() const { return host_; }
  // Null: the main loop.
  platform::OperationQueue* operation_queue() const { return operation_queue_; }

  // The domain of the errors above (a build setting).
  static const std::string& InternalErrorDomain();

 private:
  const Account account_;
  const Host host_;
  platform::OperationQueue* const operation_queue_;  // null: main_loop_
  platform::MainLoop* const main_loop_;
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_API_H_
