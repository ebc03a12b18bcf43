/*
 * Turns API calls into blocking HTTP exchanges. ApiCall and DownloadBulkPayload share
 * ExecuteRequest, which sets the headers, parses a 200 answer into a protobuf and reports sign-out
 * reasons; the CDN download skips that layer and writes the body to disk. Both paths meet in
 * DoFetch, which registers a connection living on its own stack, runs the exchange and follows
 * redirects by editing the request in place. The registry and the accepting flag share one mutex,
 * so a stop either cancels a connection or keeps it from registering.
 */
#include "syncer/app/api/mac_api.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cmath>
#include <string_view>
#include <vector>

#include "api.pb.h"
#include "cocoa/Core/environment.h"
#include "cocoa/Core/gzip.h"
#include "cocoa/Core/http.h"
#include "syncer.pb.h"
#include "syncer/app/api/delegate.h"
#include "syncer/app/api/http_connection.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/main_thread.h"
#include "syncer/core/base/proto_io.h"
#include "syncer/core/base/url_origin.h"

namespace syncer {
namespace {

// Bodies shorter than this go uncompressed even when gzip is allowed.
constexpr size_t kMinGzipBodySize = 1024;
constexpr int kMaxRedirects = 5;
constexpr std::string_view kAuthorizationPrefix = "Authorization:";
constexpr std::string_view kContentEncodingPrefix = "Content-Encoding:";

// A token with control characters (CR, LF above all) could add header lines
// of its own to every request.
bool HasControlCharacters(const std::string& text) {
  for (const char c : text) {
    // Plain char may be signed: without the cast, bytes from 0x80 up would be negative, compare
    // below 0x20 and get UTF-8 text refused.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// Judges the request as DoFetch left it: once a redirect has stripped the header, this is false
// even if the first hop sent the token. The match is case-sensitive and relies on the spelling
// ExecuteRequest uses.
bool CarriesToken(const HttpRequest& request) {
  for (const std::string& line : request.header_lines) {
    if (line.compare(0, kAuthorizationPrefix.size(), kAuthorizationPrefix) == 0) {
      return true;
    }
  }
  return false;
}

// Other 3xx codes, such as 304, count as final answers.
bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

void RemoveHeaderLines(HttpRequest* request, std::string_view prefix) {
  std::erase_if(request->header_lines, [prefix](const std::string& line) {
    return line.compare(0, prefix.size(), prefix) == 0;
  });
}

// Server timing details that the servers attach to their answers.
std::string ResponseLogSuffix(const HttpResponse& response) {
  std::string suffix;
  if (const std::string* cost = response.FindHeader("X-Drux-Request-Cost")) {
    suffix += " server_response_time_ms=" + *cost;
  }
  if (const std::string* stats = response.FindHeader("X-Drux-Tracer-Stats")) {
    suffix += " " + *stats;
  }
  if (const std::string* id = response.FindHeader("X-Drux-Tracer-Id")) {
    suffix += " global_id=" + *id;
  }
  return suffix;
}

// Writes `data` beside `path` and renames it into place, so readers see the
// old file or the whole new one, never a part.
bool WriteFileAtomically(const std::string& path, const std::string& data) {
  // mkstemp fills in the X characters in place, so it needs a writable, NUL-terminated buffer.
  // Keeping the directory of `path` ("/d/cfg" gives "/d/cfg.XXXXXX") keeps the rename within one
  // file system.
  std::vector<char> temp(path.begin(), path.end());
  const std::string_view suffix = ".XXXXXX";
  temp.insert(temp.end(), suffix.begin(), suffix.end());
  temp.push_back('\0');
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  size_t written = 0;
  bool ok = true;
  // write may take fewer bytes than offered, so each round resumes at `written`. Empty data skips
  // the loop and yields an empty file.
  while (ok && written < data.size()) {
    const ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
    } else {
      written += static_cast<size_t>(n);
    }
  }
  // The calls stand left of && so that they run even after a failed write; otherwise the
  // descriptor would leak. The flush comes before the rename, which must not publish unwritten
  // data.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.data(), path.c_str()) == 0;
  if (!ok) unlink(temp.data());
  return ok;
}

}  // namespace

// The parameters are moved into the base class first, so the token check and the log read the
// base's accessors through `this->`; the bare names would mean the moved-from parameters.
MacAPI::MacAPI(Delegate* delegate, std::string api_base_url,
               std::string session_token, std::string cdn_base_url,
               std::string user_id)
    : API(delegate, std::move(api_base_url), std::move(session_token),
          std::move(cdn_base_url), std::move(user_id)),
      token_refused_(HasControlCharacters(this->session_token())) {
  if (token_refused_) {
    LOG(ERROR) << "Session token of user " << this->user_id()
               << " refused: it holds control characters; no request will "
                  "carry it";
  }
}

MacAPI::~MacAPI() = default;

// The constructor runs again, so the copy repeats the token check and starts with an empty
// registry, accepting requests even if this object has stopped.
std::unique_ptr<API> MacAPI::Copy() {
  auto copy = std::make_unique<MacAPI>(delegate(), api_base_url(),
                                       session_token(), cdn_base_url(),
                                       user_id());
  copy->SetAlsoHasMyrtaneApp(also_has_myrtane_app_);
  copy->SetIdleTimeoutForTesting(idle_timeout_seconds_);
  copy->SetMaxBodyBytesForTesting(max_body_bytes_);
  copy->SetCaCertificatesForTesting(ca_certificates_pem_);
  copy->SetConnectionReuseForTesting(reuse_connections_);
  return copy;
}

// Cancels without waiting for the calls to return. The pointers are valid under the lock because
// DoFetch erases its connection under the same lock before the connection is destroyed.
void MacAPI::StopAcceptingRequests() {
  MutexLock lock(&registry_mu_);
  accepting_ = false;
  for (HttpConnection* connection : connections_) connection->Cancel();
}

void MacAPI::ResumeAcceptingRequests() {
  MutexLock lock(&registry_mu_);
  accepting_ = true;
}

void MacAPI::FillDeviceVersion(proto::api::DeviceVersion* device_version) {
  Environment::FillDeviceVersion(device_version, running_in_background_,
                                 /*push_notification_token=*/nullptr,
                                 /*is_sandbox=*/false, also_has_myrtane_app_,
                                 /*voip_token=*/nullptr);
}

void MacAPI::SetRunningInBackground(bool running_in_background) {
  running_in_background_ = running_in_background;
}

void MacAPI::SetAlsoHasMyrtaneApp(bool also_has_myrtane_app) {
  also_has_myrtane_app_ = also_has_myrtane_app;
}

void MacAPI::SetIdleTimeoutForTesting(double seconds) {
  idle_timeout_seconds_ = seconds;
}

void MacAPI::SetMaxBodyBytesForTesting(size_t bytes) { max_body_bytes_ = bytes; }

void MacAPI::SetCaCertificatesForTesting(std::string pem) {
  ca_certificates_pem_ = std::move(pem);
}

void MacAPI::SetConnectionReuseForTesting(bool reuse) {
  reuse_connections_ = reuse;
}

// The body is passed by address, so even an empty one is sent as a body. `path_word` "partial"
// becomes "<base>/2/partial".
bool MacAPI::ApiCall(const std::string& path_word, const std::string& body,
                     google::protobuf::MessageLite* response,
                     bool gzip_allowed, int* status) {
  return ExecuteRequest("PUT", api_base_url() + "/2/" + path_word, &body,
                        response, gzip_allowed, status);
}

bool MacAPI::DownloadBulkPayload(const std::string& url, Payload* payload) {
  return ExecuteRequest("GET", url, /*body=*/nullptr, payload,
                        /*gzip_allowed=*/false, /*status=*/nullptr);
}

bool MacAPI::CdnDownloadHashToPath(const std::string& hash,
                                   const std::string& path) {
  HttpRequest request;
  request.method = "GET";
  // The fragment tells the shell's own URL interceptors to leave the request
  // alone; it never goes on the wire.
  request.url = cdn_base_url() + "/" + hash + "#noloop";
  HttpResponse response;
  if (!DoFetch(&request, &response)) return false;
  // Checked before any write, so an error page never replaces the file at `path`.
  if (response.status != 200) return false;
  return WriteFileAtomically(path, response.body);
}

// Returns true only for a 200 whose body parses. A non-null `status` is set on every return.
bool MacAPI::ExecuteRequest(const std::string& method, const std::string& url,
                            const std::string* body,
                            google::protobuf::MessageLite* response,
                            bool gzip_allowed, int* status) {
  CHECK(!IsMainThread());
  HttpRequest request;
  request.method = method;
  request.url = url;
  std::string encoding = "identity";
  if (body != nullptr) {
    request.has_body = true;
    if (gzip_allowed && body->size() >= kMinGzipBodySize) {
      request.body = GzippedData(*body);
      encoding = "gzip";
    } else {
      request.body = *body;
    }
  }
  // The token is for the API's own origin only (a bulk-payload URL may name
  // another host).
  if (IsSameOrigin(url, api_base_url())) {
    // Inside the origin check on purpose of scope: with a refused token, downloads from other
    // hosts still go ahead, since they would not carry it.
    if (token_refused_) {
      LOG(WARN) << method << " " << url << " refused: the session token was refused";
      if (status != nullptr) *status = 0;
      return false;
    }
    request.header_lines.push_back("Authorization: Bearer " + session_token());
  }
  request.header_lines.push_back("Content-Encoding: " + encoding);

  HttpResponse http_response;
  const bool fetched = DoFetch(&request, &http_response);
  // Set before the failure check, so a failed fetch still shows the last status received, such as
  // 302 when the redirect target is refused.
  if (status != nullptr) *status = http_response.status;
  if (!fetched) return false;

  if (http_response.status == 200) {
    if (ParseMessage(http_response.body, response)) return true;
    LOG(ERROR) << "Failed to parse proto response for URL: " << url;
    return false;
  }
  LOG(ERROR) << method << " " << url << " failed with HTTP status "
             << http_response.status;
  // Only an answer to the token itself may judge it: a bulk-payload host or
  // a foreign redirect target never saw it.
  if (!CarriesToken(request)) return false;
  // Only the body text is examined; the status number plays no part in the reason.
  const proto::api::SignOutReason_Code reason =
      GetSignOutReason(std::string_view(http_response.body));
  if (reason != proto::api::SignOutReason::VALID_TOKEN &&
      delegate() != nullptr) {
    delegate()->ClientShouldSignOut(reason, user_id());
  }
  return false;
}

// True means a complete answer of any status, 404 included. On return `request` describes the last
// hop, not what the caller passed in.
bool MacAPI::DoFetch(HttpRequest* request, HttpResponse* response) {
  CHECK(!IsMainThread());
  request->header_lines.push_back("User-Agent: " + HTTP::UserAgent());
  request->idle_timeout_seconds = idle_timeout_seconds_;
  request->max_body_bytes = max_body_bytes_;
  request->ca_certificates_pem = ca_certificates_pem_;
  request->reuse_connection = reuse_connections_;
  // Copied because redirects rewrite the request, while the log lines should name what the caller
  // asked for.
  const std::string method = request->method;
  const std::string url = request->url;
  if (request->has_body) {
    LOG(DATA) << method << " " << url << " request (" << request->body.size()
              << " bytes)";
  } else {
    LOG(DATA) << method << " " << url << " request";
  }
  if (!IsPermittedUrl(url)) {
    LOG(WARN) << method << " " << url
              << " refused: only https, or http to a loopback host";
    return false;
  }

  const Clock* clock = Clock::Monotonic();
  const int64_t start = clock->NowMicros();
  HttpConnection connection;
  {
    // Check and insert form one critical section; split apart, a stop could fall between them and
    // miss this connection. From here on every exit must pass the erase below, which is why the
    // loop breaks instead of returning.
    MutexLock lock(&registry_mu_);
    if (!accepting_) return false;
    connections_.insert(&connection);
  }
  std::string error;
  bool ok = false;
  // `redirects` counts the hops already followed: five are followed, so there are at most six
  // exchanges, and a redirect in the sixth answer fails the call.
  for (int redirects = 0;; ++redirects) {
    ok = connection.Perform(*request, response, &error);
    if (!ok || !IsRedirectStatus(response->status) ||
        response->redirect_url.empty()) {
      break;
    }
    if (redirects == kMaxRedirects) {
      ok = false;
      error = "too many redirects";
      break;
    }
    const std::string target = response->redirect_url;
    if (!IsPermittedUrl(target)) {
      ok = false;
      error = "redirect to a refused URL";
      break;
    }
    // Compared with the API base, not the previous hop. A stripped token is not added again, even
    // if a later hop leads back to the API.
    if (!IsSameOrigin(target, api_base_url())) {
      RemoveHeaderLines(request, kAuthorizationPrefix);
    }
    // Only 303 turns into a GET; the other codes repeat the method and body. The old encoding line
    // described the dropped body, so it is replaced too.
    if (response->status == 303 && request->method != "GET") {
      request->method = "GET";
      request->has_body = false;
      request->body.clear();
      RemoveHeaderLines(request, kContentEncodingPrefix);
      request->header_lines.push_back("Content-Encoding: identity");
    }
    request->url = target;
  }
  {
    MutexLock lock(&registry_mu_);
    connections_.erase(&connection);
  }
  // A bare status line is treated as a broken answer, even with status 200. One header field, such
  // as "Content-Length: 0", is enough to make an empty body valid.
  if (ok && response->headers.empty() && response->body.empty()) {
    ok = false;
    error = "empty answer without header fields";
  }
  // Covers all hops together, rounded to the nearest millisecond: 1500 microseconds are logged as
  // 2ms.
  const int64_t elapsed_ms =
      std::llround(static_cast<double>(clock->NowMicros() - start) / 1000.0);
  if (ok) {
    LOG(DATA) << method << " " << url << " response in " << elapsed_ms
              << "ms (" << response->body.size() << " bytes)"
              << ResponseLogSuffix(*response);
    return true;
  }
  LOG(WARN) << method << " " << url << " failed in " << elapsed_ms << "ms"
            << (error.empty() ? "" : ": ") << error;
  return false;
}

}  // namespace syncer
