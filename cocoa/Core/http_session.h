// The shell's one HTTP session: a thread that runs every transfer of the
// HTTP helper over libcurl and hands each result to the main loop the
// request came from.
//
// Connections are pooled across transfers (one after another on a
// connection, never pipelined); there are no cookies and no cache. Only
// https URLs are fetched, and http only to a loopback host. Redirects are
// followed here, at most kMaxRedirects, under the same rule; the
// "Authorization" and "Cookie" headers stay with the origin the caller
// addressed and are dropped for good once a redirect leaves it. 301, 302 and
// 303 turn a POST into a GET without a body. The time-out is the longest the
// transfer may go without moving a byte. An answer body beyond the request's
// cap (after any content decoding, so a small compressed answer that
// inflates past it counts at its full size) fails the transfer with an ERROR
// line, so a server that never stops sending, or a compression bomb, cannot
// exhaust memory.
//
// A transfer can be cancelled by the id Start returns: it then ends at once
// with kCancelledError, and its completion still runs.
//
// Thread contract: Start, Cancel, Fetch and WaitUntilIdle may be called from
// any thread (Fetch blocks, so not from the main loop's). mu_ guards
// incoming_, cancelled_, next_id_, in_flight_ and started_; the transfers
// themselves are touched only by the session's thread.

#ifndef COCOA_CORE_HTTP_SESSION_H_
#define COCOA_CORE_HTTP_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cocoa/Core/http_response.h"
#include "cocoa/Core/shell_error.h"
#include "syncer/core/base/mutex.h"

namespace platform {
class MainLoop;
}  // namespace platform

class HTTPSession {
 public:
  static constexpr int kMaxRedirects = 10;
  // Errors of the transport: libcurl's codes, and these of its own.
  static constexpr char kTransportErrorDomain[] = "HTTPTransport";
  static constexpr int kRefusedUrlError = -1;
  static constexpr int kTooManyRedirectsError = -2;
  static constexpr int kBodyTooLargeError = -3;
  static constexpr int kCancelledError = -4;
  static constexpr int kBodyStreamError = -5;
  // The default cap of an answer body, as the engine's transport has it.
  static constexpr size_t kMaxBodyBytes = size_t{256} << 20;

  // Takes an answer body as it arrives, in place of Result::body (which
  // stays empty), on the session's thread. Restart runs as each hop begins,
  // so what a redirect's answer wrote does not stay. A false answer fails
  // the transfer with kBodyStreamError.
  class BodyStream {
   public:
    virtual ~BodyStream() = default;
    virtual bool Restart() = 0;
    virtual bool Write(std::string_view data) = 0;
  };

  struct Request {
    std::string method;
    std::string url;
    // All the header fields, User-Agent included.
    HTTPHeaders headers;
    std::shared_ptr<const std::string> body;  // null: none
    double timeout_seconds = 60;
    // Decoded answer bodies beyond this fail the transfer.
    size_t max_body_bytes = kMaxBodyBytes;
    // Null: the body is collected in Result::body.
    std::shared_ptr<BodyStream> body_stream;
    // Authorities (PEM) trusted instead of the system's; empty: the
    // system's.
    std::string ca_certificates_pem;
  };

  struct Result {
    // A transport failure; then `response` holds what arrived of it.
    std::optional<ShellError> error;
    HTTPResponse response;
    std::string body;
  };

  using Completion = std::function<void(Result)>;

  // Made on first use, never destroyed.
  static HTTPSession* Shared();

  // Starts the transfer; `completion` runs on `loop` when it ends, however
  // it ends. `loop` must outlive the transfer. Returns the transfer's id.
  uint64_t Start(Request request, platform::MainLoop* loop, Completion completion);
  // Ends the transfer `id` with kCancelledError unless it has ended.
  void Cancel(uint64_t id);
  // One transfer, waited for on the calling thread.
  Result Fetch(Request request);

  // Waits, at most `timeout_seconds`, until no transfer runs; a completion
  // has been posted for every transfer that ended. Returns whether any
  // transfer was running when called. For tests.
  bool WaitUntilIdle(double timeout_seconds);

 private:
  struct Transfer;

  HTTPSession();

  // Files `transfer` for the session's thread and returns its id.
  uint64_t Enqueue(std::unique_ptr<Transfer> transfer);
  void Run();
  // Ends the transfers asked to be cancelled that are still in `running` or
  // `fresh`; session thread.
  void EndCancelled(std::map<void*, std::unique_ptr<Transfer>>* running,
                    std::vector<std::unique_ptr<Transfer>>* fresh);
  // Starts the next hop of `transfer`; false, with the error set, when the
  // URL is refused.
  bool Begin(Transfer* transfer);
  // Deals with a hop that ended: returns the transfer when it goes on to a
  // redirect's target, else finishes it and returns null.
  std::unique_ptr<Transfer> OnHopDone(std::unique_ptr<Transfer> transfer,
                                      int curl_code);
  void Finish(std::unique_ptr<Transfer> transfer);

  void* multi_ = nullptr;  // the CURLM; the session's thread only

  syncer::Mutex mu_;
  syncer::CondVar idle_;
  std::vector<std::unique_ptr<Transfer>> incoming_;  // guarded by mu_
  std::set<uint64_t> cancelled_;                     // guarded by mu_
  uint64_t next_id_ = 1;                             // guarded by mu_
  int in_flight_ = 0;                                // guarded by mu_
  bool started_ = false;                             // guarded by mu_
};

#endif  // COCOA_CORE_HTTP_SESSION_H_
