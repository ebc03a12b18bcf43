/*
 * Runs HTTP requests on one detached thread that drives a libcurl multi handle. Start and Fetch
 * wrap a request in a Transfer and queue it; Run picks it up, Begin sets up an easy handle for one
 * hop, and OnHopDone either begins the next hop after a redirect or passes the outcome to Finish,
 * which delivers it and lowers in_flight_. Callers and that thread meet in state guarded by mu_,
 * and curl_multi_wakeup rouses the thread from its poll. A Transfer keeps its id across hops, so
 * Cancel also reaches a request that was redirected.
 */
#include "cocoa/Core/http_session.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

#include "cocoa/Core/redacted_url.h"
#include "platform/main_loop.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/url_origin.h"

namespace {

bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

bool NameIs(const std::string& name, const char* wanted) {
  return strcasecmp(name.c_str(), wanted) == 0;
}

void EraseHeader(HTTPHeaders* headers, const char* name) {
  std::erase_if(*headers,
                [name](const auto& field) { return NameIs(field.first, name); });
}

bool HasHeader(const HTTPHeaders& headers, const char* name) {
  return std::any_of(headers.begin(), headers.end(), [name](const auto& field) {
    return NameIs(field.first, name);
  });
}

// A CR or LF would end the field early and begin another line of the request, and a NUL would cut
// the C string given to libcurl. The explicit length 3 keeps the NUL in the searched set.
bool IsSafeHeaderText(const std::string& text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// The code is either one of the session's own error constants or a CURLcode; both share this
// domain.
ShellError TransportError(int code, std::string description) {
  ShellError error;
  error.domain = HTTPSession::kTransportErrorDomain;
  error.code = code;
  error.description = std::move(description);
  return error;
}

// Where a hop's answer body goes, and its cap.
struct BodySink {
  std::string* body;
  size_t max_bytes;
  bool over_cap = false;
  // When set, takes the body in place of `body`.
  HTTPSession::BodyStream* stream = nullptr;
  size_t streamed = 0;
  bool stream_failed = false;
};

// libcurl's write callback. Returning less than was offered aborts the transfer with a write
// error, so the flags in the sink are what tells OnHopDone the real cause.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  const size_t held = sink->stream != nullptr ? sink->streamed : sink->body->size();
  // held never exceeds max_bytes, so the subtraction cannot wrap, while held + n might. With a cap
  // of 10 and 8 held, a chunk of 2 fits and a chunk of 3 is refused whole.
  if (n > sink->max_bytes - held) {
    sink->over_cap = true;
    return 0;  // fails the transfer with a write error
  }
  if (sink->stream != nullptr) {
    if (!sink->stream->Write(std::string_view(data, n))) {
      sink->stream_failed = true;
      return 0;
    }
    sink->streamed += n;
    return n;
  }
  sink->body->append(data, n);
  return n;
}

// libcurl calls this once per header line, line ending included. "Age:  5\r\n" is stored as "Age"
// and "5"; the blank line closing the header block has no colon and is skipped.
size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers =
      static_cast<std::vector<std::pair<std::string, std::string>>*>(user);
  std::string_view line(data, size * count);
  // A status line starts a new response (after an interim 1xx one).
  if (line.substr(0, 5) == "HTTP/") {
    headers->clear();
    return size * count;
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
  headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return size * count;
}

}  // namespace

// One request over all its hops. libcurl holds raw pointers into it (the sink, the error buffer,
// the response headers), so it stays at one heap address while its unique_ptr moves between the
// queue, Run's map and Finish.
struct HTTPSession::Transfer {
  uint64_t id = 0;
  Request request;
  std::string first_url;  // the origin the caller addressed
  // Null: the completion runs on the session's thread (Fetch).
  platform::MainLoop* loop = nullptr;
  Completion completion;
  int redirects = 0;
  Result result;
  BodySink sink{&result.body, 0};

  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  ~Transfer() { EndHop(); }

  // Cleans up the handle before freeing the list, because libcurl uses the caller's list and keeps
  // no copy. Both pointers are nulled, so a second call, as from the destructor, does nothing. A
  // handle that was added to the multi handle must be removed from it first.
  void EndHop() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    easy = nullptr;
    curl_slist_free_all(header_list);
    header_list = nullptr;
  }
};

// Never deleted, because the detached thread goes on using the session until the process ends.
HTTPSession* HTTPSession::Shared() {
  static HTTPSession* const session = new HTTPSession;
  return session;
}

HTTPSession::HTTPSession() : idle_(&mu_) {
  CHECK(curl_global_init(CURL_GLOBAL_DEFAULT) == 0);
  CURLM* multi = curl_multi_init();
  CHECK(multi != nullptr);
  // One request at a time on a connection.
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
  multi_ = multi;
}

uint64_t HTTPSession::Start(Request request, platform::MainLoop* loop,
                            Completion completion) {
  CHECK(loop != nullptr);
  auto transfer = std::make_unique<Transfer>();
  transfer->first_url = request.url;
  transfer->request = std::move(request);
  transfer->loop = loop;
  transfer->completion = std::move(completion);
  return Enqueue(std::move(transfer));
}

// Queues and counts the transfer under one lock, so WaitUntilIdle cannot see it queued but
// uncounted. The first call also starts the thread.
uint64_t HTTPSession::Enqueue(std::unique_ptr<Transfer> transfer) {
  uint64_t id = 0;
  {
    syncer::MutexLock lock(&mu_);
    id = next_id_++;
    transfer->id = id;
    incoming_.push_back(std::move(transfer));
    ++in_flight_;
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
  }
  // A wakeup sent while the thread is not polling is remembered by libcurl, and its next poll
  // returns at once.
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
  return id;
}

// Only records the id: an easy handle must not be touched from two threads, so the session's
// thread does the ending. Ids not handed out yet are ignored, and the id of a finished transfer
// matches nothing.
void HTTPSession::Cancel(uint64_t id) {
  {
    syncer::MutexLock lock(&mu_);
    if (id == 0 || id >= next_id_) return;
    cancelled_.insert(id);
  }
  curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// Blocks the caller until the completion has stored the result. It must not be called on the
// session's thread, which would then wait for work only it can do.
HTTPSession::Result HTTPSession::Fetch(Request request) {
  // Shared, so the session's thread never touches what the caller unwound.
  struct Waiter {
    Waiter() : done(&mu) {}
    syncer::Mutex mu;
    syncer::CondVar done;
    std::optional<Result> result;  // guarded by mu
  };
  auto waiter = std::make_shared<Waiter>();
  auto transfer = std::make_unique<Transfer>();
  transfer->first_url = request.url;
  transfer->request = std::move(request);
  transfer->completion = [waiter](Result result) {
    syncer::MutexLock lock(&waiter->mu);
    waiter->result = std::move(result);
    waiter->done.SignalAll();
  };
  Enqueue(std::move(transfer));
  // The loop tests the result itself, so a completion that ran before this lock was taken is not
  // missed, and a stray wakeup just waits again.
  syncer::MutexLock lock(&waiter->mu);
  while (!waiter->result) waiter->done.Wait();
  return std::move(*waiter->result);
}

// Returns whether anything was in flight on entry, not whether it finished: true comes back after
// a timeout too. Each round waits only for what is left of the deadline, and a timeout of zero or
// less does not wait at all.
bool HTTPSession::WaitUntilIdle(double timeout_seconds) {
  const syncer::Clock* clock = syncer::Clock::Monotonic();
  const int64_t deadline =
      clock->NowMicros() + static_cast<int64_t>(timeout_seconds * 1e6);
  syncer::MutexLock lock(&mu_);
  const bool busy = in_flight_ > 0;
  while (in_flight_ > 0) {
    const int64_t left = deadline - clock->NowMicros();
    if (left <= 0) break;
    idle_.TimedWait(static_cast<double>(left) / 1e6);
  }
  return busy;
}

// The thread's endless loop: take new work, end what was cancelled, begin the rest, let libcurl
// move data, then settle the finished hops. The running map owns each transfer whose handle is in
// the multi handle.
void HTTPSession::Run() {
  CURLM* multi = static_cast<CURLM*>(multi_);
  std::map<CURL*, std::unique_ptr<Transfer>> running;
  while (true) {
    std::vector<std::unique_ptr<Transfer>> fresh;
    {
      syncer::MutexLock lock(&mu_);
      fresh.swap(incoming_);
    }
    // Runs ahead of Begin, so a queued transfer whose cancellation is picked up here is ended
    // without being sent.
    EndCancelled(&running, &fresh);
    for (std::unique_ptr<Transfer>& transfer : fresh) {
      if (Begin(transfer.get())) {
        CURL* easy = transfer->easy;
        running[easy] = std::move(transfer);
      } else {
        Finish(std::move(transfer));
      }
    }

    int still_running = 0;
    curl_multi_perform(multi, &still_running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      const auto it = running.find(message->easy_handle);
      CHECK(it != running.end());
      // Ownership leaves the map before OnHopDone, which destroys the easy handle that serves as
      // the key.
      std::unique_ptr<Transfer> transfer = std::move(it->second);
      running.erase(it);
      // Copied first, because the message does not survive curl_multi_remove_handle.
      const CURLcode code = message->data.result;
      curl_multi_remove_handle(multi, transfer->easy);
      // A redirect goes on as a new hop of the same transfer.
      if (std::unique_ptr<Transfer> next = OnHopDone(std::move(transfer), code)) {
        CURL* easy = next->easy;
        running[easy] = std::move(next);
      }
    }
    // Sleeps until a socket is ready, a libcurl timer is due or a wakeup arrives, for one second
    // at most.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
}

// Takes the whole set of cancelled ids at once and applies it to both running and fresh transfers.
// Finish takes mu_ itself, so the lock must be released before any transfer is ended.
void HTTPSession::EndCancelled(std::map<void*, std::unique_ptr<Transfer>>* running,
                               std::vector<std::unique_ptr<Transfer>>* fresh) {
  std::set<uint64_t> cancelled;
  {
    syncer::MutexLock lock(&mu_);
    if (cancelled_.empty()) return;
    cancelled.swap(cancelled_);
  }
  auto end = [this](std::unique_ptr<Transfer> transfer) {
    // A fresh transfer has no handle yet; a running one must leave the multi handle before EndHop
    // cleans it up.
    if (transfer->easy != nullptr) {
      curl_multi_remove_handle(static_cast<CURLM*>(multi_), transfer->easy);
    }
    transfer->EndHop();
    // Drops what had arrived, so a cancelled result carries no partial body.
    transfer->result.body.clear();
    transfer->result.error = TransportError(kCancelledError, "cancelled");
    Finish(std::move(transfer));
  };
  for (auto it = running->begin(); it != running->end();) {
    if (cancelled.count(it->second->id) != 0) {
      std::unique_ptr<Transfer> transfer = std::move(it->second);
      it = running->erase(it);
      end(std::move(transfer));
    } else {
      ++it;
    }
  }
  std::vector<std::unique_ptr<Transfer>> kept;
  for (std::unique_ptr<Transfer>& transfer : *fresh) {
    if (cancelled.count(transfer->id) != 0) {
      end(std::move(transfer));
    } else {
      kept.push_back(std::move(transfer));
    }
  }
  fresh->swap(kept);
}

// Sets up one hop and adds it to the multi handle. On false, result.error is set, nothing was
// added, and the caller must pass the transfer to Finish; a handle already created is freed with
// the transfer. It runs again for each redirect, so nothing from the previous handle carries over.
bool HTTPSession::Begin(Transfer* transfer) {
  const Request& request = transfer->request;
  if (!syncer::IsPermittedUrl(request.url)) {
    transfer->result.error = TransportError(
        kRefusedUrlError, "refused: only https, or http to a loopback host");
    return false;
  }
  CURL* easy = curl_easy_init();
  CHECK(easy != nullptr);
  transfer->easy = easy;
  transfer->error_buffer[0] = '\0';

  // Empty values keep out the fields libcurl would add by itself.
  curl_slist* list = curl_slist_append(nullptr, "Expect:");
  // For a POST, libcurl would otherwise claim a form-encoded type that the caller never stated.
  if ((request.body != nullptr || request.method == "POST") &&
      !HasHeader(request.headers, "Content-Type")) {
    list = curl_slist_append(list, "Content-Type:");
  }
  for (const auto& [name, value] : request.headers) {
    // Only the offending field is left out; the request still goes ahead. Its value is never
    // logged, and its name only when that is free of line breaks.
    if (name.empty() || !IsSafeHeaderText(name) || !IsSafeHeaderText(value)) {
      LOG(ERROR) << "Dropped header field with a line break: "
                 << (IsSafeHeaderText(name) ? name : "(name)");
      continue;
    }
    // "Name;" sends an empty field; "Name:" would remove it.
    const std::string line =
        value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  transfer->header_list = list;

  // Rounds up to whole seconds with a floor of one: 2.5 becomes 3 and 0.2 becomes 1. A zero would
  // make libcurl use its default connect timeout and switch off the low-speed check.
  const long timeout_seconds =
      std::max(1L, static_cast<long>(std::ceil(request.timeout_seconds)));
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for timeouts, which do not suit a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are left to OnHopDone, which checks each target and strips credentials before going
  // on.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer);
  // A new sink for each hop, so the cap and the flags start afresh and a redirect's own body does
  // not count against the final answer.
  transfer->sink = BodySink{&transfer->result.body, request.max_body_bytes};
  transfer->sink.stream = request.body_stream.get();
  // Asked on every hop, since the body of a redirect answer goes through the same stream.
  if (transfer->sink.stream != nullptr && !transfer->sink.stream->Restart()) {
    transfer->result.error =
        TransportError(kBodyStreamError, "the answer body has nowhere to go");
    return false;
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer->sink);
  // An announced length beyond the cap fails before the body arrives.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(request.max_body_bytes));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &WriteHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer->result.response.headers);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, timeout_seconds);
  if (!request.ca_certificates_pem.empty()) {
    curl_blob blob;
    blob.data = const_cast<char*>(request.ca_certificates_pem.data());
    blob.len = request.ca_certificates_pem.size();
    blob.flags = CURL_BLOB_COPY;
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  }
  // Together these abort a transfer that stays under one byte per second for timeout_seconds.
  // There is no limit on total time, so a long download may go on while data flows.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, timeout_seconds);
  syncer::UrlOrigin origin;
  if (syncer::ParseUrlOrigin(request.url, &origin) &&
      syncer::IsLoopbackHost(origin.host)) {
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }

  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    // CUSTOMREQUEST changes only the method word. A PUT with a body is sent as libcurl's POST
    // under another name, and a DELETE without one as its GET. POST needs no override, as setting
    // POSTFIELDS selects it.
    if (request.method != "POST") {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body != nullptr || request.method == "POST") {
      const std::string_view body =
          request.body != nullptr ? std::string_view(*request.body) : "";
      // The explicit size lets a body contain NUL bytes. libcurl keeps the pointer and not a copy,
      // so request.body must stay alive and unchanged until EndHop.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    }
  }
  curl_multi_add_handle(static_cast<CURLM*>(multi_), easy);
  return true;
}

// Settles a finished hop whose handle is already out of the multi handle. Returns the transfer
// when a redirect has begun its next hop, for Run to put back in its map; otherwise passes it to
// Finish and returns null.
std::unique_ptr<HTTPSession::Transfer> HTTPSession::OnHopDone(
    std::unique_ptr<Transfer> transfer, int curl_code) {
  long status = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
  // The redirect URL belongs to the easy handle, so it is copied before EndHop frees it.
  std::string target;
  char* redirect = nullptr;
  if (curl_easy_getinfo(transfer->easy, CURLINFO_REDIRECT_URL, &redirect) ==
          CURLE_OK &&
      redirect != nullptr) {
    target = redirect;
  }
  const std::string curl_error = transfer->error_buffer;
  const bool over_cap =
      transfer->sink.over_cap || curl_code == CURLE_FILESIZE_EXCEEDED;
  const bool stream_failed = transfer->sink.stream_failed;
  transfer->EndHop();

  Result& result = transfer->result;
  Request& request = transfer->request;
  result.response.url = request.url;
  result.response.status = static_cast<int>(status);
  // The sink's flags are tested ahead of curl_code, since both cases also surface as a plain write
  // error. An HTTP status such as 404 is not an error here: it falls through with the body and
  // headers intact.
  if (over_cap) {
    LOG(ERROR) << request.method << " " << RedactedUrl(request.url)
               << ": answer body over " << request.max_body_bytes
               << " bytes; the call fails";
    result.body.clear();
    result.body.shrink_to_fit();
    result.error = TransportError(
        kBodyTooLargeError,
        "answer body over " + std::to_string(request.max_body_bytes) + " bytes");
  } else if (stream_failed) {
    result.error =
        TransportError(kBodyStreamError, "the answer body could not be kept");
  } else if (curl_code != CURLE_OK) {
    // The error buffer may be left empty, and then the generic text for the code is used. Any part
    // of the body already collected stays in the result.
    result.error = TransportError(
        curl_code, !curl_error.empty()
                       ? curl_error
                       : curl_easy_strerror(static_cast<CURLcode>(curl_code)));
  } else if (IsRedirectStatus(status) && !target.empty()) {
    // The count starts at zero, so kMaxRedirects hops are followed and the next redirect fails.
    if (transfer->redirects == kMaxRedirects) {
      result.error = TransportError(kTooManyRedirectsError, "too many redirects");
    } else if (!syncer::IsPermittedUrl(target)) {
      result.error = TransportError(
          kRefusedUrlError, "redirect refused: only https, or http to a loopback host");
    } else {
      ++transfer->redirects;
      // Compared with the first URL, not the previous hop. The fields are erased from the request
      // itself, so a chain from A to B and back to A does not regain them.
      if (!syncer::IsSameOrigin(target, transfer->first_url)) {
        // Credentials the caller meant for its origin only.
        EraseHeader(&request.headers, "Authorization");
        EraseHeader(&request.headers, "Cookie");
      }
      // A POST answered with 301 or 302 goes on as GET, while a PUT keeps its method. On 303
      // everything but GET and HEAD becomes GET. 307 and 308 repeat the method and body unchanged.
      const bool post_to_get =
          ((status == 301 || status == 302) && request.method == "POST") ||
          (status == 303 && request.method != "GET" &&
           request.method != "HEAD");
      if (post_to_get) {
        request.method = "GET";
        request.body = nullptr;
        // These fields describe the body that was just dropped.
        for (const char* name :
             {"Content-Type", "Content-Encoding", "Content-Length"}) {
          EraseHeader(&request.headers, name);
        }
      }
      request.url = target;
      // Clears the redirect answer's headers and body in place before Begin points the new handle
      // at the same result.
      result = Result();
      if (Begin(transfer.get())) return transfer;
    }
  }
  Finish(std::move(transfer));
  return nullptr;
}

// Delivers the result and gives up the transfer; each queued transfer must end here exactly once,
// or in_flight_ would be wrong. With a loop the completion is only posted, so an idle session may
// still have completions waiting to run there.
void HTTPSession::Finish(std::unique_ptr<Transfer> transfer) {
  if (transfer->loop == nullptr) {
    transfer->completion(std::move(transfer->result));
  } else {
    transfer->loop->Post([completion = std::move(transfer->completion),
                          result = std::move(transfer->result)]() mutable {
      completion(std::move(result));
    });
  }
  // Frees the handle and buffers outside the lock and before the count drops, so idle waiters wake
  // after the cleanup.
  transfer.reset();
  syncer::MutexLock lock(&mu_);
  --in_flight_;
  if (in_flight_ == 0) idle_.SignalAll();
}
