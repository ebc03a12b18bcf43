/*
 * Serves HTTP or HTTPS on a loopback port and answers from a script set by the test. Start creates
 * an Impl, whose single I/O thread accepts connections and runs a Session for each. A Session
 * reads a request, decodes it, passes it to HandleRequest to be recorded and answered, writes the
 * reply and, on a kept connection, reads again. Sessions need no lock because their handlers run
 * on that one thread; the record and the script are shared with the test's threads under mu_.
 * Settings for TLS and stalling must be made before Start.
 */
#include "syncer/app/api/testing/fake_http_server.h"

#include <strings.h>
#include <zlib.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <optional>
#include <thread>

#include "syncer/core/base/clock.h"

namespace syncer::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string_view ToStd(beast::string_view text) {
  return std::string_view(text.data(), text.size());
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char may hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The data of one gzip stream; the input itself when it is not one.
std::string Gunzip(const std::string& data) {
  z_stream stream{};
  // 15 is the largest window, and adding 16 makes zlib accept only the gzip format.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return data;
  std::string out;
  char buffer[16384];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  int status = Z_OK;
  // Each pass yields up to 16384 bytes. The loop ends at the end of the stream or on an error,
  // which includes running out of input, so a truncated stream also falls back to the original
  // data.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof(buffer) - stream.avail_out);
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END ? out : data;
}

// The value of parameter `name` in a header such as Content-Disposition
// (`name="value"` with backslash escapes, or a bare token); none when absent.
std::optional<std::string> HeaderParameter(std::string_view header,
                                           std::string_view name) {
  size_t i = 0;
  while ((i = header.find(';', i)) != std::string_view::npos) {
    ++i;
    while (i < header.size() && header[i] == ' ') ++i;
    // The comparison is anchored right after the semicolon and spaces, so "name" does not match
    // inside "filename". The substr cannot throw: it is reached only when the whole name matched,
    // which puts its start within the header.
    if (header.compare(i, name.size(), name) != 0 ||
        header.substr(i + name.size(), 1) != "=") {
      continue;
    }
    i += name.size() + 1;
    std::string value;
    if (header.substr(i, 1) != "\"") {
      // Without a further semicolon `end` is npos, and substr cuts the huge length down to the
      // rest of the header.
      const size_t end = header.find(';', i);
      return std::string(header.substr(i, end - i));
    }
    for (++i; i < header.size() && header[i] != '"'; ++i) {
      // Skips the backslash so that the next character is taken literally; an escaped quote
      // therefore does not end the value.
      if (header[i] == '\\' && i + 1 < header.size()) ++i;
      value += header[i];
    }
    return value;
  }
  return std::nullopt;
}

// Splits a multipart/form-data body into request->parts.
void SplitMultipart(FakeHttpServer::Request* request) {
  // Parts are added as they are parsed, but multipart_ok is set only at the closing delimiter. A
  // malformed body may thus leave some parts with the flag unset.
  const std::string type = request->Header("content-type");
  if (type.rfind("multipart/form-data", 0) != 0) return;
  const std::optional<std::string> boundary = HeaderParameter(type, "boundary");
  if (!boundary) return;
  // A delimiter is CRLF "--" boundary; the body may open without the CRLF.
  const std::string body = "\r\n" + request->body;
  const std::string delimiter = "\r\n--" + *boundary;
  size_t at = body.find(delimiter);
  while (at != std::string::npos) {
    size_t i = at + delimiter.size();
    if (body.compare(i, 2, "--") == 0) {
      request->multipart_ok = true;
      return;
    }
    if (body.compare(i, 2, "\r\n") != 0) return;
    i += 2;
    const size_t headers_end = body.find("\r\n\r\n", i);
    const size_t next = body.find(delimiter, i);
    // A blank line found beyond the next delimiter belongs to a later part, so this part has no
    // end to its headers.
    if (headers_end == std::string::npos || next == std::string::npos ||
        headers_end > next) {
      return;
    }
    FakeHttpServer::Part part;
    std::string_view lines(body.data() + i, headers_end - i);
    while (!lines.empty()) {
      // The last header line has no CRLF inside `lines`, so both the line's end and the number of
      // characters removed are capped at the size.
      const size_t end = std::min(lines.find("\r\n"), lines.size());
      const std::string_view line = lines.substr(0, end);
      lines.remove_prefix(std::min(end + 2, lines.size()));
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) return;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      part.headers.emplace_back(Lower(line.substr(0, colon)), std::string(value));
    }
    for (const auto& [name, value] : part.headers) {
      if (name == "content-type") part.content_type = value;
      if (name != "content-disposition") continue;
      part.name = HeaderParameter(value, "name").value_or("");
      const std::optional<std::string> filename =
          HeaderParameter(value, "filename");
      // Kept apart from the name itself, so that an empty filename can be told from none.
      part.has_filename = filename.has_value();
      part.filename = filename.value_or("");
    }
    // Skips the four bytes of the blank line and stops before the delimiter, whose leading CRLF is
    // not data. With headers_end at 50 and next at 60, the data is the 6 bytes from 54.
    part.data = body.substr(headers_end + 4, next - headers_end - 4);
    request->parts.push_back(std::move(part));
    at = next;
  }
}

// One connection; Stream is a TCP socket or a TLS stream over one.
template <typename Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  using std::enable_shared_from_this<Session<Stream>>::shared_from_this;
  using std::enable_shared_from_this<Session<Stream>>::weak_from_this;

  // A session is owned by the handlers of its pending operations, each holding a shared pointer.
  // When a handler returns without starting another operation, the last reference goes and the
  // socket closes.
  Session(Stream stream, FakeHttpServer* server)
      : socket_(std::move(stream)), timer_(socket_.get_executor()),
        server_(server) {}

  // For TLS streams: the handshake comes first.
  void Handshake() {
    socket_.async_handshake(asio::ssl::stream_base::server,
                            [self = shared_from_this()](beast::error_code ec) {
                              // A failed handshake starts nothing, so the session ends here and no
                              // request is recorded.
                              if (!ec) self->Start();
                            });
  }

  ~Session() {
    // Detach takes the hold's mutex, so it waits for a Release in progress and leaves the hold
    // with no callback to this session.
    if (reply_.hold) reply_.hold->Detach();
  }

  void Start() {
    // A Beast parser handles one message, so each request gets a new one. buffer_ is kept, since
    // it may already contain the start of the next request.
    parser_.emplace();
    parser_->body_limit(server_->body_limit());
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->OnRead(ec);
                     });
  }

 private:
  void OnRead(beast::error_code ec) {
    if (ec) return;
    const auto& message = parser_->get();
    keep_alive_ = message.keep_alive();
    FakeHttpServer::Request request;
    request.method = std::string(ToStd(message.method_string()));
    request.target = std::string(ToStd(message.target()));
    for (const auto& field : message) {
      request.headers.emplace_back(Lower(ToStd(field.name_string())),
                                   std::string(ToStd(field.value())));
    }
    request.raw_body = message.body();
    // raw_body keeps the body as sent; `body` is what tests usually compare, unpacked if the
    // request declares gzip.
    request.body = request.raw_body;
    if (request.Header("content-encoding") == "gzip") {
      request.body = Gunzip(request.raw_body);
    }
    SplitMultipart(&request);
    // The script runs inside this call on the I/O thread, so a slow script holds up the other
    // connections too.
    reply_ = server_->HandleRequest(std::move(request));
    if (reply_.silent || reply_.hold) {
      // Keeps the connection open, and this session alive, until the client
      // gives up or the server stops.
      socket_.async_read_some(
          asio::buffer(drain_),
          [self = shared_from_this()](beast::error_code, size_t) {});
    }
    if (reply_.silent) return;
    if (reply_.hold) {
      // Released from the test's thread: the write goes through the I/O
      // thread, and only while this session lives.
      reply_.hold->OnRelease(
          [weak = weak_from_this(), executor = socket_.get_executor()] {
            asio::post(executor, [weak] {
              if (auto self = weak.lock()) self->WriteAfterDelay();
            });
          });
      return;
    }
    WriteAfterDelay();
  }

  // For a held reply the delay counts from the release, not from the arrival of the request.
  void WriteAfterDelay() {
    if (reply_.delay_ms > 0) {
      timer_.expires_after(std::chrono::milliseconds(reply_.delay_ms));
      timer_.async_wait([self = shared_from_this()](beast::error_code) {
        self->Write();
      });
      return;
    }
    Write();
  }

  void Write() {
    if (reply_.raw) {
      // Raw bytes go out unchanged, without status line or headers added, and the connection is
      // closed whatever the client asked for.
      asio::async_write(socket_, asio::buffer(*reply_.raw),
                        [self = shared_from_this()](beast::error_code, size_t) {
                          beast::error_code ignored;
                          // For a TLS stream this is the TCP socket beneath it, so the connection
                          // ends without a TLS closing message.
                          auto& socket = beast::get_lowest_layer(self->socket_);
                          socket.shutdown(tcp::socket::shutdown_both, ignored);
                          socket.close(ignored);
                        });
      return;
    }
    // The response is a member because async_write uses it until its handler runs.
    response_ = {};
    response_.version(11);
    response_.result(static_cast<unsigned>(reply_.status));
    for (const auto& [name, value] : reply_.headers) {
      // insert adds a field even when the name is already there, so a script can send the same
      // header twice.
      response_.insert(name, value);
    }
    response_.body() = reply_.body;
    // A held or delayed reply closes its connection afterwards, so that a
    // test's later requests never queue behind it.
    const bool keep_alive =
        keep_alive_ && !reply_.hold && reply_.delay_ms == 0;
    response_.keep_alive(keep_alive);
    // Derives the length header from the body, so it has to follow the assignment of the body.
    response_.prepare_payload();
    http::async_write(socket_, response_,
                      [self = shared_from_this(), keep_alive](
                          beast::error_code ec, size_t) {
                        if (!ec && keep_alive) {
                          self->reply_ = FakeHttpServer::Reply();
                          self->Start();
                          return;
                        }
                        beast::error_code ignored;
                        // Closing only the sending side marks the end of the reply while leaving
                        // the bytes already written to be delivered.
                        beast::get_lowest_layer(self->socket_)
                            .shutdown(tcp::socket::shutdown_send, ignored);
                      });
  }

  Stream socket_;
  asio::steady_timer timer_;
  FakeHttpServer* const server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool keep_alive_ = false;
  FakeHttpServer::Reply reply_;
  http::response<http::string_body> response_;
  // Bytes read here are discarded; the read serves only to keep the session alive.
  char drain_[64];
};

}  // namespace

// Owns the listening socket, the I/O thread and, through io_, the sessions. UseTls and
// set_stall_after_accept write plain fields that the I/O thread reads, so they must be called
// before Listen starts it.
class FakeHttpServer::Impl {
 public:
  explicit Impl(FakeHttpServer* server)
      : server_(server), tls_(asio::ssl::context::tls_server), acceptor_(io_) {}

  bool UseTls(const std::string& cert_pem, const std::string& key_pem) {
    beast::error_code ec;
    tls_.use_certificate_chain(asio::buffer(cert_pem), ec);
    if (!ec) tls_.use_private_key(asio::buffer(key_pem), asio::ssl::context::pem, ec);
    use_tls_ = !ec;
    return use_tls_;
  }

  void set_stall_after_accept(bool stall) { stall_after_accept_ = stall; }
  int accepted() const { return accepted_.load(); }

  bool Listen(int* port) {
    beast::error_code ec;
    // Port 0 lets the system choose a free port, which is reported through `port`.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return false;
    *port = acceptor_.local_endpoint().port();
    // The first accept must be pending before the thread starts, because run() returns at once
    // when there is no work.
    Accept();
    thread_ = std::thread([this] { io_.run(); });
    return true;
  }

  // After the join no handler runs any more; those still pending keep their sessions until io_ is
  // destroyed.
  void Shutdown() {
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      ++accepted_;
      if (stall_after_accept_) {
        // Connected, and then nothing: no handshake, no answer.
        stalled_.push_back(std::move(socket));
      } else if (use_tls_) {
        std::make_shared<Session<asio::ssl::stream<tcp::socket>>>(
            asio::ssl::stream<tcp::socket>(std::move(socket), tls_), server_)
            ->Handshake();
      } else {
        std::make_shared<Session<tcp::socket>>(std::move(socket), server_)->Start();
      }
      // Each accept starts the next one; an accept error ends the chain.
      Accept();
    });
  }

  FakeHttpServer* const server_;
  // Outlives the sessions, which io_ releases when it goes.
  asio::ssl::context tls_;
  // Destroyed last but for tls_: its destruction releases the sessions still
  // pending.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  bool use_tls_ = false;
  bool stall_after_accept_ = false;
  // Atomic because tests poll it while the I/O thread counts.
  std::atomic<int> accepted_{0};
  std::vector<tcp::socket> stalled_;  // I/O thread only
  std::thread thread_;
};

std::string FakeHttpServer::Request::Header(std::string_view name) const {
  // The stored names were lowered when the request was read, so only the argument needs it. The
  // first match wins, and an absent header gives an empty string, which HasHeader can tell from an
  // empty value.
  const std::string key = Lower(name);
  for (const auto& [header, value] : headers) {
    if (header == key) return value;
  }
  return std::string();
}

bool FakeHttpServer::Request::HasHeader(std::string_view name) const {
  const std::string key = Lower(name);
  for (const auto& header : headers) {
    if (header.first == key) return true;
  }
  return false;
}

std::set<std::string> FakeHttpServer::Request::HeaderNames() const {
  std::set<std::string> names;
  for (const auto& header : headers) names.insert(header.first);
  return names;
}

FakeHttpServer::Hold::Hold() = default;

FakeHttpServer::Hold::~Hold() = default;

void FakeHttpServer::Hold::Release() {
  MutexLock lock(&mu_);
  // A second release does nothing, so the reply is sent at most once.
  if (released_) return;
  released_ = true;
  // Called under mu_ so that a session's Detach waits for it; send_ only
  // posts to the I/O thread.
  if (send_) send_();
  send_ = nullptr;
}

void FakeHttpServer::Hold::OnRelease(std::function<void()> send) {
  MutexLock lock(&mu_);
  // The test may release before the request arrives; the reply is then posted at once.
  if (released_) {
    send();
    return;
  }
  send_ = std::move(send);
}

void FakeHttpServer::Hold::Detach() {
  MutexLock lock(&mu_);
  send_ = nullptr;
}

FakeHttpServer::FakeHttpServer() : arrived_(&mu_) {}

// Joins the I/O thread before the mutex, script and record that it uses are destroyed.
FakeHttpServer::~FakeHttpServer() { Stop(); }

// The settings go into the new Impl before Listen. On failure the Impl is dropped, so Stop has
// nothing to do and Start may be called again.
bool FakeHttpServer::Start() {
  impl_ = std::make_unique<Impl>(this);
  impl_->set_stall_after_accept(stall_after_accept_);
  if ((tls_cert_pem_.empty() || impl_->UseTls(tls_cert_pem_, tls_key_pem_)) &&
      impl_->Listen(&port_)) {
    return true;
  }
  impl_.reset();
  return false;
}

void FakeHttpServer::EnableTls(std::string cert_pem, std::string key_pem) {
  tls_cert_pem_ = std::move(cert_pem);
  tls_key_pem_ = std::move(key_pem);
}

int FakeHttpServer::accepted_connections() const {
  return impl_ != nullptr ? impl_->accepted() : 0;
}

void FakeHttpServer::Stop() {
  if (impl_ == nullptr) return;
  // mu_ is not held here: the I/O thread may be waiting for it in HandleRequest, and the join
  // would then never return.
  impl_->Shutdown();
  impl_.reset();
}

std::string FakeHttpServer::base_url() const {
  return (tls_cert_pem_.empty() ? "http://127.0.0.1:" : "https://127.0.0.1:") +
         std::to_string(port_);
}

void FakeHttpServer::SetScript(Script script) {
  MutexLock lock(&mu_);
  script_ = std::move(script);
}

std::vector<FakeHttpServer::Request> FakeHttpServer::requests() {
  MutexLock lock(&mu_);
  return requests_;
}

// Counts the requests recorded since the server was constructed, not since this call. The deadline
// is fixed once, so arrivals that do not reach `count` cannot extend the wait. With 250000
// microseconds left, the next wait is for 0.25 seconds.
bool FakeHttpServer::WaitForRequests(size_t count, int timeout_ms) {
  const Clock* clock = Clock::Monotonic();
  const int64_t deadline = clock->NowMicros() + int64_t{timeout_ms} * 1000;
  MutexLock lock(&mu_);
  while (requests_.size() < count) {
    const int64_t left = deadline - clock->NowMicros();
    if (left <= 0) return false;
    arrived_.TimedWait(static_cast<double>(left) / 1e6);
  }
  return true;
}

FakeHttpServer::Reply FakeHttpServer::HandleRequest(Request request) {
  MutexLock lock(&mu_);
  requests_.push_back(std::move(request));
  arrived_.SignalAll();
  // The script gets the recorded copy and runs with mu_ held, so requests() and WaitForRequests
  // return only after it has finished. Without a script the default Reply is sent.
  return script_ ? script_(requests_.back()) : Reply();
}

}  // namespace syncer::testing
