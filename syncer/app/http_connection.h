// One blocking HTTP exchange over libcurl that another thread can cancel.
//
// Perform runs the transfer on the calling thread and returns when the
// response is complete, the transfer fails, the connection has been idle for
// the request's idle time-out, or Cancel is called. A cancel is sticky: it
// also fails a Perform that has not started yet, without touching the
// network, and every later one. Each exchange uses a fresh connection with no
// cookies, no cache and no proxy for loopback hosts; certificate checks stay
// on. Redirects are not followed here (the caller decides).
//
// Thread contract: Perform is called by one thread at a time; Cancel may be
// called from any thread at any time. mu_ guards cancelled_ and multi_.

#ifndef SYNCER_APP_HTTP_CONNECTION_H_
#define SYNCER_APP_HTTP_CONNECTION_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "syncer/core/mutex.h"

namespace syncer {

struct HttpRequest {
  std::string method;  // "GET" or "PUT"
  std::string url;
  // "Name: value" lines; the transport adds no header of its own except Host
  // and Content-Length.
  std::vector<std::string> header_lines;
  bool has_body = false;
  std::string body;
  double idle_timeout_seconds = 300;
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

 private:
  Mutex mu_;
  bool cancelled_ = false;  // guarded by mu_
  void* multi_ = nullptr;   // the CURLM of the running Perform; guarded by mu_
};

}  // namespace syncer

#endif  // SYNCER_APP_HTTP_CONNECTION_H_
