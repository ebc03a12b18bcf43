/*
 * Builds a server environment from deployment constants, user defaults or one base URL, or takes
 * one over from a received or stored message. Messages received, stored or derived from a base URL
 * go through Checked, where Refusal gives the first reason to turn one down; WithHost then puts
 * the default host in its place. The production and local builders fill their message directly and
 * skip that check. Origin and domain comparisons rest on PlainWebLocation, which reduces a URL to
 * scheme, host, port and path or rejects it. The text accessors read the wrapped message through
 * TextOf.
 */
#include "cocoa/Core/host.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "cocoa/Core/secure_url.h"
#include "cocoa/Core/settings_store.h"
#include "cocoa/Core/url_component.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/platform.h"
#include "platform/url.h"
#include "syncer.pb.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/utf8.h"

namespace {

// LoadFromDisk and SaveToDisk share this name and the key below; with either changed, a host saved
// earlier is no longer found and the default host is loaded.
constexpr char kStoreName[] = "Host";
constexpr char kHostKey[] = "host";
// Appended straight to an origin that has no trailing slash, hence the leading one.
constexpr char kGoogleLoginPath[] = "/-/login/google";

// The edition is picked by the running bundle's identifier, so a platform has to be installed
// before a builder runs. The result refers into `deployment`, which must outlive it.
const Deployment::Edition& CurrentEdition(const Deployment& deployment) {
  return deployment.EditionFor(
      platform::Platform::Current()->bundle().identifier());
}

// Gives either the exact field or nothing: text that is not valid UTF-8 is dropped whole, not
// repaired. The message itself keeps the raw bytes.
std::string TextOf(const std::string& field) {
  return syncer::IsValidUtf8(field) ? field : std::string();
}

// The text of `url` with `label` in front of its host; empty when it has no
// host, which the check of the finished host then refuses.
std::string WithSubdomain(const std::optional<platform::Url>& url,
                          std::string_view label) {
  if (!url) return std::string();
  const auto rewritten = URLComponent::URLWithSubdomain(*url, label);
  return rewritten ? rewritten->spec() : std::string();
}

// An unparsed base makes this empty as well, but what gets such a host refused is the API URL that
// WithSubdomain leaves empty beside it.
std::string WithPath(const std::optional<platform::Url>& url,
                     std::string_view path) {
  if (!url) return std::string();
  const auto rewritten = URLComponent::URLWithPath(*url, path);
  return rewritten ? rewritten->spec() : std::string();
}

// The local development server's origin and live-app host, from the user
// defaults.
// The origin of a web URL (scheme, host in lower case, port with the
// scheme's default filled in) and its path, or none when the URL is not one
// that every parser reads alike: it needs a host of letters, digits, dots
// and hyphens (or an IPv6 literal), and no user part, backslash or percent
// escape in front of its path.
struct WebLocation {
  std::string scheme;
  std::string host;
  // Decimal without leading zeros; empty when a scheme other than http and https names no port.
  std::string port;
  std::string path;
};

std::optional<WebLocation> PlainWebLocation(std::string_view text) {
  // The head is what stands before the first slash, question mark or hash after the double slash:
  // for corp.example/x under https the search starts at 8 and stops at 20. Without a double slash,
  // npos + 2 wraps round to 1, a harmless start, and the next condition rejects the text.
  const size_t path_start = text.find_first_of("/?#", text.find("//") + 2);
  const std::string_view head = text.substr(0, path_start);
  if (text.find("//") == std::string_view::npos ||
      head.find_first_of("\\%@") != std::string_view::npos) {
    // Backslash, percent and at sign are refused in the head alone; later on they are ordinary
    // path or query text.
    return std::nullopt;
  }
  const std::optional<platform::Url> url = platform::Url::Parse(text);
  if (!url || !url->has_authority() || url->user_info() || url->host().empty()) {
    return std::nullopt;
  }
  WebLocation location;
  location.scheme = url->scheme();
  for (const char c : url->host()) {
    // Plain range tests keep the outcome independent of the locale, and a byte above 0x7f fails
    // them whether char is signed or not.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                       c == '[' || c == ']' || c == ':';
    if (!plain) return std::nullopt;
    // Lower case makes CORP.example and corp.example equal as strings. WithinDomain compares this
    // host with the deployment's domains as they stand, so those have to be in lower case too.
    location.host += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (url->port() && !url->port()->empty()) {
    // Nine digits at most keep the number within unsigned long, and the way through a number drops
    // leading zeros, so 0443 and 443 compare equal.
    location.port = std::to_string(std::stoul(url->port()->substr(0, 9)));
  } else if (location.scheme == "https") {
    // The default is written out so that a URL naming port 443 and one naming none have the same
    // origin.
    location.port = "443";
  } else if (location.scheme == "http") {
    location.port = "80";
  }
  location.path = url->path();
  return location;
}

// Both strings end in the same port suffix; the elements host carries no scheme.
struct LocalOrigin {
  std::string origin;
  std::string elements_host;
};

// Defaults override the deployment one by one. With only localhost-insecure set, the origin is
// http, the edition's development domain and port 10000; with only localhost-port set to 8443, it
// is https on that domain and port 8443.
LocalOrigin ReadLocalOrigin(const Deployment& deployment) {
  const platform::Defaults& defaults =
      *platform::Platform::Current()->defaults();
  const bool insecure = defaults.GetBool("localhost-insecure");
  const std::string name =
      defaults.GetString("localhost-name")
          .value_or(CurrentEdition(deployment).development_domain);
  std::optional<std::string> port = defaults.GetString("localhost-port");
  // A port from the defaults wins over this one; a secure origin without a port gets no suffix and
  // so uses the scheme's default.
  if (!port && insecure) port = "10000";
  const std::string port_suffix = port ? ":" + *port : std::string();
  return {(insecure ? "http://" : "https://") + name + port_suffix,
          deployment.development_elements_domain + port_suffix};
}

// The edition supplies the domain and the OAuth client; the other addresses come from the
// deployment and are the same for both editions. For the domain corp.example the API is at
// api.corp.example and the web origins are corp.example and staging.corp.example, in that order.
void BuildProduction(const Deployment& deployment, syncer::Host* host) {
  const Deployment::Edition& edition = CurrentEdition(deployment);
  const std::string web = "https://" + edition.domain;
  host->set_api_base_url("https://api." + edition.domain);
  host->set_web_base_url(web);
  host->add_all_web_base_urls(web);
  host->add_all_web_base_urls("https://staging." + edition.domain);
  host->set_cdn_base_url(deployment.cdn_url);
  host->set_mobile_document_import_base_url(web);
  host->set_integrations_url(deployment.integrations_url);
  host->set_google_redirect_url(web + kGoogleLoginPath);
  host->set_google_client_id(edition.oauth_client_id);
  host->set_intranet_home(deployment.tools_url);
  host->set_admin_home(deployment.admin_url);
  host->set_elements_base_host(deployment.elements_host);
  host->set_prod(true);
}

// One origin serves the API, web, content, import and admin roles; integrations and the live-app
// host have values of their own. The API and web texts are equal here, yet api_and_web_equal stays
// false, because Checked alone computes that flag.
void BuildLocal(const Deployment& deployment, syncer::Host* host) {
  const LocalOrigin local = ReadLocalOrigin(deployment);
  const std::string& o = local.origin;
  host->set_api_base_url(o);
  host->set_web_base_url(o);
  host->add_all_web_base_urls(o);
  host->set_cdn_base_url(o);
  host->set_mobile_document_import_base_url(o);
  host->set_integrations_url(deployment.development_integrations_url);
  host->set_google_redirect_url(o + kGoogleLoginPath);
  host->set_google_client_id(deployment.development_oauth_client_id);
  host->set_intranet_home(o);
  host->set_admin_home(o);
  host->set_elements_base_host(local.elements_host);
  // The prod field is left unset, not set to false, just as BuildProduction leaves local unset.
  host->set_local(true);
}

// Whether `host_name` is `domain` or a name under it.
bool WithinDomain(std::string_view host_name, std::string_view domain) {
  // Without this line an empty domain would match any name that ends in a dot, since the suffix
  // comparison below would compare two empty strings.
  if (domain.empty()) return false;
  if (host_name == domain) return true;
  // The character before the suffix must be a dot. For corp.example, 12 characters long,
  // api.corp.example has its dot at index 16 - 12 - 1 = 3 and passes, while evilcorp.example has
  // an l there and fails.
  return host_name.size() > domain.size() &&
         host_name.substr(host_name.size() - domain.size()) == domain &&
         host_name[host_name.size() - domain.size() - 1] == '.';
}

// Whether the URL's host is one of the service's: under a production domain
// of either edition, or, in development builds, under a development domain
// or on a loopback host. A host from outside names where tokens, sockets and
// the update feed go, so it may not lead anywhere else.
bool OnServiceDomain(std::string_view url, const Deployment& deployment) {
  const std::optional<WebLocation> location = PlainWebLocation(url);
  if (!location) return false;
  const std::string& name = location->host;
  if (WithinDomain(name, deployment.main_edition.domain) ||
      WithinDomain(name, deployment.alternate_edition.domain)) {
    return true;
  }
  // Release builds stop here, so a development domain or a loopback host counts for them only if
  // it lies under a production domain.
  if (!deployment.development_build) return false;
  return WithinDomain(name, deployment.main_edition.development_domain) ||
         WithinDomain(name, deployment.alternate_edition.development_domain) ||
         SecureUrl::IsLoopbackHost(name);
}

// The first reason to refuse a received host, or none. The log line names
// fields only: a URL from outside is not repeated.
std::optional<std::string> Refusal(const syncer::Host& host,
                                   const Deployment& deployment) {
  const bool development_build = deployment.development_build;
  // `value` refers into the received message, which outlives this table, so no text is copied.
  struct Field {
    const char* name;
    const std::string& value;
    bool must_be_https;
  };
  // The order of this table decides which field is named when several are wrong. The import URL
  // only has to be present; the other three must also be https.
  const Field required[] = {
      {"api_base_url", host.api_base_url(), true},
      {"web_base_url", host.web_base_url(), true},
      {"cdn_base_url", host.cdn_base_url(), true},
      {"mobile_document_import_base_url",
       host.mobile_document_import_base_url(), false},
  };
  for (const Field& field : required) {
    if (field.value.empty()) {
      return std::string("Host missing field ") + field.name;
    }
    if (field.must_be_https &&
        !SecureUrl::IsHttps(field.value, development_build)) {
      return std::string("Host field is not an https URL: ") + field.name;
    }
  }
  // An empty list passes, as the loop has nothing to refuse. The index in the reason counts from
  // 0, so a bad third entry is reported as [2].
  for (int i = 0; i < host.all_web_base_urls_size(); ++i) {
    if (!SecureUrl::IsHttps(host.all_web_base_urls(i), development_build)) {
      return "Host field is not an https URL: all_web_base_urls[" +
             std::to_string(i) + "]";
    }
  }
  // The domain tests come after all the https tests, so a plain http URL on a foreign host is
  // reported as not https.
  if (!OnServiceDomain(host.api_base_url(), deployment)) {
    return "Host field outside the service's domains: api_base_url";
  }
  if (!OnServiceDomain(host.web_base_url(), deployment)) {
    return "Host field outside the service's domains: web_base_url";
  }
  for (int i = 0; i < host.all_web_base_urls_size(); ++i) {
    if (!OnServiceDomain(host.all_web_base_urls(i), deployment)) {
      return "Host field outside the service's domains: all_web_base_urls[" +
             std::to_string(i) + "]";
    }
  }
  return std::nullopt;
}

// Splits at each dot and keeps empty labels: a.b gives a and b, a..b gives a, an empty label and
// b, and an empty host gives one empty label. The last round passes a huge count to substr, which
// cuts it to what is left.
std::vector<std::string> Labels(std::string_view host) {
  std::vector<std::string> labels;
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    labels.emplace_back(host.substr(start, dot - start));
    if (dot == std::string_view::npos) return labels;
    start = dot + 1;
  }
}

}  // namespace

Host::Host() : Host(Deployment::Current()) {}

// WithLocal builds through the constructor that takes a message; if it used this one, the two
// would call each other without end.
Host::Host(const Deployment& deployment)
    : Host(WithLocal(IsLocal(deployment), deployment)) {}

Host::Host(std::unique_ptr<syncer::Host> message)
    : message_(std::move(message)) {}

Host::Host(const Host& other)
    : message_(std::make_unique<syncer::Host>(*other.message_)),
      api_and_web_equal_(other.api_and_web_equal_) {}

// Copies into the message this host already owns, so the two hosts share nothing afterwards.
Host& Host::operator=(const Host& other) {
  if (this != &other) {
    *message_ = *other.message_;
    api_and_web_equal_ = other.api_and_web_equal_;
  }
  return *this;
}

// A moved-from host keeps a message of its own, so it stays usable.
Host::Host(Host&& other) noexcept
    : message_(std::exchange(other.message_, std::make_unique<syncer::Host>())),
      api_and_web_equal_(other.api_and_web_equal_) {}

// Swapping leaves the source with this host's former message, so neither side ends up with a null
// pointer.
Host& Host::operator=(Host&& other) noexcept {
  message_.swap(other.message_);
  api_and_web_equal_ = other.api_and_web_equal_;
  return *this;
}

Host::~Host() = default;

bool Host::IsLocal(const Deployment& deployment) {
  return deployment.development_build && deployment.local_default_host;
}

Host Host::WithLocal(bool local, const Deployment& deployment) {
  auto message = std::make_unique<syncer::Host>();
  if (local && !deployment.development_build) {
    LOG(ERROR) << "Local development host refused: not a development build";
    // Falls through to the production builder. The localhost defaults are read only in BuildLocal,
    // so a release build does not look at them here.
    local = false;
  }
  if (local) {
    BuildLocal(deployment, message.get());
  } else {
    BuildProduction(deployment, message.get());
  }
  return Host(std::move(message));
}

Host Host::WithHost(const syncer::Host& message, const Deployment& deployment) {
  std::optional<Host> host = Checked(message, deployment);
  return host ? std::move(*host) : Host(deployment);
}

// Runs on a copy, so the caller's message stays as it was. Fields that Refusal does not look at
// are taken over unchanged, except for the live-app host filled in below.
std::optional<Host> Host::Checked(const syncer::Host& message,
                                  const Deployment& deployment) {
  if (const auto refusal = Refusal(message, deployment)) {
    LOG(ERROR) << *refusal;
    return std::nullopt;
  }
  Host host(std::make_unique<syncer::Host>(message));
  // Compares text, not origins: the same address with and without a final slash counts as
  // different.
  host.api_and_web_equal_ = message.api_base_url() == message.web_base_url();
  // An unset and an empty field are treated alike. The default host is built without a check of
  // its own, so this cannot recurse.
  if (message.elements_base_host().empty()) {
    host.message_->set_elements_base_host(
        Host(deployment).message_->elements_base_host());
  }
  return host;
}

// Judges the host name alone; scheme and port play no part, and for received hosts Refusal tests
// https separately.
bool Host::IsOnServiceDomain(std::string_view url,
                             const Deployment& deployment) {
  return OnServiceDomain(url, deployment);
}

// The derived message passes the same check as a received one, so a base URL outside the service's
// domains, or one that does not parse, yields the default host. The client id is the main
// edition's whatever the bundle, and the tools site stays unset.
Host Host::WithBaseUrl(std::string_view base_url,
                       const Deployment& deployment) {
  const std::optional<platform::Url> base = platform::Url::Parse(base_url);
  syncer::Host message;
  message.set_api_base_url(WithSubdomain(base, "api"));
  message.set_web_base_url(std::string(base_url));
  message.add_all_web_base_urls(std::string(base_url));
  message.add_all_web_base_urls(WithSubdomain(base, "staging"));
  message.set_cdn_base_url(deployment.cdn_url);
  message.set_mobile_document_import_base_url(std::string(base_url));
  message.set_integrations_url(deployment.integrations_url);
  message.set_google_redirect_url(WithPath(base, kGoogleLoginPath));
  message.set_google_client_id(deployment.main_edition.oauth_client_id);
  message.set_admin_home(WithSubdomain(base, "admin"));
  message.set_elements_base_host(deployment.elements_host);
  message.set_prod(true);
  return WithHost(message, deployment);
}

// A stored host is checked again on each load, against the current deployment, so one saved under
// other rules cannot slip in. A value of another type or an empty one gives the default host
// silently; bytes that do not parse are logged by size only.
Host Host::LoadFromDisk(SettingsStore* store) {
  const nlohmann::json stored = store->Read(kStoreName);
  const auto it = stored.find(kHostKey);
  if (it != stored.end() && it->is_binary() &&
      !it->get_binary().empty()) {
    const auto& bytes = it->get_binary();
    syncer::Host message;
    if (message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      return WithHost(message);
    }
    LOG(ERROR) << "Stored host does not parse (" << bytes.size() << " bytes)";
  }
  return Host();
}

bool Host::ClearDiskCache(SettingsStore* store) {
  return store->Clear(kStoreName);
}

// Stored as a binary value because the serialized message need not be valid UTF-8, which a JSON
// string has to be.
bool Host::SaveToDisk(SettingsStore* store) const {
  const std::string bytes = message_->SerializeAsString();
  return store->Update(
      kStoreName, {{kHostKey, nlohmann::json::binary(std::vector<uint8_t>(
                                  bytes.begin(), bytes.end()))}});
}

// Ports are not compared.
bool Host::IsUrlFromHost(const platform::Url& url, std::string_view base_url) {
  const std::optional<platform::Url> base = platform::Url::Parse(base_url);
  if (!base || url.scheme() != base->scheme()) return false;
  const std::string& host = url.host();
  const std::string& base_host = base->host();
  if (host == base_host) return true;
  // A cheap suffix test that still lets evildrux.example through for drux.example; the comparison
  // of whole labels below settles it.
  if (host.size() < base_host.size() ||
      host.compare(host.size() - base_host.size(), base_host.size(),
                   base_host) != 0) {
    return false;
  }
  std::vector<std::string> labels = Labels(host);
  const std::vector<std::string> base_labels = Labels(base_host);
  // Exactly one extra label is dropped: app.drux.example becomes drux.example and matches, while
  // a.b.drux.example keeps its four labels and does not.
  if (labels.size() == base_labels.size() + 1) labels.erase(labels.begin());
  return labels == base_labels;
}

bool Host::local() const { return message_->local(); }
bool Host::prod() const { return message_->prod(); }
bool Host::any_private_cluster() const {
  return message_->any_private_cluster();
}
bool Host::enable_mac_spotlight() const {
  return message_->enable_mac_spotlight();
}

std::string Host::api_base_url() const {
  return TextOf(message_->api_base_url());
}
std::string Host::web_base_url() const {
  return TextOf(message_->web_base_url());
}
std::string Host::cdn_base_url() const {
  return TextOf(message_->cdn_base_url());
}
std::string Host::documents_base_url() const {
  return TextOf(message_->mobile_document_import_base_url());
}
std::string Host::integrations_url() const {
  return TextOf(message_->integrations_url());
}
std::string Host::google_redirect_url() const {
  return TextOf(message_->google_redirect_url());
}
std::string Host::google_client_id() const {
  return TextOf(message_->google_client_id());
}
std::string Host::elements_base_host() const {
  return TextOf(message_->elements_base_host());
}

// A bad entry stays in the list as empty text, so positions match those in the message.
std::vector<std::string> Host::all_web_base_urls() const {
  std::vector<std::string> urls;
  for (const std::string& url : message_->all_web_base_urls()) {
    urls.push_back(TextOf(url));
  }
  return urls;
}

// Entries that do not parse are left out, so positions here can differ from all_web_base_urls().
std::vector<platform::Url> Host::all_web_base_url_objects() const {
  std::vector<platform::Url> urls;
  for (const std::string& text : all_web_base_urls()) {
    if (auto url = platform::Url::Parse(text)) urls.push_back(std::move(*url));
  }
  return urls;
}

// Both sides go through PlainWebLocation, so an entry it rejects matches nothing, not even itself.
bool Host::HasValidWebBaseUrl(std::string_view url) const {
  const std::optional<WebLocation> target = PlainWebLocation(url);
  if (!target) return false;
  for (const std::string& base_text : all_web_base_urls()) {
    const std::optional<WebLocation> base = PlainWebLocation(base_text);
    if (!base || base->scheme != target->scheme || base->host != target->host ||
        base->port != target->port) {
      continue;
    }
    // A base with a path holds that path and what lies under it.
    std::string_view base_path = base->path;
    // Removing the final slash lets /app/ cover /app itself as well. A bare slash becomes empty
    // and covers every path of the origin.
    if (!base_path.empty() && base_path.back() == '/') base_path.remove_suffix(1);
    const std::string_view path = target->path;
    // The character after the prefix has to be a slash: for /app, the path /app/page has one at
    // index 4 and passes, while /appendix has an e there and fails.
    if (base_path.empty() || path == base_path ||
        (path.substr(0, base_path.size()) == base_path &&
         path.size() > base_path.size() && path[base_path.size()] == '/')) {
      return true;
    }
  }
  return false;
}

bool Host::HasWebOrigin(std::string_view url) const {
  for (const std::string& base_text : all_web_base_urls()) {
    if (SameOrigin(base_text, url)) return true;
  }
  return false;
}

// A URL that PlainWebLocation rejects has no origin, so two identical rejected texts still give
// false.
bool Host::SameOrigin(std::string_view a, std::string_view b) {
  const std::optional<WebLocation> first = PlainWebLocation(a);
  const std::optional<WebLocation> second = PlainWebLocation(b);
  return first && second && first->scheme == second->scheme &&
         first->host == second->host && first->port == second->port;
}

// Text comes out raw here, including bytes the accessors would turn into an empty string.
syncer::Host Host::host() const { return *message_; }

// Changes the message after its check; the client id is not a field Refusal looks at.
void Host::set_google_client_id(std::string client_id) {
  message_->set_google_client_id(std::move(client_id));
}
