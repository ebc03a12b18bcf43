// The request operations of HTTP (the User-Agent ones are in http.cc).

#include <nlohmann/json.hpp>

#include "cocoa/Core/deployment.h"
#include "cocoa/Core/gzip.h"
#include "cocoa/Core/http.h"
#include "cocoa/Core/http_session.h"
#include "cocoa/Core/json.h"
#include "cocoa/Core/redacted_url.h"
#include "platform/main_loop.h"
#include "platform/platform.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/utf8.h"

namespace {

// Callers pass the cap by its HTTP name while the session has a constant of its own. Changing one
// without the other stops the build here.
static_assert(HTTP::kMaxBodyBytes == HTTPSession::kMaxBodyBytes);

// Looked up at each use and not cached, so the loop is the one of the platform installed at that
// moment.
platform::MainLoop* MainLoop() {
  return platform::Platform::Current()->main_loop();
}

// Makes the error for an answer that did arrive, and keeps the response in it so that callers can
// still read its fields. The body is attached only when it is valid UTF-8: the two bytes FF FE
// leave it unset, while an empty body is valid and is set to an empty text.
ShellError HelperError(int code, const HTTPResponse& response,
                       const std::string& body) {
  ShellError error;
  error.domain = HTTP::ErrorDomain();
  error.code = code;
  error.description = "HTTP status " + std::to_string(code);
  error.response = response;
  if (syncer::IsValidUtf8(body)) error.body = body;
  return error;
}

// "User-Agent" first; a caller's field replaces one of the same name.
HTTPHeaders WithUserAgent(const HTTPHeaders& headers) {
  // The default goes in first so that a caller's field can overwrite it. With "user-agent: Mine/1"
  // from the caller, one such field is sent and not two.
  HTTPHeaders merged = {{"User-Agent", HTTP::UserAgent()}};
  for (const auto& [name, value] : headers) {
    SetHeaderField(&merged, name, value);
  }
  return merged;
}

// Ends a request on the main loop with its one callback.
void Complete(const std::string& method, const std::string& logged_url,
              HTTPSession::Result result, const HTTP::OnResponse& on_response,
              const HTTP::OnError& on_error) {
  // A transport error is handled before the response is looked at, since there may be no usable
  // answer. Each branch below returns after its callback, which keeps the promise of exactly one
  // call.
  if (result.error) {
    if (result.error->description.empty()) {
      LOG(WARN) << method << " " << logged_url << " failed";
    } else {
      LOG(WARN) << method << " " << logged_url
                << " failed: " << result.error->description;
    }
    on_error(*result.error);
    return;
  }
  const HTTPResponse& response = result.response;
  // Has to come before the status check: a bare "HTTP/1.1 200 OK" without fields or body would
  // otherwise pass as a success. It is reported as code 503 although the attached response still
  // says 200. A 204 with header fields but no body does not stop here.
  if (response.headers.empty() && result.body.empty()) {
    LOG(WARN) << method << " " << logged_url << " failed with no response";
    on_error(HelperError(503, response, result.body));
    return;
  }
  // Other 2xx answers are failures too: a 201 with the body "made" ends in on_error with code 201
  // and that body.
  if (response.status != 200) {
    LOG(WARN) << method << " " << logged_url << " failed with HTTP status "
              << response.status;
    on_error(HelperError(response.status, response, result.body));
    return;
  }
  on_response(response, std::move(result.body));
}

}  // namespace

const std::string& HTTP::ErrorDomain() {
  return Deployment::Current().http_error_domain;
}

const ShellError& HTTP::MaxUploadSizeExceededError() {
  // Made on the first call and never deleted, so the returned reference stays valid even while
  // static objects are destroyed at exit. The error domain is read at that first call and kept
  // from then on.
  static const ShellError* const error = [] {
    auto* made = new ShellError;
    made->domain = ErrorDomain();
    made->code = 400;
    made->description = "The upload is larger than 100 MB";
    made->max_upload_size = 100;
    return made;
  }();
  return *error;
}

void HTTP::RequestWithMethod(std::string method, std::string uri,
                             HTTPHeaders headers,
                             std::optional<std::string> body,
                             double timeout_seconds, OnResponse on_response,
                             OnError on_error, size_t max_body_bytes) {
  // No body and an empty body stay distinct: the first leaves the pointer null, the second points
  // to an empty string.
  std::shared_ptr<const std::string> shared_body;
  if (body) shared_body = std::make_shared<const std::string>(std::move(*body));
  Send(std::move(method), std::move(uri), std::move(headers),
       std::move(shared_body), timeout_seconds, std::move(on_response),
       std::move(on_error), max_body_bytes);
}

// The calls for GET, PUT and POST all end up here. The body is shared and const, so passing it on
// copies a pointer and not the bytes.
void HTTP::Send(std::string method, std::string uri, HTTPHeaders headers,
                std::shared_ptr<const std::string> body,
                double timeout_seconds, OnResponse on_response,
                OnError on_error, size_t max_body_bytes) {
  // Taken before uri is moved into the request below. The callback captures this redacted form for
  // its failure lines, so the full URL is not needed again for logging.
  std::string logged_url = RedactedUrl(uri);
  if (body != nullptr) {
    LOG(DATA) << method << " " << logged_url << " (" << body->size()
              << " bytes)";
  } else {
    LOG(DATA) << method << " " << logged_url;
  }
  HTTPSession::Request request;
  // Copied and not moved, because the callback still needs the method for its log lines.
  request.method = method;
  request.url = std::move(uri);
  request.headers = WithUserAgent(headers);
  request.body = std::move(body);
  request.timeout_seconds = timeout_seconds;
  request.max_body_bytes = max_body_bytes;
  HTTPSession::Shared()->Start(
      std::move(request), MainLoop(),
      [method = std::move(method), logged_url = std::move(logged_url),
       on_response = std::move(on_response),
       on_error = std::move(on_error)](HTTPSession::Result result) {
        Complete(method, logged_url, std::move(result), on_response, on_error);
      });
}

void HTTP::Get(std::string uri, HTTPHeaders headers, OnResponse on_response,
               OnError on_error, size_t max_body_bytes) {
  Send("GET", std::move(uri), std::move(headers), nullptr,
       kDefaultTimeoutSeconds, std::move(on_response), std::move(on_error),
       max_body_bytes);
}

// on_error is handed on twice: to Get for a failed request, and into the callback for a body that
// does not parse. Parsing starts only after a successful answer, so just one of the two can run.
void HTTP::GetJSON(std::string uri, HTTPHeaders headers, OnJSON on_response,
                   OnError on_error, size_t max_body_bytes) {
  Get(std::move(uri), std::move(headers),
      [on_response, on_error](const HTTPResponse& response, std::string data) {
        SendJSONResponse(response, std::move(data), on_response, on_error);
      },
      on_error, max_body_bytes);
}

void HTTP::GetString(std::string uri, HTTPHeaders headers,
                     OnString on_response, OnError on_error,
                     size_t max_body_bytes) {
  Get(std::move(uri), std::move(headers),
      [on_response](const HTTPResponse& response, std::string data) {
        SendStringResponse(response, std::move(data), on_response);
      },
      std::move(on_error), max_body_bytes);
}

void HTTP::GetData(std::string uri, HTTPHeaders headers, OnData on_response,
                   OnError on_error, size_t max_body_bytes) {
  Get(std::move(uri), std::move(headers),
      [on_response](const HTTPResponse&, std::string data) {
        // Posted and not called directly, so the caller gets the data on a later turn of the main
        // loop. The lambda is mutable because moving the bytes out changes its own copy.
        MainLoop()->Post([on_response, data = std::move(data)]() mutable {
          on_response(std::move(data));
        });
      },
      std::move(on_error), max_body_bytes);
}

// Works in two steps. The body is built and, if asked, compressed on the global queue, since it
// may read files; then the main loop checks the size and sends it. The loop is fetched here,
// before the switch of threads, and carried along as a pointer. Arguments and body sit behind
// shared pointers, so copying the lambdas does not copy them.
void HTTP::Post(std::string uri, HTTPHeaders headers, HTTPArguments arguments,
                double timeout_seconds, std::optional<std::string> encoding,
                OnResponse on_response, OnError on_error,
                size_t max_body_bytes) {
  platform::MainLoop* loop = MainLoop();
  auto shared_arguments =
      std::make_shared<const HTTPArguments>(std::move(arguments));
  platform::Platform::Current()->global_queue()->AddOperation(
      [=, uri = std::move(uri), headers = std::move(headers)]() mutable {
        HTTPBody built =
            HTTPBody::Build(*shared_arguments, HTTPBody::NewBoundary());
        // Replaces any Content-Type the caller gave: only the built body knows its boundary.
        SetHeaderField(&headers, "Content-Type", built.content_type);
        auto body = std::make_shared<std::string>(std::move(built.bytes));
        if (encoding == kGzipEncoding) {
          *body = GzippedData(*body);
          SetHeaderField(&headers, "Content-Encoding", kGzipEncoding);
        }
        loop->Post([=]() mutable {
          // Measures the bytes as they would be sent, so after compression. A body of exactly the
          // limit is refused and one byte less goes out. The check waits until the main loop so
          // that on_error runs there and not on the worker.
          if (body->size() >= kMaxUploadSize) {
            on_error(MaxUploadSizeExceededError());
            return;
          }
          Send("POST", std::move(uri), std::move(headers), std::move(body),
               timeout_seconds, std::move(on_response), std::move(on_error),
               max_body_bytes);
        });
      });
}

void HTTP::PostJSON(std::string uri, HTTPHeaders headers,
                    HTTPArguments arguments, OnJSON on_response,
                    OnError on_error, size_t max_body_bytes) {
  Post(std::move(uri), std::move(headers), std::move(arguments),
       kDefaultTimeoutSeconds, std::nullopt,
       [on_response, on_error](const HTTPResponse& response, std::string data) {
         SendJSONResponse(response, std::move(data), on_response, on_error);
       },
       on_error, max_body_bytes);
}

void HTTP::PostToString(std::string uri, HTTPHeaders headers,
                        HTTPArguments arguments, double timeout_seconds,
                        OnString on_response, OnError on_error,
                        size_t max_body_bytes) {
  Post(std::move(uri), std::move(headers), std::move(arguments),
       timeout_seconds, std::nullopt,
       [on_response](const HTTPResponse& response, std::string data) {
         SendStringResponse(response, std::move(data), on_response);
       },
       std::move(on_error), max_body_bytes);
}

void HTTP::PostData(std::string uri, HTTPHeaders headers,
                    HTTPArguments arguments, double timeout_seconds,
                    std::optional<std::string> encoding, OnData on_response,
                    OnError on_error, size_t max_body_bytes) {
  Post(std::move(uri), std::move(headers), std::move(arguments),
       timeout_seconds, std::move(encoding),
       [on_response](const HTTPResponse&, std::string data) {
         MainLoop()->Post([on_response, data = std::move(data)]() mutable {
           on_response(std::move(data));
         });
       },
       std::move(on_error), max_body_bytes);
}

// The body goes out as given. Unlike Post this adds no Content-Type, so a server that needs one
// depends on the caller's headers.
void HTTP::Put(std::string uri, std::string body, HTTPHeaders headers,
               double timeout_seconds, OnResponse on_response,
               OnError on_error, size_t max_body_bytes) {
  Send("PUT", std::move(uri), std::move(headers),
       std::make_shared<const std::string>(std::move(body)), timeout_seconds,
       std::move(on_response), std::move(on_error), max_body_bytes);
}

// Parses on the global queue, so a large answer does not hold up the main loop, then posts the
// outcome back. The parsed value travels in a shared pointer, so copying the posted lambda does
// not copy the tree.
void HTTP::SendJSONResponse(const HTTPResponse&, std::string body,
                            OnJSON on_response, OnError on_error) {
  platform::MainLoop* loop = MainLoop();
  auto shared_body = std::make_shared<const std::string>(std::move(body));
  platform::Platform::Current()->global_queue()->AddOperation(
      [loop, shared_body, on_response, on_error] {
        std::string parse_error;
        auto value = std::make_shared<std::optional<nlohmann::json>>(
            JSON::Value(*shared_body, &parse_error));
        loop->Post([value, parse_error, on_response, on_error] {
          if (!*value) {
            // The code keeps its default, as the answer itself was fine; callers tell this case by
            // its domain and read the parser's text in the description.
            ShellError error;
            error.domain = HTTP::kJSONErrorDomain;
            error.description = parse_error;
            on_error(error);
            return;
          }
          on_response(**value);
        });
      });
}

// A body that is not UTF-8 is no error here: the callback gets nullopt, and callers have to handle
// that beside on_error. It runs on a later turn of the main loop.
void HTTP::SendStringResponse(const HTTPResponse&, std::string body,
                              OnString on_response) {
  MainLoop()->Post([on_response, body = std::move(body)]() mutable {
    if (!syncer::IsValidUtf8(body)) {
      on_response(std::nullopt);
      return;
    }
    on_response(std::move(body));
  });
}
