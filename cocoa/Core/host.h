// One server environment: the base URLs of the HTTP API, the web site, the
// content-delivery network, document import and integrations, the sign-in
// with Google settings, the admin and tools sites, the host of live-app
// resources and a few flags. It wraps a syncer.Host message, the one the
// servers send at sign-in, so the shell, the engine and the web application
// agree on one environment.
//
// Three builders make a host without a server: production (the default),
// the local development server (development builds only) and a private
// cluster derived from one base URL. A host received from a server is
// checked before it is used: the API, web and content-delivery base URLs
// and every web origin must be https (http only to loopback hosts in
// development builds), and the API and web hosts must lie within the
// service's domains, or the default host stands in for it, so a session
// token is never sent in the clear nor to another party's server.
//
// The current host is kept in the settings store "Host" under the key
// "host", as the message's binary form.
//
// Thread contract: a value; copies are independent. The builders read the
// installed platform's bundle and defaults; LoadFromDisk, SaveToDisk and
// ClearDiskCache block on the secret store.

#ifndef COCOA_CORE_HOST_H_
#define COCOA_CORE_HOST_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cocoa/Core/deployment.h"

namespace platform {
class Url;
}  // namespace platform

class SettingsStore;

namespace syncer {
class Host;
}  // namespace syncer

class Host {
 public:
  // The default host: production, or the local one when IsLocal().
  Host();
  explicit Host(const Deployment& deployment);
  Host(const Host& other);
  Host& operator=(const Host& other);
  Host(Host&& other) noexcept;
  Host& operator=(Host&& other) noexcept;
  ~Host();

  // Whether the default host is the local development host: only in a
  // development build that asks for it.
  static bool IsLocal(const Deployment& deployment = Deployment::Current());

  // The local development host when `local` is true, else the production
  // host. A release build logs ERROR and builds the production host for
  // `local`, so a user default cannot send its tokens elsewhere.
  static Host WithLocal(bool local,
                        const Deployment& deployment = Deployment::Current());
  // A copy of `message` after checking it; the default host, with an ERROR
  // line naming the field, when a required base URL is missing or not
  // secure, or when the API or a web base URL lies outside the production
  // domains of both editions (development builds: also the development
  // domains and loopback hosts). A missing live-app host is filled from
  // the default host.
  static Host WithHost(const syncer::Host& message,
                       const Deployment& deployment = Deployment::Current());
  // The same check, but none (after the ERROR line) in place of the
  // default host, for callers that must not mistake a refusal for a host.
  static std::optional<Host> Checked(
      const syncer::Host& message,
      const Deployment& deployment = Deployment::Current());
  // Whether `url` names a host within the service's domains, by the rule
  // received hosts are checked by (production domains of both editions;
  // development builds also their development domains and loopback hosts).
  static bool IsOnServiceDomain(std::string_view url,
                                const Deployment& deployment = Deployment::Current());
  // A private cluster served from `base_url` and its "api.", "staging." and
  // "admin." subdomains.
  static Host WithBaseUrl(std::string_view base_url,
                          const Deployment& deployment = Deployment::Current());

  // The host stored in `store`; the default host when nothing usable is
  // stored.
  static Host LoadFromDisk(SettingsStore* store);
  // Empties the store "Host" (its item stays). False, logged, when the
  // store refused the write.
  static bool ClearDiskCache(SettingsStore* store);
  // Stores this host, keeping other keys of the store. False, logged, when
  // the store refused the write.
  bool SaveToDisk(SettingsStore* store) const;

  // Whether `url` has the scheme of `base_url` and its host, or its host
  // with exactly one more label in front.
  static bool IsUrlFromHost(const platform::Url& url,
                            std::string_view base_url);

  bool local() const;
  bool prod() const;
  bool any_private_cluster() const;
  bool enable_mac_spotlight() const;  // true when unset

  // Empty when unset or not valid UTF-8.
  std::string api_base_url() const;
  std::string web_base_url() const;
  std::string cdn_base_url() const;
  std::string documents_base_url() const;
  std::string integrations_url() const;
  std::string google_redirect_url() const;
  std::string google_client_id() const;
  std::string elements_base_host() const;

  // In order; an entry that is not valid UTF-8 reads as empty.
  std::vector<std::string> all_web_base_urls() const;
  // The entries that parse as URLs.
  std::vector<platform::Url> all_web_base_url_objects() const;
  // Whether `url` lies on one of all_web_base_urls(): the same origin
  // (scheme, host, port) and, when the entry has a path, within that path.
  // Text prefixes do not count ("https://<domain>.evil.net" is not on
  // "https://<domain>"), nor do URLs with a user part, a backslash or
  // escapes before their path, which parsers read differently.
  bool HasValidWebBaseUrl(std::string_view url) const;

  // Whether `url`'s origin (scheme, host, port) is the origin of one of
  // all_web_base_urls(), whatever the paths. The same plain-URL rules as
  // HasValidWebBaseUrl apply.
  bool HasWebOrigin(std::string_view url) const;
  // Whether two URLs have the same origin under those rules.
  static bool SameOrigin(std::string_view a, std::string_view b);

  // Whether the API and the web base URLs are the same text; false for the
  // production and local builders.
  bool api_and_web_equal() const { return api_and_web_equal_; }

  // A copy of the wrapped message.
  syncer::Host host() const;
  void set_google_client_id(std::string client_id);

 private:
  explicit Host(std::unique_ptr<syncer::Host> message);

  std::unique_ptr<syncer::Host> message_;  // never null
  bool api_and_web_equal_ = false;
};

#endif  // COCOA_CORE_HOST_H_
