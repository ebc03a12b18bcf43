// Live-app requests of web views, answered from local data: frame pages
// built by the account's engine (its GetElementFrame handler), resource
// files from its live-app resource store, and framework files from the
// locations a caller's URL function names. Everything answered carries a
// ten-year public cache lifetime.
//
// The loader reaches the account's engine through ElementResourceEngine, so
// this library stays below the engine; the shell's adapters (the live-app
// URL protocol and scheme handler) supply it.
//
// Resource paths come from pages: a config id must be 11 letters or digits,
// the version and the file path may not hold "." or ".." components, and
// the file the engine names must resolve inside its resource folder.
//
// Thread contract: LoadRequest blocks (engine calls, file and URL reads):
// call it off the main thread. AnswerTask is for the main thread. The rest
// is stateless; the constant tables are built on first use.

#ifndef COCOA_CORE_ELEMENT_RESOURCE_URLS_H_
#define COCOA_CORE_ELEMENT_RESOURCE_URLS_H_

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cocoa/Core/host.h"
#include "platform/scheme_handler.h"
#include "platform/web_request.h"

namespace platform {
class Url;
}  // namespace platform

namespace proto::handlers {
class GetElementFrame_Request;
class GetElementFrame_Response;
}  // namespace proto::handlers

// What the loader needs of one account's engine. Called on the loader's
// thread; implementations are safe from any thread.
class ElementResourceEngine {
 public:
  virtual ~ElementResourceEngine() = default;

  // The frame page and its policy; false when it cannot be built.
  virtual bool GetElementFrame(const proto::handlers::GetElementFrame_Request& request,
                               proto::handlers::GetElementFrame_Response* response) = 0;
  // Appends the local file of a resource to `path`; false when unknown.
  virtual bool GetResourceFilePath(const std::string& element_config_id,
                                   const std::string& version,
                                   const std::string& file_path,
                                   std::string* path) = 0;
  // The folder every resource file lies in.
  virtual std::string ResourceDirectory() const = 0;
  virtual void RecordMetric(
      const std::string& name,
      const std::vector<std::pair<std::string, std::string>>& args) = 0;
};

class ElementResourceUrls {
 public:
  static constexpr char kCacheControlHeaderValue[] = "public, max-age=315360000";
  static constexpr char kResourceNotFound[] = "Could not find resource file";
  static constexpr char kFetchFailedMetric[] = "element_resource_fetch_failed";

  // A framework resource name ("js", "css", "fonts/...") to the URL of the
  // shell's copy, or none.
  using ApiResourceUrlFn =
      std::function<std::optional<std::string>(const std::string& name)>;

  // What a load works with besides the request.
  struct LoadContext {
    ElementResourceEngine* engine = nullptr;  // not owned, not null
    ApiResourceUrlFn api_resource_url_fn;
    Host host;
    std::vector<std::string> extra_domains;
    bool is_mobile = false;
  };

  // An error alone, or the response and its data.
  struct Result {
    std::optional<platform::WebError> error;
    platform::WebResponse response;
    std::string data;
  };

  // "Cache-Control", "X-Frame-Options" and "X-Xss-Protection", as every
  // resource and framework file is answered. No origin is allowed to read
  // an answer here: the shell names the one asking origin it admitted.
  static const platform::HttpHeaders& CacheForeverHeaderFields();
  // The domain of the loaders' errors (a build setting).
  static const std::string& ErrorDomain();

  static std::string OriginForUrl(const platform::Url& url, bool with_scheme);
  static bool IsElementsUrl(const platform::Url& url, const Host& host);
  static bool IsElementResourcePath(const platform::Url& url);
  static bool IsElementFramePath(const platform::Url& url);
  static bool IsElementsApiPath(const platform::Url& url);

  // The URL function's absolute URL for `name`; "/-/element/api/<name>"
  // when it names none or a file URL, so the frame asks for it again
  // through the API form.
  static std::string ElementsUrl(const std::string& name,
                                 const ApiResourceUrlFn& api_resource_url_fn);

  // The bytes of a resource file; none when the engine knows no file, it
  // lies outside the engine's resource folder, or it cannot be read.
  static std::optional<std::string> GetElementResourceFileData(
      ElementResourceEngine* engine, const std::string& element_config_id,
      const std::string& version, const std::string& file_path);

  // Serves one request (a resource, frame or API URL): status 200 with its
  // headers and data, or the error "Could not find resource file" (code 0)
  // with WARN lines naming the URL without its query values.
  static Result LoadRequest(const platform::WebRequest& request,
                            const LoadContext& context);

  // Gives `task` the result: response, data and end, or the failure.
  static void AnswerTask(platform::SchemeTask* task, const Result& result);

 private:
  static std::optional<std::string> LoadResource(const platform::WebRequest& request,
                                                 const std::vector<std::string>& components,
                                                 const LoadContext& context,
                                                 platform::HttpHeaders* headers);
  static std::optional<std::string> LoadApiResource(
      const std::vector<std::string>& components, const LoadContext& context);
  static std::optional<std::string> LoadFrame(const platform::Url& url,
                                              const std::vector<std::string>& components,
                                              const LoadContext& context,
                                              platform::HttpHeaders* headers);
  // The content at a file, https or loopback http URL; none when it cannot
  // be read (or the answer is not 200).
  static std::optional<std::string> ReadUrl(const std::string& url);
};

#endif  // COCOA_CORE_ELEMENT_RESOURCE_URLS_H_
