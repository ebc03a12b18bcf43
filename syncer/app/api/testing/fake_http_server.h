// A scripted HTTP/1.1 server on 127.0.0.1 for the transport's tests.
//
// It records every request (method, target, headers, body; a gzip body is
// also kept unzipped, a multipart/form-data body also split into its parts)
// and answers each with whatever the script returns: a status, headers and
// body, after an optional delay; bytes of its own (a broken answer, or none
// at all); never (silence, until the server stops); or when the test
// releases it (a held reply). A connection carries further requests while
// the client keeps it alive, unless a reply was held or delayed.
//
// Thread contract: the server runs its own I/O thread; every public operation
// may be called from any thread. mu_ guards script_ and requests_. The script
// runs on the I/O thread and must not call back into the server.

#ifndef SYNCER_APP_API_TESTING_FAKE_HTTP_SERVER_H_
#define SYNCER_APP_API_TESTING_FAKE_HTTP_SERVER_H_

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "syncer/core/base/mutex.h"

namespace syncer::testing {

class FakeHttpServer {
 public:
  // One part of a multipart/form-data body.
  struct Part {
    // Names in lower case, in order.
    std::vector<std::pair<std::string, std::string>> headers;
    // The "name" and "filename" parameters of Content-Disposition, with
    // their backslash escapes undone; "filename" absent is "".
    std::string name;
    std::string filename;
    bool has_filename = false;
    std::string content_type;
    std::string data;
  };

  struct Request {
    std::string method;
    std::string target;
    // Names in lower case, in arrival order.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string raw_body;
    // raw_body, unzipped when the request said "Content-Encoding: gzip".
    std::string body;
    // Of a multipart/form-data body; multipart_ok is false when it did not
    // split cleanly.
    std::vector<Part> parts;
    bool multipart_ok = false;

    // The value of the first header of that name, or "" when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
    std::set<std::string> HeaderNames() const;
  };

  // Keeps a reply back until the test releases it, from any thread. One
  // released before its request arrives goes out at once; one whose client
  // hung up, or whose server stopped, is dropped.
  class Hold {
   public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // Sends the reply; later calls do nothing.
    void Release();

    // For the server: `send` runs once, at Release or at once when already
    // released. Detach drops it, so no Release reaches a closed connection.
    void OnRelease(std::function<void()> send);
    void Detach();

   private:
    Mutex mu_;
    bool released_ = false;        // guarded by mu_
    std::function<void()> send_;  // guarded by mu_
  };

  struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int delay_ms = 0;
    bool silent = false;  // never answer
    // When set, the reply waits for hold->Release(), then for its delay.
    std::shared_ptr<Hold> hold;
    // When set, these bytes go out instead of a response and the connection
    // closes; empty hangs up without an answer.
    std::optional<std::string> raw;
  };

  using Script = std::function<Reply(const Request&)>;

  FakeHttpServer();
  ~FakeHttpServer();

  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // Listens on 127.0.0.1 at a free port; false when that fails.
  bool Start();
  // Closes every connection and ends the I/O thread. Idempotent.
  void Stop();

  // Serves TLS with this certificate chain and key (PEM). Call before Start.
  void EnableTls(std::string cert_pem, std::string key_pem);
  // Accepts connections and then neither handshakes nor answers. Call before
  // Start.
  void set_stall_after_accept(bool stall) { stall_after_accept_ = stall; }
  // Connections accepted since Start.
  int accepted_connections() const;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>", or "https://..." with TLS.
  std::string base_url() const;

  // Answers 200 with an empty body until a script is set.
  void SetScript(Script script);
  // Bodies longer than this (64 MiB at first) are refused by closing the
  // connection. Call before Start.
  void set_body_limit(size_t bytes) { body_limit_ = bytes; }
  size_t body_limit() const { return body_limit_; }

  std::vector<Request> requests();
  // Waits at most `timeout_ms` until `count` requests have arrived.
  bool WaitForRequests(size_t count, int timeout_ms);

  // Called on the I/O thread.
  Reply HandleRequest(Request request);

 private:
  class Impl;

  int port_ = 0;
  size_t body_limit_ = size_t{64} << 20;
  std::string tls_cert_pem_;
  std::string tls_key_pem_;
  bool stall_after_accept_ = false;
  std::unique_ptr<Impl> impl_;

  Mutex mu_;
  CondVar arrived_;
  Script script_;                  // guarded by mu_
  std::vector<Request> requests_;  // guarded by mu_
};

}  // namespace syncer::testing

#endif  // SYNCER_APP_API_TESTING_FAKE_HTTP_SERVER_H_
