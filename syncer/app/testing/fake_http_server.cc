/*
 * Answers HTTP requests on a loopback port from a script and records each request it has read.
 * Start makes an Impl that accepts connections on one background thread; each connection becomes a
 * Session that reads one request, passes it to HandleRequest and then writes the returned Reply or
 * stays silent. The script runs on that thread under mu_, which also guards the recorded requests
 * that tests fetch from their own thread. Sessions hold a plain pointer to the server, so Stop
 * joins the thread before it destroys them.
 */
#include "syncer/app/testing/fake_http_server.h"

#include <strings.h>
#include <zlib.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <thread>

#include "syncer/core/clock.h"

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
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // above 127 become where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The data of one gzip stream; the input itself when it is not one.
std::string Gunzip(const std::string& data) {
  z_stream stream{};
  // 15 is the largest window and adding 16 makes zlib accept only a gzip wrapper, so other data
  // fails in inflate and comes back unchanged.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return data;
  std::string out;
  char buffer[16384];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  int status = Z_OK;
  // Each pass yields at most one buffer: 40000 bytes of output take passes of 16384, 16384 and
  // 7232. Truncated or empty input ends the loop too, because inflate reports an error once it can
  // make no progress.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof(buffer) - stream.avail_out);
  }
  inflateEnd(&stream);
  return status == Z_STREAM_END ? out : data;
}

// One connection with one request and at most one answer. Each pending handler holds a shared_ptr
// to the session, so it dies, and its socket closes, when a handler ends without starting another
// operation.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, FakeHttpServer* server)
      : socket_(std::move(socket)), timer_(socket_.get_executor()),
        server_(server) {
    // Allows bodies of up to 64 MiB (67108864 bytes), above the parser's default for requests. A
    // larger one fails the read, and OnRead then drops it unrecorded.
    parser_.body_limit(64 << 20);
  }

  void Start() {
    http::async_read(socket_, buffer_, parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->OnRead(ec);
                     });
  }

 private:
  void OnRead(beast::error_code ec) {
    if (ec) return;
    const auto& message = parser_.get();
    FakeHttpServer::Request request;
    request.method = std::string(ToStd(message.method_string()));
    request.target = std::string(ToStd(message.target()));
    for (const auto& field : message) {
      // Names are stored in lower case because Header and HasHeader look for an exact match with a
      // lowered key. Repeated fields stay separate entries.
      request.headers.emplace_back(Lower(ToStd(field.name_string())),
                                   std::string(ToStd(field.value())));
    }
    request.raw_body = message.body();
    request.body = request.raw_body;
    if (request.Header("content-encoding") == "gzip") {
      request.body = Gunzip(request.raw_body);
    }
    reply_ = server_->HandleRequest(std::move(request));
    // Silence wins over the reply's delay, status and body.
    if (reply_.silent) {
      // Keeps the connection open, and this session alive, until the client
      // gives up or the server stops.
      socket_.async_read_some(
          asio::buffer(drain_),
          [self = shared_from_this()](beast::error_code, size_t) {});
      return;
    }
    if (reply_.delay_ms > 0) {
      // A timer instead of a sleep leaves the only network thread free to serve other connections
      // during the delay.
      timer_.expires_after(std::chrono::milliseconds(reply_.delay_ms));
      timer_.async_wait([self = shared_from_this()](beast::error_code) {
        self->Write();
      });
      return;
    }
    Write();
  }

  void Write() {
    response_.version(11);
    response_.result(static_cast<unsigned>(reply_.status));
    for (const auto& [name, value] : reply_.headers) {
      // insert adds a field even when the name is present, so a script can send the same header
      // twice.
      response_.insert(name, value);
    }
    response_.body() = reply_.body;
    response_.keep_alive(false);
    // Comes after the body is set, since it derives Content-Length from it.
    response_.prepare_payload();
    // The write refers to response_ until it completes, which is why the response is a member and
    // the handler holds the session.
    http::async_write(socket_, response_,
                      [self = shared_from_this()](beast::error_code, size_t) {
                        beast::error_code ignored;
                        self->socket_.shutdown(tcp::socket::shutdown_send,
                                               ignored);
                      });
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  FakeHttpServer* const server_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
  FakeHttpServer::Reply reply_;
  http::response<http::string_body> response_;
  char drain_[64];
};

}  // namespace

class FakeHttpServer::Impl {
 public:
  explicit Impl(FakeHttpServer* server) : server_(server), acceptor_(io_) {}

  bool Listen(int* port) {
    beast::error_code ec;
    // Port 0 lets the system pick a free port, which is read back after listening, so several
    // servers can run side by side.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return false;
    *port = acceptor_.local_endpoint().port();
    // The first accept is queued before the thread starts, because run returns at once when the
    // context has no work.
    Accept();
    thread_ = std::thread([this] { io_.run(); });
    return true;
  }

  void Shutdown() {
    // Makes run return without waiting for pending handlers, so silent or delayed sessions cannot
    // hold up the join.
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      std::make_shared<Session>(std::move(socket), server_)->Start();
      Accept();
    });
  }

  FakeHttpServer* const server_;
  // Destroyed last: its destruction releases the sessions still pending.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// The first matching field wins. An absent header and an empty one both give an empty string;
// HasHeader tells them apart.
std::string FakeHttpServer::Request::Header(std::string_view name) const {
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

FakeHttpServer::FakeHttpServer() : arrived_(&mu_) {}

FakeHttpServer::~FakeHttpServer() { Stop(); }

bool FakeHttpServer::Start() {
  impl_ = std::make_unique<Impl>(this);
  if (impl_->Listen(&port_)) return true;
  impl_.reset();
  return false;
}

void FakeHttpServer::Stop() {
  if (impl_ == nullptr) return;
  // Runs without mu_ held: the network thread may be waiting for it in HandleRequest, and the join
  // would then never finish.
  impl_->Shutdown();
  impl_.reset();
}

std::string FakeHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeHttpServer::SetScript(Script script) {
  MutexLock lock(&mu_);
  script_ = std::move(script);
}

std::vector<FakeHttpServer::Request> FakeHttpServer::requests() {
  MutexLock lock(&mu_);
  return requests_;
}

bool FakeHttpServer::WaitForRequests(size_t count, int timeout_ms) {
  const Clock* clock = Clock::Monotonic();
  const int64_t deadline = clock->NowMicros() + int64_t{timeout_ms} * 1000;
  MutexLock lock(&mu_);
  // Checks the count again after each wake, since one arrival may not be enough, and waits only
  // for what is left. With 1500 ms and 400 ms gone, the next wait is 1.1 seconds.
  while (requests_.size() < count) {
    const int64_t left = deadline - clock->NowMicros();
    if (left <= 0) return false;
    arrived_.TimedWait(static_cast<double>(left) / 1e6);
  }
  return true;
}

// Records the request before the script runs, but holds mu_ throughout, so a thread in
// WaitForRequests goes on only after the script has returned. The reply may still be unwritten
// then.
FakeHttpServer::Reply FakeHttpServer::HandleRequest(Request request) {
  MutexLock lock(&mu_);
  requests_.push_back(request);
  arrived_.SignalAll();
  return script_ ? script_(requests_.back()) : Reply();
}

}  // namespace syncer::testing
