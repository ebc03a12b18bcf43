// The HTML page and Content-Security-Policy value of a live app's frame,
// built from fixed templates, the frame request, the app's configuration and
// the manifest of its current resources.
//
// Everything that reaches the page or the policy is outside input (the
// request comes from a frame URL, the configuration and the manifest from the
// servers) and the page runs code from the origins the policy allows. So
// every value put into the page is HTML-escaped, every policy entry must be
// one source expression or is dropped, and a development base URL is taken
// only on a loopback host.
//
// Thread contract: stateless apart from the templates, which are parsed once
// per process; callable from any thread.

#ifndef SYNCER_APP_HANDLERS_ELEMENT_FRAME_PAGE_H_
#define SYNCER_APP_HANDLERS_ELEMENT_FRAME_PAGE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syncer/app/handlers/frame_template.h"

namespace google::protobuf {
template <typename T>
class RepeatedPtrField;
}  // namespace google::protobuf

namespace proto::elements {
class Migration;
}  // namespace proto::elements

namespace proto::handlers {
class GetElementFrame_Request;
class GetElementFrame_Response;
}  // namespace proto::handlers

namespace syncer {

class ElementConfig;
class ElementResourceManifest;

using LanguageCodes = google::protobuf::RepeatedPtrField<std::string>;
using SharedMigration = std::shared_ptr<const proto::elements::Migration>;

// Fills `response` with the page and the policy. `version_stamp` is the
// process's frame version stamp.
void BuildElementFrame(const proto::handlers::GetElementFrame_Request& request,
                       const ElementConfig& config,
                       const ElementResourceManifest& manifest,
                       const std::string& version_stamp,
                       proto::handlers::GetElementFrame_Response* response);

// Appends copies of the config's migrations newer than `version`, sorted by
// CompareMigrations. A migration without a version number is skipped.
void GetElementMigrations(std::vector<SharedMigration>* out,
                          const ElementConfig& config, int32_t version);
// By version number, then by script name; a missing script counts as "".
bool CompareMigrations(const SharedMigration& a, const SharedMigration& b);

// Appends one script name per base script of the manifest, in manifest order:
// the localized variant that best suits `language_codes`, else the base
// script itself.
void ElementLocalizedJsNames(std::vector<std::string>* out,
                             const LanguageCodes& language_codes,
                             const ElementResourceManifest& manifest);
// The name `names` (language key to script name) holds for the first code
// that matches a key whole or, failing that, by its first two characters;
// `default_name` when no code matches.
std::string ElementLocalizedJsName(
    const std::string& default_name, const LanguageCodes& language_codes,
    const std::map<std::string, std::string>& names);

// `url` with `param` joined by "&" when it already has a "?", else by "?".
std::string AddParam(const std::string& url, const std::string& param);

// The placeholders of the policy template.
enum class CspPlaceholder {
  kBaseDomains,
  kDebugDomains,
  kConnectSrc,
  kFontSrc,
  kFrameSrc,
  kImgSrc,
  kMediaSrc,
  kScriptSrc,
  kStyleSrc,
  kWorkerSrc,
};

// Sets the value of `placeholder` to each of `sources` followed by a blank,
// or to `default_text` (when given) if there are none.
void UpdateCsp(FrameTemplate::Values* csp, CspPlaceholder placeholder,
               const std::vector<std::string>& sources,
               std::optional<std::string_view> default_text = std::nullopt);
// The same for `first` followed by `second`.
void UpdateCsp(FrameTemplate::Values* csp, CspPlaceholder placeholder,
               const std::vector<std::string>& first,
               const std::vector<std::string>& second,
               std::optional<std::string_view> default_text = std::nullopt);

// Whether `source` can stand as one entry of a policy directive: no
// whitespace, ";", "," or control character. The empty text passes.
bool IsOneSourceExpression(std::string_view source);

// Whether `href` is an http or https URL whose host is localhost, an address
// of 127.0.0.0/8 or [::1], with no user info: a local development server.
bool IsLoopbackHttpUrl(std::string_view href);

// `text` with & < > " and ' written as character references.
std::string HtmlEscape(std::string_view text);

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_ELEMENT_FRAME_PAGE_H_
