/*
 * Turns a live-app request into a response with its data: LoadRequest splits the URL's path into
 * components, picks one of three loaders by the path's form, and reports a load that yields
 * nothing as one and the same error. A resource load reads a file the engine names, a framework
 * load reads the URL the caller's function names, and a frame load has the engine build a page.
 * ElementsUrl links the last two, since a page may point back at the API form. AnswerTask then
 * passes the finished Result to a web view's task.
 */
#include "cocoa/Core/element_resource_urls.h"

#include <re2/re2.h>

#include <charconv>
#include <climits>
#include <cstdint>

#include "cocoa/Core/deployment.h"
#include "cocoa/Core/element_url_forms.h"
#include "cocoa/Core/file_url.h"
#include "cocoa/Core/http.h"
#include "cocoa/Core/http_session.h"
#include "cocoa/Core/local_file.h"
#include "cocoa/Core/localization.h"
#include "cocoa/Core/redacted_url.h"
#include "cocoa/Core/url_coding.h"
#include "handlers.pb.h"
#include "platform/url.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/utf8.h"

namespace {

using FrameRequest = proto::handlers::GetElementFrame_Request;

// Framework files are small; a larger answer is no framework file.
constexpr size_t kMaxApiResourceBytes = size_t{64} << 20;

// The anchors make PartialMatch cover the whole id, so 10 or 12 characters fail just as a hyphen
// does. The pattern is compiled once and never deleted.
const re2::RE2& ConfigIdPattern() {
  static const re2::RE2* const pattern = new re2::RE2("^[A-Za-z0-9]{11}$");
  return *pattern;
}

// Has to know each name that IsFramePath accepts, because LoadFrame dereferences the answer
// without testing it.
std::optional<FrameRequest::FrameType> FrameTypeByPath(const std::string& name) {
  if (name == ElementUrlForms::kControllerFrame) return FrameRequest::CONTROLLER;
  if (name == ElementUrlForms::kViewFrame) return FrameRequest::VIEW;
  return std::nullopt;
}

// A path that PathComponents refuses becomes an empty list, so the form tests need no case for a
// missing one.
std::vector<std::string> ComponentsOf(const platform::Url& url) {
  return ElementUrlForms::PathComponents(url.path()).value_or(std::vector<std::string>());
}

// With `from` 6, the components of /-/element/resource/abcAjconf01/3/dist/app.js give
// "dist/app.js". A `from` past the end gives an empty string.
std::string Joined(const std::vector<std::string>& components, size_t from) {
  std::string out;
  for (size_t i = from; i < components.size(); ++i) {
    if (i > from) out += '/';
    out += components[i];
  }
  return out;
}

bool IsDotSegment(const std::string& component) {
  return component == "." || component == "..";
}

// The integer at the start of `text`, as the platform's string reads it:
// 0 when there is none; clamped to the int32 range.
int32_t LeadingInteger(const std::string& text) {
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  int64_t value = 0;
  const char* first = text.data() + start;
  const char* last = text.data() + text.size();
  // from_chars reads a minus sign but stops at a plus sign, so the plus is stepped over first.
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  // Nothing was read, as for "x" or an empty text. "12abc" gets past this with 12, since what
  // follows the digits is ignored.
  if (end == first) return 0;
  // On overflow from_chars leaves `value` untouched, so the sign has to come from the text.
  if (error == std::errc::result_out_of_range) {
    return first < last && *first == '-' ? INT32_MIN : INT32_MAX;
  }
  // 99999999999 fits int64_t but not int32_t, and ends here as 2147483647.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

bool IsSafeHeaderValue(const std::string& value) {
  // The explicit length 3 brings the NUL into the set; as a plain C string the list would end
  // before it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

std::string MimeTypeOf(const platform::HttpHeaders& headers) {
  const std::optional<std::string> type = platform::FindHeader(headers, "Content-Type");
  if (!type) return "";
  // Without a ';' find gives npos and substr keeps the whole value; "text/html; charset=UTF-8"
  // gives "text/html".
  return type->substr(0, type->find(';'));
}

}  // namespace

const platform::HttpHeaders& ElementResourceUrls::CacheForeverHeaderFields() {
  // Shared by all loads, so LoadRequest copies it before a loader adds to it.
  static const platform::HttpHeaders* const headers = new platform::HttpHeaders{
      {"Cache-Control", kCacheControlHeaderValue},
      {"X-Frame-Options", "SAMEORIGIN"},
      {"X-Xss-Protection", "1; mode=block"},
  };
  return *headers;
}

const std::string& ElementResourceUrls::ErrorDomain() {
  return Deployment::Current().elements_error_domain;
}

std::string ElementResourceUrls::OriginForUrl(const platform::Url& url, bool with_scheme) {
  return ElementUrlForms::OriginForUrl(url, with_scheme);
}

bool ElementResourceUrls::IsElementsUrl(const platform::Url& url, const Host& host) {
  return ElementUrlForms::IsElementsUrl(url, host.elements_base_host());
}

bool ElementResourceUrls::IsElementResourcePath(const platform::Url& url) {
  return ElementUrlForms::IsResourcePath(ComponentsOf(url));
}

bool ElementResourceUrls::IsElementFramePath(const platform::Url& url) {
  return ElementUrlForms::IsFramePath(ComponentsOf(url));
}

bool ElementResourceUrls::IsElementsApiPath(const platform::Url& url) {
  return ElementUrlForms::IsApiPath(ComponentsOf(url));
}

std::string ElementResourceUrls::ElementsUrl(const std::string& name,
                                             const ApiResourceUrlFn& api_resource_url_fn) {
  // An empty function is treated like one that knows no URL, since calling an empty std::function
  // would throw.
  const std::optional<std::string> url =
      api_resource_url_fn ? api_resource_url_fn(name) : std::nullopt;
  if (url) {
    const std::optional<platform::Url> parsed = platform::Url::Parse(*url);
    if (parsed && parsed->scheme() != "file") return parsed->spec();
  }
  return "/-/element/api/" + name;
}

std::optional<std::string> ElementResourceUrls::GetElementResourceFileData(
    ElementResourceEngine* engine, const std::string& element_config_id,
    const std::string& version, const std::string& file_path) {
  // Starts empty because the engine appends to it.
  std::string path;
  if (!engine->GetResourceFilePath(element_config_id, version, file_path, &path)) {
    return std::nullopt;
  }
  // The store names files by hash, but a link planted in its folder could
  // point anywhere.
  const std::optional<std::string> inside =
      LocalFile::ResolvedInside(path, engine->ResourceDirectory());
  if (!inside) {
    LOG(ERROR) << "Refused a live-app resource file outside the resource folder, config "
               << element_config_id;
    return std::nullopt;
  }
  // Reads the resolved path rather than the one the engine named, so the path that was checked is
  // the path that is opened.
  return LocalFile::Read(*inside);
}

ElementResourceUrls::Result ElementResourceUrls::LoadRequest(
    const platform::WebRequest& request, const LoadContext& context) {
  CHECK(context.engine != nullptr);
  // The loaders work on this copy: LoadResource appends a content type, LoadApiResource leaves it
  // alone, and LoadFrame replaces the whole list.
  platform::HttpHeaders headers = CacheForeverHeaderFields();
  std::optional<std::string> data;
  const std::optional<platform::Url> url = platform::Url::Parse(request.url);
  const std::vector<std::string> components =
      url ? ComponentsOf(*url) : std::vector<std::string>();
  // The loaders index into `components` without checking its size, so each may be called only
  // after its own form test has passed.
  if (ElementUrlForms::IsResourcePath(components)) {
    data = LoadResource(request, components, context, &headers);
  } else if (ElementUrlForms::IsApiPath(components)) {
    data = LoadApiResource(components, context);
  } else if (ElementUrlForms::IsFramePath(components)) {
    data = LoadFrame(*url, components, context, &headers);
  } else {
    LOG(WARN) << "Unexpected element resource URL: " << RedactedUrl(request.url);
  }

  Result result;
  if (!data) {
    LOG(WARN) << "Could not find element resource data for URL: "
              << RedactedUrl(request.url);
    // Every kind of failure ends here with the same domain, code and text; only the log tells the
    // causes apart.
    result.error = platform::WebError{ErrorDomain(), 0, kResourceNotFound};
    return result;
  }
  result.response.url = request.url;
  result.response.status = 200;
  // Has to come before the headers are moved away. It stays empty for a file that was given no
  // Content-Type, such as a .png.
  result.response.mime_type = MimeTypeOf(headers);
  result.response.headers = std::move(headers);
  result.data = std::move(*data);
  return result;
}

// For /-/element/resource/abcAjconf01/3/dist/app.js, index 4 holds the config id, 5 the version,
// and 6 onward the file path. The id and the dot segments are checked before the engine is asked,
// so a refused path reaches neither the engine's lookup nor its metric.
std::optional<std::string> ElementResourceUrls::LoadResource(
    const platform::WebRequest& request, const std::vector<std::string>& components,
    const LoadContext& context, platform::HttpHeaders* headers) {
  const std::string& config_id = components[4];
  const std::string& version = components[5];
  if (!re2::RE2::PartialMatch(config_id, ConfigIdPattern())) return std::nullopt;
  // Starts at the version; the id before it can hold no dots once it has matched the pattern.
  for (size_t i = 5; i < components.size(); ++i) {
    if (IsDotSegment(components[i])) {
      LOG(ERROR) << "Refused a live-app resource path with dot segments, config "
                 << config_id;
      return std::nullopt;
    }
  }
  const std::string file_path = Joined(components, 6);

  std::optional<std::string> data =
      GetElementResourceFileData(context.engine, config_id, version, file_path);
  if (data) {
    if (file_path.ends_with(".css")) {
      headers->emplace_back("Content-Type", "text/css; charset=UTF-8");
    } else if (file_path.ends_with(".js")) {
      headers->emplace_back("Content-Type", "application/javascript; charset=UTF-8");
    }
  } else if (!file_path.ends_with(".map")) {
    // A missing source map is still an error to the caller, but is not counted as a failed fetch.
    context.engine->RecordMetric(kFetchFailedMetric, {{"resource_url", request.url},
                                                      {"element_config_id", config_id},
                                                      {"resource_version", version}});
  }
  return data;
}

// Joins from index 4, so /-/element/api/fonts/Lato.woff asks the caller's function for
// "fonts/Lato.woff".
std::optional<std::string> ElementResourceUrls::LoadApiResource(
    const std::vector<std::string>& components, const LoadContext& context) {
  const std::optional<std::string> url =
      context.api_resource_url_fn ? context.api_resource_url_fn(Joined(components, 4))
                                  : std::nullopt;
  if (!url) return std::nullopt;
  return ReadUrl(*url);
}

// Translates the query and the context into the engine's frame request, then replaces the prepared
// headers with the frame's own three. X-Frame-Options and X-Xss-Protection are therefore not sent
// with a frame.
std::optional<std::string> ElementResourceUrls::LoadFrame(
    const platform::Url& url, const std::vector<std::string>& components,
    const LoadContext& context, platform::HttpHeaders* headers) {
  const QueryDictionary query = URLCoding::ParsedQueryString(url).value_or(QueryDictionary());
  // Null means the parameter is absent, which is kept apart from an empty value. The pointer is
  // good only as long as `query` lives.
  auto value = [&query](const char* name) -> const std::string* {
    const auto it = query.find(name);
    return it == query.end() ? nullptr : &it->second;
  };

  FrameRequest request;
  // An absent parameter leaves the field unset, so the engine can tell it from an empty one; `v`
  // below is set even when absent, to 0.
  if (const std::string* id = value("element_config_id")) request.set_element_config_id(*id);
  if (const std::string* dev = value("dev_base_href")) request.set_dev_base_href(*dev);
  const std::string* retina = value("retina");
  // Only the exact text "True" selects the double-resolution sheet; "true" gets the plain one.
  request.set_elements_css_url(ElementsUrl(
      retina != nullptr && *retina == "True" ? "css-2x" : "css", context.api_resource_url_fn));
  request.set_elements_js_url(ElementsUrl("js", context.api_resource_url_fn));
  request.set_cdn_base_url(context.host.cdn_base_url());
  request.set_base_href(OriginForUrl(url, /*with_scheme=*/true));
  for (const std::string& domain : context.extra_domains) request.add_extra_domains(domain);
  request.set_is_mobile(context.is_mobile);
  // For /-/element/view-frame index 3 is "view-frame", which gives VIEW.
  request.set_frame_type(*FrameTypeByPath(components[3]));
  request.add_img_src(context.host.web_base_url());
  for (const std::string& locale : Localization::PreferredLocaleNames()) {
    request.add_language_codes(locale);
  }
  request.set_elements_ancillary_js_url(ElementsUrl("ancillary_js", context.api_resource_url_fn));
  const std::string* v = value("v");
  request.set_v(v != nullptr ? LeadingInteger(*v) : 0);

  proto::handlers::GetElementFrame_Response response;
  if (!context.engine->GetElementFrame(request, &response)) return std::nullopt;
  if (!IsSafeHeaderValue(response.csp())) {
    // A policy that cannot be sent must not leave the frame without one.
    LOG(ERROR) << "Refused a live-app frame whose policy holds a line break, config "
               << request.element_config_id();
    return std::nullopt;
  }
  *headers = {
      {"Content-Type", "text/html; charset=UTF-8"},
      {"Content-Security-Policy", response.csp()},
      {"Cache-Control", kCacheControlHeaderValue},
  };
  // Invalid UTF-8 gives an empty page, not a missing one: the load still succeeds with status 200.
  return syncer::IsValidUtf8(response.html()) ? response.html() : std::string();
}

std::optional<std::string> ElementResourceUrls::ReadUrl(const std::string& url) {
  const std::optional<platform::Url> parsed = platform::Url::Parse(url);
  if (!parsed) return std::nullopt;
  if (parsed->scheme() == "file") {
    const std::optional<std::string> path = FileUrl::PathOf(*parsed);
    return path ? LocalFile::Read(*path) : std::nullopt;
  }
  if (parsed->scheme() != "https" && parsed->scheme() != "http") return std::nullopt;
  HTTPSession::Request request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"User-Agent", HTTP::UserAgent()}};
  // 64 << 20 is 67108864 bytes.
  request.max_body_bytes = kMaxApiResourceBytes;
  HTTPSession::Result result = HTTPSession::Shared()->Fetch(std::move(request));
  if (result.error || result.response.status != 200) {
    LOG(WARN) << "Could not read live-app framework file " << RedactedUrl(url);
    return std::nullopt;
  }
  // The move is spelled out because returning a member of a local would otherwise copy the body.
  return std::move(result.body);
}

// A task gets either the failure alone or the response, the data and the end in this order.
void ElementResourceUrls::AnswerTask(platform::SchemeTask* task, const Result& result) {
  if (result.error) {
    task->DidFail(*result.error);
    return;
  }
  task->DidReceiveResponse(result.response);
  task->DidReceiveData(result.data);
  task->DidFinish();
}
