/*
 * Runs one HTTP exchange by driving a libcurl easy handle through a multi handle, which lets
 * Perform wait in short steps, watch for idle time and be woken from another thread. While
 * curl_multi_perform runs, libcurl calls back into ReadBody and SeekBody for the request's body
 * and into WriteHeader and WriteBody to fill the caller's response, all on Perform's thread.
 * Cancel shares only cancelled_ and multi_ with Perform, and both sides touch them under mu_.
 */
#include "syncer/app/http_connection.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "syncer/app/url_origin.h"
#include "syncer/core/clock.h"
#include "syncer/core/log.h"

namespace syncer {
namespace {

// How often a waiting transfer re-checks its idle time-out.
constexpr int kMaxPollMillis = 250;

// libcurl's global set-up must come before any handle is made. call_once makes a second
// constructor on another thread wait until the first has finished it.
void InitializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { CHECK(curl_global_init(CURL_GLOBAL_DEFAULT) == 0); });
}

struct UploadState {
  const std::string* body;
  size_t offset = 0;
};

// Copies the next piece of the body and moves the offset past it. With a 10-byte body and a 4-byte
// buffer the calls return 4, 4 and 2; a further call returns 0, which libcurl reads as the end.
size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto* state = static_cast<UploadState*>(user);
  const size_t n = std::min(size * count, state->body->size() - state->offset);
  std::memcpy(buffer, state->body->data() + state->offset, n);
  state->offset += n;
  return n;
}

// libcurl calls this to rewind the body when it has to send it again. An offset equal to the
// body's size is accepted and leaves nothing to read.
int SeekBody(void* user, curl_off_t offset, int origin) {
  auto* state = static_cast<UploadState*>(user);
  if (origin != SEEK_SET || offset < 0 ||
      static_cast<size_t>(offset) > state->body->size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  state->offset = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  static_cast<HttpResponse*>(user)->body.append(data, size * count);
  return size * count;
}

// Gets one header line per call, without a terminating null, so the length bounds the view. "X-A:
// 1\r\n" is stored as "X-A" and "1"; the blank line that ends the headers has no colon and is
// skipped, but still counted as consumed.
size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<HttpResponse*>(user);
  std::string_view line(data, size * count);
  // A new status line starts a new response (after 1xx or a redirect).
  if (line.substr(0, 5) == "HTTP/") {
    response->headers.clear();
    return line.size();
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
    value.remove_prefix(1);
  }
  response->headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(value));
  return size * count;
}

// Bytes moved so far in either direction, headers included.
curl_off_t BytesMoved(CURL* easy) {
  curl_off_t up = 0, down = 0;
  long header = 0;
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
  curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
  curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &header);
  return up + down + header;
}

}  // namespace

// The sizes must match first: strncasecmp compares only name.size() bytes, so "Content" would
// otherwise match "Content-Type". The pointer refers into headers and is good until they change.
const std::string* HttpResponse::FindHeader(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() &&
        strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return &value;
    }
  }
  return nullptr;
}

HttpConnection::HttpConnection() { InitializeCurlOnce(); }

HttpConnection::~HttpConnection() = default;

void HttpConnection::Cancel() {
  MutexLock lock(&mu_);
  cancelled_ = true;
  // Holding mu_ keeps the handle from being cleaned up during the wake-up. A wake-up sent before
  // the poll begins is kept by libcurl and ends the next poll at once.
  if (multi_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

bool HttpConnection::Perform(const HttpRequest& request,
                             HttpResponse* response, std::string* error) {
  CHECK(request.method == "GET" || request.method == "PUT");
  *response = HttpResponse();
  error->clear();

  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  CHECK(easy != nullptr && multi != nullptr);
  {
    // Checking the flag and publishing the handle under one lock leaves no gap: a Cancel either is
    // seen here or finds multi_ to wake.
    MutexLock lock(&mu_);
    if (cancelled_) {
      curl_multi_cleanup(multi);
      curl_easy_cleanup(easy);
      *error = kCancelledError;
      return false;
    }
    multi_ = multi;
  }

  char error_buffer[CURL_ERROR_SIZE] = {0};
  // Empty values remove the headers libcurl would add by itself.
  curl_slist* headers = nullptr;
  for (const char* line : {"Accept:", "Expect:", "Content-Type:"}) {
    headers = curl_slist_append(headers, line);
  }
  for (const std::string& line : request.header_lines) {
    headers = curl_slist_append(headers, line.c_str());
  }
  UploadState upload{&request.body};

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, response);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &WriteHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, response);
  UrlOrigin origin;
  if (ParseUrlOrigin(request.url, &origin) && IsLoopbackHost(origin.host)) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }
  if (request.method == "PUT") {
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ReadBody);
    curl_easy_setopt(easy, CURLOPT_READDATA, &upload);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &SeekBody);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &upload);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  curl_multi_add_handle(multi, easy);

  const Clock* clock = Clock::Monotonic();
  const int64_t idle_limit =
      static_cast<int64_t>(request.idle_timeout_seconds * 1e6);
  int64_t last_activity = clock->NowMicros();
  curl_off_t last_bytes = -1;
  bool complete = false;
  CURLcode result = CURLE_OK;
  while (true) {
    int still_running = 0;
    const CURLMcode code = curl_multi_perform(multi, &still_running);
    if (code != CURLM_OK) {
      *error = curl_multi_strerror(code);
      break;
    }
    if (still_running == 0) {
      int queued = 0;
      CURLMsg* message = curl_multi_info_read(multi, &queued);
      CHECK(message != nullptr && message->msg == CURLMSG_DONE);
      result = message->data.result;
      complete = true;
      break;
    }
    const int64_t now = clock->NowMicros();
    const curl_off_t bytes = BytesMoved(easy);
    if (bytes != last_bytes) {
      last_bytes = bytes;
      last_activity = now;
    }
    if (now - last_activity >= idle_limit) {
      *error = "no data for " + std::to_string(request.idle_timeout_seconds) +
               " s (time-out)";
      break;
    }
    {
      MutexLock lock(&mu_);
      if (cancelled_) {
        *error = kCancelledError;
        break;
      }
    }
    // The added millisecond rounds up, so a remainder under 1 ms does not become a zero-length
    // poll that spins. With 400 us left this gives 1; with 300 s left the cap holds the wait to
    // 250 ms.
    const int64_t left_millis = (idle_limit - (now - last_activity)) / 1000 + 1;
    curl_multi_poll(multi, nullptr, 0,
                    static_cast<int>(std::min<int64_t>(left_millis, kMaxPollMillis)),
                    nullptr);
  }

  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  response->status = static_cast<int>(status);
  char* redirect = nullptr;
  // libcurl owns the string and frees it with the easy handle, so it is copied before the
  // clean-up.
  if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK &&
      redirect != nullptr) {
    response->redirect_url = redirect;
  }
  if (complete && result != CURLE_OK) {
    *error = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
  } else if (complete && status == 0) {
    *error = "no HTTP status line";
  }

  {
    // Withdrawn before the clean-up below, so that a late Cancel finds null rather than a freed
    // handle.
    MutexLock lock(&mu_);
    multi_ = nullptr;
  }
  // The easy handle leaves the multi handle before either is cleaned up, and the header list,
  // which libcurl does not copy, is freed last.
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  return complete && result == CURLE_OK && response->status != 0;
}

}  // namespace syncer
