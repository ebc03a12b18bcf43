/*
 * Builds the HTML page and the Content-Security-Policy text of one element frame and writes both
 * into the response. BuildElementFrame makes a short-lived ElementFramePage, whose Build gathers
 * the base domains, settles whether a development base URL is used, and then fills the page and
 * the policy. Values travel as vectors indexed by placeholder, so the enums and the name lists
 * must keep the same order. Outside text goes through HtmlEscape on its way to the page and
 * through IsOneSourceExpression on its way to the policy. The functions after the anonymous
 * namespace hold the rules for choosing migrations, scripts and URLs and share no state.
 */
#include "syncer/app/handlers/element_frame_page.h"

#include <algorithm>
#include <cctype>

#include "elements_common.pb.h"
#include "handlers.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"

namespace syncer {

namespace {

using FrameRequest = proto::handlers::GetElementFrame_Request;
using StringList = google::protobuf::RepeatedPtrField<std::string>;

// Attribute values are quoted with ', so text put into them needs its own ' escaped, which
// HtmlEscape does. The base element stands ahead of the links whose relative names, such as
// "dist/app.css", it resolves.
constexpr char kViewPage[] =
    "<!doctype html><html><head><meta charset='utf-8'>"
    "<base href='$BASE_HREF'>"
    "<link rel='stylesheet' href='$ELEMENTS_CSS_URL' data-api='1'>"
    "$CSS_FILES$MIGRATIONS$JS_PRELOADS</head>"
    "<body class='$BODY_CLASS'>"
    "<div id='drux-element-root' data-config-params='$CONFIG_PARAMS'></div>"
    "<div id='drux-container'></div></body></html>";

// Holds three of the page placeholders; the values computed for the others have no place here.
// Neither script is async or deferred, so the browser runs the ancillary one first.
constexpr char kControllerPage[] =
    "<!doctype html><html><head><meta charset='utf-8'></head>"
    "<body class='$BODY_CLASS'>"
    "<script src='$ELEMENTS_ANCILLARY_JS_URL' data-api-ancillary='1'></script>"
    "<script src='$ELEMENTS_JS_URL' data-api='1'></script></body></html>";

// $BASE_DOMAINS and $DEBUG_DOMAINS recur across directives, so the policy must be filled at every
// occurrence, not just the first. Worker sources go into child-src, which browsers consult for
// workers when a policy has no worker-src.
constexpr char kPolicy[] =
    "default-src 'none'; "
    "connect-src $BASE_DOMAINS $CONNECT_SRC $DEBUG_DOMAINS; "
    "font-src $BASE_DOMAINS $FONT_SRC $DEBUG_DOMAINS; "
    "frame-src $FRAME_SRC; "
    "img-src $BASE_DOMAINS data: blob: $IMG_SRC; "
    "media-src $BASE_DOMAINS blob: $MEDIA_SRC; "
    "script-src $BASE_DOMAINS $SCRIPT_SRC $DEBUG_DOMAINS; "
    "child-src $WORKER_SRC; "
    "style-src $BASE_DOMAINS 'unsafe-inline' $STYLE_SRC $DEBUG_DOMAINS; "
    "form-action 'none';";

// The page placeholders, in the order of their names below.
enum PagePlaceholder {
  // The enum is unscoped so that a name indexes FrameTemplate::Values directly: kBaseHref is 4,
  // and BASE_HREF is the fifth name. An entry added here but not at the same place in PageNames
  // would shift the later values into the wrong placeholders.
  kBodyClass,
  kElementsCssUrl,
  kElementsJsUrl,
  kElementsAncillaryJsUrl,
  kBaseHref,
  kCssFiles,
  kMigrations,
  kJsPreloads,
  kConfigParams,
};

// Shared by both pages, although the controller page uses three of the names. One layout of the
// value vector thus serves either page.
std::vector<std::string> PageNames() {
  return {"BODY_CLASS", "ELEMENTS_CSS_URL", "ELEMENTS_JS_URL",
          "ELEMENTS_ANCILLARY_JS_URL", "BASE_HREF", "CSS_FILES",
          "MIGRATIONS", "JS_PRELOADS", "CONFIG_PARAMS"};
}

// In the order of CspPlaceholder.
std::vector<std::string> PolicyNames() {
  return {"BASE_DOMAINS", "DEBUG_DOMAINS", "CONNECT_SRC", "FONT_SRC",
          "FRAME_SRC",    "IMG_SRC",       "MEDIA_SRC",   "SCRIPT_SRC",
          "STYLE_SRC",    "WORKER_SRC"};
}

// The template is parsed on the first call; C++ lets one thread initialize the static while others
// wait. It is never deleted, so no destructor runs at exit while another thread may still be
// filling a page.
const FrameTemplate& ViewPage() {
  static const FrameTemplate* const page =
      new FrameTemplate(kViewPage, PageNames());
  return *page;
}

const FrameTemplate& ControllerPage() {
  static const FrameTemplate* const page =
      new FrameTemplate(kControllerPage, PageNames());
  return *page;
}

const FrameTemplate& Policy() {
  static const FrameTemplate* const policy =
      new FrameTemplate(kPolicy, PolicyNames());
  return *policy;
}

constexpr char kNone[] = "'none'";
// Starts with a blank because ScriptPreload pastes it straight after the as='script' attribute.
constexpr char kCrossOrigin[] = " crossorigin='anonymous'";

std::string StylesheetLink(const std::string& name) {
  return "<link rel='stylesheet' href='" + HtmlEscape(name) + "'>";
}

// `cross_origin` goes in unescaped: it is markup, either kCrossOrigin or the empty text, and must
// not come from outside input.
std::string ScriptPreload(const std::string& name,
                          const std::string& cross_origin) {
  return "<link rel='preload' href='" + HtmlEscape(name) + "' as='script'" +
         cross_origin + ">";
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) {
                      // std::tolower is undefined for negative values other than EOF, and char may
                      // be signed, so bytes from 0x80 up need the cast.
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

// The empty text is not a number, which is why a URL with a ":" but no port after it is refused.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

// A decimal number without leading zeros (browsers read those as octal).
bool IsDecimalUpTo(std::string_view text, int max) {
  // Five digits make at most 99999, which fits an int and still leaves room for the largest port,
  // 65535. Without the limit a long run of digits would make std::stoi throw.
  if (!AllDigits(text) || text.size() > 5) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  return std::stoi(std::string(text)) <= max;
}

bool IsLoopbackIpv4(std::string_view host) {
  int parts = 0;
  while (true) {
    const size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (!IsDecimalUpTo(part, 255)) return false;
    if (parts == 0 && part != "127") return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// The length test turns the prefix match into a whole match: "localhost.evil.example" has the
// prefix but not the nine characters. The IPv6 address must be spelled exactly "[::1]"; longer
// forms of it do not match.
bool IsLoopbackHost(std::string_view host) {
  return (host.size() == 9 && StartsWithIgnoringCase(host, "localhost")) ||
         host == "[::1]" || IsLoopbackIpv4(host);
}

// The steps of one frame, in the order their log lines come.
class ElementFramePage {
 public:
  // Keeps references to the three messages, and config_id_ refers into the request, so they must
  // outlive this object. The version parameter is a string of its own.
  ElementFramePage(const FrameRequest& request, const ElementConfig& config,
                   const ElementResourceManifest& manifest,
                   const std::string& version_stamp)
      : request_(request),
        config_(config),
        manifest_(manifest),
        config_id_(request.element_config_id()),
        version_param_("ver=" + version_stamp) {}

  // An accepted development URL becomes the base of relative names and also joins the base
  // domains, since the policy would otherwise block what the page loads from that server. It must
  // be added before PolicyText turns the list into text.
  void Build(proto::handlers::GetElementFrame_Response* response) {
    std::vector<std::string> base_domains = BaseDomains();
    const std::string dev_base_href = AcceptedDevBaseHref();
    std::string base_url;
    std::string cross_origin;
    if (!dev_base_href.empty()) {
      base_url = dev_base_href;
      base_domains.push_back(dev_base_href);
    } else {
      base_url = request_.base_href() + "/-/element/resource/" + config_id_ +
                 "/" + std::to_string(manifest_.resources_sequence()) + "/";
      cross_origin = kCrossOrigin;
    }
    response->set_html(Page(base_url, cross_origin));
    response->set_csp(PolicyText(base_domains));
  }

 private:
  // Entries of `sources` that are one source expression each; the others
  // are dropped with an ERROR line that names the list, not the value.
  template <typename List>
  std::vector<std::string> Sources(const char* list, const List& sources) {
    std::vector<std::string> kept;
    for (const std::string& source : sources) {
      if (IsOneSourceExpression(source)) {
        kept.push_back(source);
        continue;
      }
      // A refused value may hold line breaks or other control characters, so only the list and the
      // config id are logged.
      LOG(ERROR) << "Dropped a " << list << " entry of element config "
                 << config_id_ << ": not one source expression";
    }
    return kept;
  }

  // "'self'", the CDN, the extra domains and the manifest's resource domains.
  std::vector<std::string> BaseDomains() {
    std::vector<std::string> domains = {"'self'"};
    // The single URL is wrapped in a vector so that it passes the same check as the lists. An
    // empty one passes and adds just a blank to the policy.
    for (const std::string& domain :
         Sources("cdn_base_url", std::vector{request_.cdn_base_url()})) {
      domains.push_back(domain);
    }
    for (std::string& domain :
         Sources("extra_domains", request_.extra_domains())) {
      domains.push_back(std::move(domain));
    }
    for (std::string& domain :
         Sources("resource_domains", manifest_.resource_domains())) {
      // Logged before the move below, after which the text of `domain` is unspecified. Having
      // passed Sources, it holds no line break that could split the log line.
      LOG(ERROR) << "Deprecated resource domain '" << domain << "' "
                 << "in element config: " << config_id_;
      domains.push_back(std::move(domain));
    }
    return domains;
  }

  // The request's development base URL when it may serve the frame, else
  // the empty text.
  std::string AcceptedDevBaseHref() {
    const std::string& href = request_.dev_base_href();
    if (href.empty()) return "";
    if (IsLoopbackHttpUrl(href) && IsOneSourceExpression(href)) return href;
    LOG(ERROR) << "Ignored the dev_base_href of element config " << config_id_
               << ": not an http(s) URL of a loopback host";
    return "";
  }

  std::string Page(const std::string& base_url,
                   const std::string& cross_origin) {
    // A frame type that is neither VIEW nor CONTROLLER gives an empty page; Build still sets the
    // policy.
    const FrameTemplate* page = nullptr;
    if (request_.frame_type() == FrameRequest::VIEW) {
      page = &ViewPage();
    } else if (request_.frame_type() == FrameRequest::CONTROLLER) {
      page = &ControllerPage();
    } else {
      return "";
    }
    FrameTemplate::Values values = page->NoValues();
    values[kBodyClass] = request_.is_mobile() ? "mobile" : "";
    values[kElementsCssUrl] = FrameworkUrl(request_.elements_css_url());
    values[kElementsJsUrl] = FrameworkUrl(request_.elements_js_url());
    values[kElementsAncillaryJsUrl] =
        FrameworkUrl(request_.elements_ancillary_js_url());
    values[kBaseHref] = HtmlEscape(base_url);
    // These three values are markup whose names were escaped one by one. Escaping them again here
    // would turn the tags into visible text.
    values[kCssFiles] = StylesheetLinks();
    values[kMigrations] = MigrationPreloads(cross_origin);
    values[kJsPreloads] = ScriptPreloads(cross_origin);
    values[kConfigParams] = HtmlEscape(manifest_.serialized_config_params());
    // Filling the first occurrence is enough, as no name stands more than once in either page.
    return page->Fill(values, FrameTemplate::Occurrences::kFirst);
  }

  std::string FrameworkUrl(const std::string& url) const {
    // The parameter is joined before escaping: "x.js?a=1" becomes "x.js?a=1&amp;ver=...", which
    // the browser reads back as "&ver=".
    return HtmlEscape(AddParam(url, version_param_));
  }

  std::string StylesheetLinks() const {
    std::string links;
    for (const proto::elements::StaticResource& css : manifest_.css_files()) {
      links += StylesheetLink(css.name());
    }
    return links;
  }

  // Only a request for a given version preloads its migrations.
  std::string MigrationPreloads(const std::string& cross_origin) const {
    // has_v tells a missing version from v = 0, which asks for the migrations from version 1 up.
    if (!request_.has_v()) return "";
    std::vector<SharedMigration> migrations;
    GetElementMigrations(&migrations, config_, request_.v());
    std::string preloads;
    for (const SharedMigration& migration : migrations) {
      preloads += ScriptPreload(migration->js_file().name(), cross_origin);
    }
    return preloads;
  }

  std::string ScriptPreloads(const std::string& cross_origin) const {
    std::vector<std::string> names;
    ElementLocalizedJsNames(&names, request_.language_codes(), manifest_);
    std::string preloads;
    for (const std::string& name : names) {
      preloads += ScriptPreload(name, cross_origin);
    }
    return preloads;
  }

  std::string PolicyText(const std::vector<std::string>& base_domains) {
    const proto::elements::CspSources& csp = manifest_.csp_sources();
    FrameTemplate::Values values = Policy().NoValues();
    UpdateCsp(&values, CspPlaceholder::kBaseDomains, base_domains);
    // No sources are given, so the placeholder is replaced by the empty text.
    UpdateCsp(&values, CspPlaceholder::kDebugDomains, {});
    UpdateCsp(&values, CspPlaceholder::kConnectSrc,
              Sources("connect_srcs", csp.connect_srcs()));
    UpdateCsp(&values, CspPlaceholder::kFontSrc,
              Sources("font_srcs", csp.font_srcs()));
    std::vector<std::string> frame_domains =
        Sources("frame_src_domains", manifest_.frame_src_domains());
    for (const std::string& domain : frame_domains) {
      LOG(ERROR) << "Deprecated frame_src domain '" << domain << "' "
                 << "in element config: " << config_id_;
    }
    // 'none' is a default and not an entry because it has its meaning only when it stands alone in
    // a directive. It is used here only if both frame lists are empty.
    UpdateCsp(&values, CspPlaceholder::kFrameSrc, frame_domains,
              Sources("frame_srcs", csp.frame_srcs()), kNone);
    UpdateCsp(&values, CspPlaceholder::kImgSrc,
              Sources("img_src", request_.img_src()),
              Sources("img_srcs", csp.img_srcs()));
    UpdateCsp(&values, CspPlaceholder::kMediaSrc,
              Sources("media_srcs", csp.media_srcs()));
    UpdateCsp(&values, CspPlaceholder::kScriptSrc,
              Sources("script_srcs", csp.script_srcs()));
    UpdateCsp(&values, CspPlaceholder::kStyleSrc,
              Sources("style_srcs", csp.style_srcs()));
    UpdateCsp(&values, CspPlaceholder::kWorkerSrc,
              Sources("worker_srcs", csp.worker_srcs()), kNone);
    return Policy().Fill(values, FrameTemplate::Occurrences::kEvery);
  }

  const FrameRequest& request_;
  const ElementConfig& config_;
  const ElementResourceManifest& manifest_;
  const std::string& config_id_;
  const std::string version_param_;
};

}  // namespace

void BuildElementFrame(const FrameRequest& request, const ElementConfig& config,
                       const ElementResourceManifest& manifest,
                       const std::string& version_stamp,
                       proto::handlers::GetElementFrame_Response* response) {
  ElementFramePage(request, config, manifest, version_stamp).Build(response);
}

void GetElementMigrations(std::vector<SharedMigration>* out,
                          const ElementConfig& config, int32_t version) {
  // Sorted apart and then appended, so entries already in `out` keep their places.
  std::vector<SharedMigration> newer;
  for (const proto::elements::Migration& migration : config.migrations()) {
    if (migration.has_version_number() &&
        migration.version_number() > version) {
      // The copy lets the result outlive `config`.
      newer.push_back(
          std::make_shared<const proto::elements::Migration>(migration));
    }
  }
  // Migrations equal in version and script name keep their order in the config.
  std::stable_sort(newer.begin(), newer.end(), CompareMigrations);
  out->insert(out->end(), newer.begin(), newer.end());
}

bool CompareMigrations(const SharedMigration& a, const SharedMigration& b) {
  if (a->version_number() != b->version_number()) {
    return a->version_number() < b->version_number();
  }
  return a->js_file().name() < b->js_file().name();
}

void ElementLocalizedJsNames(std::vector<std::string>* out,
                             const LanguageCodes& language_codes,
                             const ElementResourceManifest& manifest) {
  // A localized script is named "dist/" + base hash + "-" + key + a
  // three-character ending.
  constexpr size_t kEndingLength = 3;
  // `names` starts afresh for each base script, so variants of one script cannot be chosen for
  // another.
  for (const proto::elements::StaticResource& base : manifest.js_files()) {
    std::map<std::string, std::string> names;
    const std::string prefix = "dist/" + base.hash() + "-";
    for (const proto::elements::StaticResource& localized :
         manifest.localized_js_files()) {
      const std::string& name = localized.name();
      // The length test also keeps the count in the substr below from wrapping. "dist/h1-.js" is
      // just prefix and ending, so it has no key and is skipped.
      if (!name.starts_with(prefix) ||
          name.size() <= prefix.size() + kEndingLength) {
        continue;
      }
      // For hash "h1" the prefix has 8 characters; "dist/h1-fr-CA.js" has 16, so the key is the 16
      // - 8 - 3 = 5 characters "fr-CA".
      names[name.substr(prefix.size(),
                        name.size() - prefix.size() - kEndingLength)] = name;
    }
    // Set after the loop so that the base script replaces a localized variant with the key "en".
    names["en"] = base.name();
    out->push_back(ElementLocalizedJsName(base.name(), language_codes, names));
  }
}

std::string ElementLocalizedJsName(
    const std::string& default_name, const LanguageCodes& language_codes,
    const std::map<std::string, std::string>& names) {
  // A code is tried whole and then by language before the next one is looked at, so for "fr-CA",
  // "de" the key "fr" wins over an exact "de".
  for (const std::string& code : language_codes) {
    const auto exact = names.find(code);
    if (exact != names.end()) return exact->second;
    if (code.size() < 2) continue;
    // The map is sorted, so the smallest key of the language wins: "fr" before "fr-FR".
    for (const auto& [key, name] : names) {
      if (key.size() >= 2 && key.compare(0, 2, code, 0, 2) == 0) return name;
    }
  }
  return default_name;
}

std::string AddParam(const std::string& url, const std::string& param) {
  return url + (url.find('?') != std::string::npos ? "&" : "?") + param;
}

void UpdateCsp(FrameTemplate::Values* csp, CspPlaceholder placeholder,
               const std::vector<std::string>& sources,
               std::optional<std::string_view> default_text) {
  // "a" and "b" give "a b ". The trailing blank does no harm, as directives are split at
  // whitespace.
  std::string text;
  for (const std::string& source : sources) {
    text += source;
    text += ' ';
  }
  if (text.empty() && default_text.has_value()) text = *default_text;
  (*csp)[static_cast<size_t>(placeholder)] = std::move(text);
}

void UpdateCsp(FrameTemplate::Values* csp, CspPlaceholder placeholder,
               const std::vector<std::string>& first,
               const std::vector<std::string>& second,
               std::optional<std::string_view> default_text) {
  // Joined first, so that the default text applies only when both lists are empty.
  std::vector<std::string> both = first;
  both.insert(both.end(), second.begin(), second.end());
  UpdateCsp(csp, placeholder, both, default_text);
}

bool IsOneSourceExpression(std::string_view source) {
  // ";" would start a new directive and "," a new policy in the header. The unsigned cast keeps
  // bytes from 0x80 up out of the control range, so they pass. Quotes pass too.
  return std::none_of(source.begin(), source.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f || c == ';' || c == ',';
  });
}

bool IsLoopbackHttpUrl(std::string_view href) {
  std::string_view rest;
  if (StartsWithIgnoringCase(href, "http://")) {
    rest = href.substr(7);
  } else if (StartsWithIgnoringCase(href, "https://")) {
    rest = href.substr(8);
  } else {
    return false;
  }
  // User info stays in the authority, so "user@localhost" is compared whole and matches no
  // loopback host.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority;
  // A port follows the last ":" that is not inside an IPv6 literal.
  const size_t colon = authority.rfind(':');
  // In "[::1]" a "]" follows the last ":", so there is no port; in "[::1]:3000" none does, and the
  // host is cut to "[::1]".
  if (colon != std::string_view::npos &&
      authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    if (!IsDecimalUpTo(authority.substr(colon + 1), 65535)) return false;
  }
  return IsLoopbackHost(host);
}

// One pass over the input, so the "&" of a reference just written is not escaped again.
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace syncer
