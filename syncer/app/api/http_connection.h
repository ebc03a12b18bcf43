// One blocking HTTP exchange over libcurl that another thread can cancel.
//
// Perform hands the transfer to the process's one transport thread and
// returns when the response is complete, the transfer fails, the connection
// has been idle for the request's idle time-out, or Cancel is called. A cancel
// is sticky: it also fails a Perform that has not started yet, without
// touching the network, and every later one; it never waits for a pending
// name lookup. All exchanges share one connection cache, so connections (and
// TLS sessions) to the same origin are reused between exchanges. No cookies,
// no cache, no proxy for loopback hosts; certificate checks stay on.
// Redirects are not followed here (the caller decides). An answer body beyond
// the request's cap fails the exchange.
//
// Thread contract: Perform is called by one thread at a time; Cancel may be
// called from any thread at any time. mu_ guards cancelled_ and transfer_.

#ifndef SYNCER_APP_API_HTTP_CONNECTION_H_
#define SYNCER_APP_API_HTTP_CONNECTION_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "syncer/core/base/mutex.h"

namespace syncer {

struct HttpRequest {
  // Answer bodies beyond this fail the exchange, so that a server that never
  // stops sending cannot exhaust memory.
  static constexpr size_t kMaxBodyBytes = size_t{256} << 20;

  std::string method;  // "GET" or "PUT"
  std::string url;
  // "Name: value" lines; the transport adds no header of its own except Host
  // and Content-Length.
  std::vector<std::string> header_lines;
  bool has_body = false;
  std::string body;
  double idle_timeout_seconds = 300;
  size_t max_body_bytes = kMaxBodyBytes;
  // PEM certificates trusted instead of the system's; tests only.
  std::string ca_certificates_pem;
  // False: a new connection and a full handshake, closed afterwards (the
  // benchmark's yardstick).
  bool reuse_connection = true;
};

struct HttpResponse {
  int status = 0;  // 0: no status line arrived
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string redirect_url;  // the absolute target of a redirect, if any

  // The first header of that name (case-insensitive), or null.
  const std::string* FindHeader(std::string_view name) const;
};

class HttpConnection {
 public:
  static constexpr char kCancelledError[] = "the operation was cancelled";

  HttpConnection();
  ~HttpConnection();

  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // True when a whole response arrived, whatever its status. Otherwise
  // `error` says why; `response->status` keeps a status that did arrive.
  bool Perform(const HttpRequest& request, HttpResponse* response,
               std::string* error);

  void Cancel();

  // Connections opened by the process so far; for tests and benchmarks.
  static long ConnectionsOpenedForTesting();

 private:
  Mutex mu_;
  bool cancelled_ = false;     // guarded by mu_
  void* transfer_ = nullptr;   // the running Perform's transfer; guarded by mu_
};

}  // namespace syncer

#endif  // SYNCER_APP_API_HTTP_CONNECTION_H_
