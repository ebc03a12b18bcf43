/*
 * Runs blocking HTTP exchanges on one libcurl multi handle, which a single transport thread drives
 * for the whole process. Perform prepares an easy handle and a Transfer in its own stack frame,
 * submits them to the pool and waits, while callbacks on the transport thread feed the request
 * body and fill the caller's response. Once submitted, an exchange ends in Finish, whether it
 * completed, failed, was cancelled or went idle. Finish marks the transfer done under the pool's
 * mutex, and the thread must not touch it afterwards, because the caller's frame may be gone.
 */
#include "syncer/app/api/http_connection.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "syncer/core/base/background_thread.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/url_origin.h"

namespace syncer {
namespace {

// How often the transport thread re-checks idle time-outs while transfers
// run, and how long it sleeps without any (a new transfer wakes it).
constexpr int kMaxPollMillis = 250;
constexpr int kIdlePollMillis = 60 * 1000;

// Read position in a body that the caller owns. ReadBody advances it and SeekBody moves it back,
// so both callbacks must get the same object.
struct UploadState {
  const std::string* body;
  size_t offset = 0;
};

// Copies what fits and returns 0 at the end of the body. With a 64-byte buffer, a body of 100
// bytes gives 64, then 36, then 0.
size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto* state = static_cast<UploadState*>(user);
  const size_t n = std::min(size * count, state->body->size() - state->offset);
  std::memcpy(buffer, state->body->data() + state->offset, n);
  state->offset += n;
  return n;
}

// libcurl rewinds the body when it has to send it again, for example after a reused connection
// turned out to be dead.
int SeekBody(void* user, curl_off_t offset, int origin) {
  auto* state = static_cast<UploadState*>(user);
  // An offset equal to the size is accepted; the next read then returns 0.
  if (origin != SEEK_SET || offset < 0 ||
      static_cast<size_t>(offset) > state->body->size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  state->offset = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// The flag tells a body that hit the cap from other write errors, since libcurl reports both with
// the same code.
struct BodySink {
  HttpResponse* response;
  size_t max_bytes;
  bool over_cap = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  // The stored body never exceeds the cap, so the subtraction cannot wrap, while adding n to the
  // size could. With a cap of 65536 and 65000 bytes stored, 536 more fit and 537 fail; nothing of
  // a refused piece is stored.
  if (n > sink->max_bytes - sink->response->body.size()) {
    sink->over_cap = true;
    return 0;  // fails the transfer with a write error
  }
  sink->response->body.append(data, n);
  return n;
}

// libcurl passes one complete header line per call, without a terminating null. Any return value
// other than the full length would abort the transfer.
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
  // The blank line that ends the headers has no colon and is skipped here.
  if (colon == std::string_view::npos) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
    value.remove_prefix(1);
  }
  response->headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(value));
  // Returns the original length, because line has lost its line ending by now.
  return size * count;
}

// Bytes moved so far in either direction, headers included.
curl_off_t BytesMoved(CURL* easy) {
  // The sum serves only to notice a change between two rounds of the loop.
  curl_off_t up = 0, down = 0;
  long header = 0;
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
  curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
  curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &header);
  return up + down + header;
}

// Idle connections the pool keeps, across all origins.
constexpr long kMaxIdleConnections = 16;

// One exchange handed to the transport thread. The caller fills the easy
// handle, then waits; the transport thread owns the handle from submission
// until it finishes the transfer.
struct Transfer {
  CURL* easy = nullptr;
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  BodySink sink;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  // Transport thread only.
  int64_t idle_limit = 0;
  int64_t last_activity = 0;
  // No real sum is negative, so the first idle check always counts as activity.
  curl_off_t last_bytes = -1;
  // Guarded by the pool's mutex.
  bool cancel_requested = false;
  bool done = false;
  bool ok = false;
  std::string error;
};

// The process's one multi handle with its connection cache, driven by one
// thread. Never destroyed: exchanges may run until the process ends.
//
// Thread contract: mu_ guards pending_, the transfers' shared fields and
// connections_opened_; active_ and every libcurl call on the multi and share
// handles belong to the transport thread (curl_multi_wakeup excepted).
class TransferPool {
 public:
  static TransferPool* Get() {
    static TransferPool* const pool = new TransferPool();
    return pool;
  }

  // The transfer is queued before the wake-up, so the woken thread finds it.
  void Submit(Transfer* transfer) {
    MutexLock lock(&mu_);
    pending_.push_back(transfer);
    curl_multi_wakeup(multi_);
  }

  // Only sets a flag, because the multi handle belongs to the transport thread. A transfer that is
  // still pending is marked too: Run adds it and cancels it in the same round, before any network
  // work.
  void Cancel(Transfer* transfer) {
    MutexLock lock(&mu_);
    if (transfer->done) return;
    transfer->cancel_requested = true;
    curl_multi_wakeup(multi_);
  }

  // All callers share one condition variable, so a wake-up may be meant for another transfer and
  // the flag has to be checked again.
  void Wait(Transfer* transfer) {
    MutexLock lock(&mu_);
    while (!transfer->done) finished_.Wait();
  }

  long connections_opened() {
    MutexLock lock(&mu_);
    return connections_opened_;
  }

 private:
  TransferPool() : finished_(&mu_) {
    // libcurl's global set-up is thread-safe in the versions this needs
    // (quick exit came later), so the first exchange may run it.
    CHECK(curl_global_init(CURL_GLOBAL_DEFAULT) == 0);
    multi_ = curl_multi_init();
    share_ = curl_share_init();
    CHECK(multi_ != nullptr && share_ != nullptr);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    // TLS sessions outlive their connections, so a reconnect resumes.
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    // Started last, because Run uses both handles at once.
    thread_.Start(&TransferPool::ThreadMain, this);
  }

  static void* ThreadMain(void* arg) {
    BackgroundThread::SetCurrentThreadName("HttpTransport");
    static_cast<TransferPool*>(arg)->Run();
    return nullptr;
  }

  // The order within a round matters. Pending transfers join active_ first so that a cancel can
  // find them, and completed ones leave before the idle check so that a finished exchange is not
  // reported as a time-out.
  void Run() {
    const Clock* clock = Clock::Monotonic();
    while (true) {
      AddPending(clock->NowMicros());
      FinishCancelled();
      int still_running = 0;
      const CURLMcode code = curl_multi_perform(multi_, &still_running);
      // A failing multi handle (out of memory, say) fails what it drives.
      if (code != CURLM_OK) {
        LOG(ERROR) << "HTTP transfers failed: " << curl_multi_strerror(code);
        FinishAll(curl_multi_strerror(code));
      }
      FinishCompleted();
      const int64_t now = clock->NowMicros();
      int wait_millis = active_.empty() ? kIdlePollMillis : kMaxPollMillis;
      FinishIdle(now, &wait_millis);
      // Returns early on socket activity or a wake-up. libcurl remembers a wake-up sent before
      // this call, so a transfer submitted in between does not wait out the minute.
      curl_multi_poll(multi_, nullptr, 0, wait_millis, nullptr);
    }
  }

  void AddPending(int64_t now) {
    std::vector<Transfer*> added;
    {
      // Holds the mutex only for the swap, so that callers are not blocked during the libcurl
      // calls below.
      MutexLock lock(&mu_);
      added.swap(pending_);
    }
    for (Transfer* transfer : added) {
      // The share handle has no lock callbacks and must stay on one thread, so it is attached here
      // and not when the caller builds the easy handle.
      curl_easy_setopt(transfer->easy, CURLOPT_SHARE, share_);
      transfer->idle_limit =
          static_cast<int64_t>(transfer->request->idle_timeout_seconds * 1e6);
      transfer->last_activity = now;
      const CURLMcode code = curl_multi_add_handle(multi_, transfer->easy);
      // Listed even if adding failed, so that Finish treats every transfer alike.
      active_.push_back(transfer);
      if (code != CURLM_OK) Finish(transfer, false, curl_multi_strerror(code));
    }
  }

  void FinishAll(const std::string& error) {
    // Works on a copy, because Finish erases from active_.
    const std::vector<Transfer*> all = active_;
    for (Transfer* transfer : all) Finish(transfer, false, error);
  }

  void FinishCancelled() {
    std::vector<Transfer*> cancelled;
    {
      // Collects under the mutex and finishes after releasing it, because Finish locks the mutex
      // itself and changes active_.
      MutexLock lock(&mu_);
      for (Transfer* transfer : active_) {
        if (transfer->cancel_requested) cancelled.push_back(transfer);
      }
    }
    for (Transfer* transfer : cancelled) {
      Finish(transfer, false, HttpConnection::kCancelledError);
    }
  }

  void FinishCompleted() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      char* private_data = nullptr;
      // NewEasyHandle stored the Transfer as the handle's private pointer, which leads back to it
      // here.
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &private_data);
      Transfer* transfer = reinterpret_cast<Transfer*>(private_data);
      CHECK(transfer != nullptr);
      // Copied now, because the message becomes invalid once Finish removes the handle.
      const CURLcode result = message->data.result;
      std::string error;
      // The cap is hit in two ways: libcurl refuses an announced length, or WriteBody stops a body
      // that grew too large. Both give the same error text.
      if (transfer->sink.over_cap || result == CURLE_FILESIZE_EXCEEDED) {
        error = OverCapError(*transfer);
      } else if (result != CURLE_OK) {
        error = transfer->error_buffer[0] != '\0' ? transfer->error_buffer
                                                  : curl_easy_strerror(result);
      }
      Finish(transfer, result == CURLE_OK && !transfer->sink.over_cap,
             std::move(error));
    }
  }

  void FinishIdle(int64_t now, int* wait_millis) {
    std::vector<Transfer*> idle;
    for (Transfer* transfer : active_) {
      const curl_off_t bytes = BytesMoved(transfer->easy);
      if (bytes != transfer->last_bytes) {
        transfer->last_bytes = bytes;
        transfer->last_activity = now;
      }
      // With a limit of 300 s and the last change 299.9 s ago, 100000 microseconds are left, so
      // the poll waits at most 101 ms. The extra millisecond rounds up, so the loop does not wake
      // just before the deadline and spin.
      const int64_t left =
          transfer->idle_limit - (now - transfer->last_activity);
      if (left <= 0) {
        idle.push_back(transfer);
      } else {
        *wait_millis = static_cast<int>(
            std::min<int64_t>(*wait_millis, left / 1000 + 1));
      }
    }
    for (Transfer* transfer : idle) {
      Finish(transfer, false,
             "no data for " +
                 std::to_string(transfer->request->idle_timeout_seconds) +
                 " s (time-out)");
    }
  }

  static std::string OverCapError(const Transfer& transfer) {
    LOG(ERROR) << transfer.request->method << " " << transfer.request->url
               << " answer body over " << transfer.sink.max_bytes
               << " bytes; exchange dropped";
    return "answer body over " + std::to_string(transfer.sink.max_bytes) +
           " bytes";
  }

  // Reads the outcome, lets the handle go and wakes the caller.
  void Finish(Transfer* transfer, bool complete, std::string error) {
    CURL* easy = transfer->easy;
    HttpResponse* response = transfer->response;
    long status = 0;
    // Everything is read before the cleanup below frees the handle. The redirect target belongs to
    // the handle too, hence the copy.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response->status = static_cast<int>(status);
    char* redirect = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK &&
        redirect != nullptr) {
      response->redirect_url = redirect;
    }
    // Counts the new connections this exchange needed: 0 when it reused a cached one.
    long connects = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    // Keeps the rule that a successful exchange has a status.
    if (complete && status == 0) {
      complete = false;
      error = "no HTTP status line";
    }
    // With quick exit set, neither call waits for a pending name lookup.
    curl_multi_remove_handle(multi_, easy);
    curl_easy_cleanup(easy);
    std::erase(active_, transfer);

    // From here the caller may wake as soon as the mutex is released and destroy the transfer, so
    // its fields are written under the lock and not used afterwards.
    MutexLock lock(&mu_);
    connections_opened_ += connects;
    transfer->easy = nullptr;
    transfer->ok = complete;
    transfer->error = std::move(error);
    transfer->done = true;
    // Signalling a single waiter could wake the caller of another transfer and leave this one
    // asleep.
    finished_.SignalAll();
  }

  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  std::vector<Transfer*> active_;  // transport thread only
  BackgroundThread thread_;

  Mutex mu_;
  CondVar finished_;
  std::vector<Transfer*> pending_;  // guarded by mu_
  long connections_opened_ = 0;     // guarded by mu_
};

// Sets every option of one exchange on a fresh handle.
CURL* NewEasyHandle(const HttpRequest& request, curl_slist* headers,
                    UploadState* upload, Transfer* transfer) {
  // libcurl keeps pointers to the header list, the upload state, the error buffer and the
  // response, so the caller must keep them all alive until the transfer is done.
  CURL* easy = curl_easy_init();
  CHECK(easy != nullptr);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(transfer));
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals, which do not suit a process with many threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A cancel must not wait for the resolver thread of a lookup that hangs.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer->sink);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &WriteHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer->response);
  // Lets libcurl refuse an announced length over the cap before the body arrives; WriteBody counts
  // the bytes when no length was given.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(request.max_body_bytes));
  if (!request.ca_certificates_pem.empty()) {
    curl_blob blob;
    blob.data = const_cast<char*>(request.ca_certificates_pem.data());
    blob.len = request.ca_certificates_pem.size();
    blob.flags = CURL_BLOB_COPY;
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  }
  if (!request.reuse_connection) {
    // The three options belong together: skip cached connections, close this one afterwards, and
    // do not resume a TLS session from the shared cache.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  }
  UrlOrigin origin;
  if (ParseUrlOrigin(request.url, &origin) && IsLoopbackHost(origin.host)) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }
  if (request.method == "PUT") {
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ReadBody);
    curl_easy_setopt(easy, CURLOPT_READDATA, upload);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &SeekBody);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, upload);
    // With the size known, libcurl sends Content-Length instead of a chunked body. An empty body
    // is announced as 0.
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
  } else {
    // A body set on a GET request is not sent.
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  return easy;
}

}  // namespace

const std::string* HttpResponse::FindHeader(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Lengths are compared first, since a string_view need not end in a null. The returned pointer
    // is valid only while headers stays unchanged.
    if (key.size() == name.size() &&
        strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return &value;
    }
  }
  return nullptr;
}

HttpConnection::HttpConnection() = default;

HttpConnection::~HttpConnection() = default;

// static
long HttpConnection::ConnectionsOpenedForTesting() {
  return TransferPool::Get()->connections_opened();
}

void HttpConnection::Cancel() {
  // Holding mu_ during the pool call keeps the transfer alive, because Perform must take mu_ to
  // clear transfer_ before its frame ends. The lock order is this mutex, then the pool's, as in
  // Perform.
  MutexLock lock(&mu_);
  cancelled_ = true;
  if (transfer_ != nullptr) {
    TransferPool::Get()->Cancel(static_cast<Transfer*>(transfer_));
  }
}

bool HttpConnection::Perform(const HttpRequest& request,
                             HttpResponse* response, std::string* error) {
  // Any other method ends the process, even in release use of CHECK, so callers must pass one of
  // these two.
  CHECK(request.method == "GET" || request.method == "PUT");
  *response = HttpResponse();
  error->clear();
  TransferPool* pool = TransferPool::Get();

  // Empty values remove the headers libcurl would add by itself.
  curl_slist* headers = nullptr;
  for (const char* line : {"Accept:", "Expect:", "Content-Type:"}) {
    headers = curl_slist_append(headers, line);
  }
  for (const std::string& line : request.header_lines) {
    headers = curl_slist_append(headers, line.c_str());
  }
  UploadState upload{&request.body};
  Transfer transfer;
  transfer.request = &request;
  transfer.response = response;
  transfer.sink.response = response;
  transfer.sink.max_bytes = request.max_body_bytes;
  transfer.easy = NewEasyHandle(request, headers, &upload, &transfer);
  {
    // Checking the flag and publishing the transfer under one lock leaves no gap: a Cancel comes
    // either before, and is seen here, or after, and finds transfer_.
    MutexLock lock(&mu_);
    if (cancelled_) {
      // The transfer was never submitted, so this thread still owns the handle and frees it.
      curl_easy_cleanup(transfer.easy);
      curl_slist_free_all(headers);
      *error = kCancelledError;
      return false;
    }
    transfer_ = &transfer;
    pool->Submit(&transfer);
  }
  pool->Wait(&transfer);
  {
    MutexLock lock(&mu_);
    transfer_ = nullptr;
  }
  // libcurl uses the list without copying it, so it is freed only after the wait.
  curl_slist_free_all(headers);
  *error = transfer.error;
  return transfer.ok;
}

}  // namespace syncer
