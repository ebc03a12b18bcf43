// The shell's small asynchronous HTTP client, for the calls it makes beside
// the engine's server API: GET, POST and PUT with form, multipart or raw
// bodies, optional gzip of POST bodies, and results as the answer with its
// data, as data, as text or as a parsed JSON value. Only status 200 counts as
// success. Every call ends with exactly one of its two callbacks, on the main
// loop of the platform that was installed when it was made. POST bodies are
// built and compressed, and JSON parsed, on the platform's global queue.
// Transfers run on the shared HTTPSession (https only, the token and cookies
// kept to their origin across redirects). An answer body, once decoded, may
// not pass `max_body_bytes` (256 MiB unless the caller, knowing its answers
// are small, asks for less): beyond it the call fails with an ERROR line and
// an error of the transport's domain, code HTTPSession::kBodyTooLargeError.
// Logged URLs are redacted (RedactedUrl).
//
// It also makes the User-Agent texts of the program: the application part
// (name, version, optional modifier and suffix) and the full text with the
// operating system and the machine, sent with every request of the program
// and the engine.
//
// Thread contract: every operation is safe from any thread; the two
// process-wide User-Agent settings are guarded by an internal mutex.

#ifndef COCOA_CORE_HTTP_H_
#define COCOA_CORE_HTTP_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "cocoa/Core/http_body.h"
#include "cocoa/Core/http_response.h"
#include "cocoa/Core/shell_error.h"

struct BundleInfo;

class HTTP {
 public:
  using OnResponse =
      std::function<void(const HTTPResponse& response, std::string data)>;
  using OnError = std::function<void(const ShellError& error)>;
  using OnJSON = std::function<void(const nlohmann::json& value)>;
  // None when the body is not valid UTF-8.
  using OnString = std::function<void(std::optional<std::string> text)>;
  using OnData = std::function<void(std::string data)>;

  static constexpr double kDefaultTimeoutSeconds = 60;
  static constexpr size_t kMaxBodyBytes = size_t{256} << 20;
  // POST bodies of this size or more are refused without a request.
  static constexpr size_t kMaxUploadSize = 100 * 1024 * 1024;
  static constexpr char kGzipEncoding[] = "gzip";
  static constexpr char kJSONErrorDomain[] = "JSON";

  // The helper's own errors: code 400, "max_upload_size" 100.
  static const ShellError& MaxUploadSizeExceededError();
  // The domain of the helper's own errors (a build setting); their codes are
  // HTTP statuses.
  static const std::string& ErrorDomain();

  // One request; `on_response` gets the answer of status 200 and its body.
  static void RequestWithMethod(std::string method, std::string uri,
                                HTTPHeaders headers,
                                std::optional<std::string> body,
                                double timeout_seconds, OnResponse on_response,
                                OnError on_error,
                                size_t max_body_bytes = kMaxBodyBytes);

  // GET with a 60 s time-out.
  static void Get(std::string uri, HTTPHeaders headers, OnResponse on_response,
                  OnError on_error, size_t max_body_bytes = kMaxBodyBytes);
  static void GetJSON(std::string uri, HTTPHeaders headers, OnJSON on_response,
                      OnError on_error, size_t max_body_bytes = kMaxBodyBytes);
  static void GetString(std::string uri, HTTPHeaders headers,
                        OnString on_response, OnError on_error,
                        size_t max_body_bytes = kMaxBodyBytes);
  static void GetData(std::string uri, HTTPHeaders headers, OnData on_response,
                      OnError on_error, size_t max_body_bytes = kMaxBodyBytes);

  // POST of a body built from `arguments` (HTTPBody), compressed when
  // `encoding` is "gzip" (adds "Content-Encoding: gzip").
  static void Post(std::string uri, HTTPHeaders headers,
                   HTTPArguments arguments, double timeout_seconds,
                   std::optional<std::string> encoding, OnResponse on_response,
                   OnError on_error, size_t max_body_bytes = kMaxBodyBytes);
  // With a 60 s time-out.
  static void PostJSON(std::string uri, HTTPHeaders headers,
                       HTTPArguments arguments, OnJSON on_response,
                       OnError on_error, size_t max_body_bytes = kMaxBodyBytes);
  static void PostToString(std::string uri, HTTPHeaders headers,
                           HTTPArguments arguments, double timeout_seconds,
                           OnString on_response, OnError on_error,
                           size_t max_body_bytes = kMaxBodyBytes);
  static void PostData(std::string uri, HTTPHeaders headers,
                       HTTPArguments arguments, double timeout_seconds,
                       std::optional<std::string> encoding, OnData on_response,
                       OnError on_error, size_t max_body_bytes = kMaxBodyBytes);

  static void Put(std::string uri, std::string body, HTTPHeaders headers,
                  double timeout_seconds, OnResponse on_response,
                  OnError on_error, size_t max_body_bytes = kMaxBodyBytes);

  // The JSON result: `body` is parsed on the global queue; the value or the
  // parser's error follows on the main loop.
  static void SendJSONResponse(const HTTPResponse& response, std::string body,
                               OnJSON on_response, OnError on_error);
  // The text result, on the next turn of the main loop.
  static void SendStringResponse(const HTTPResponse& response, std::string body,
                                 OnString on_response);

  // name + "/Mac v" + bundle version, then " " + modifier and the suffix when
  // they are set.
  static std::string ApplicationNameForUserAgent();
  static std::string ApplicationNameForUserAgentOf(
      const BundleInfo& info, const std::optional<std::string>& modifier,
      const std::optional<std::string>& suffix);

  // The application part, " (Mac OS X <system version>; <model>)", and
  // " " + `modifier` when given.
  static std::string UserAgentWithModifier(
      const std::optional<std::string>& modifier);
  static std::string UserAgent();

  static void SetApplicationNameForUserAgentModifier(
      const std::optional<std::string>& modifier);
  static void SetUserAgentSuffix(const std::optional<std::string>& suffix);

 private:
  static void Send(std::string method, std::string uri, HTTPHeaders headers,
                   std::shared_ptr<const std::string> body,
                   double timeout_seconds, OnResponse on_response,
                   OnError on_error, size_t max_body_bytes);
};

#endif  // COCOA_CORE_HTTP_H_
