/*
 * Turns a resource name or server path into a URL. ResourcesMode picks the source, then
 * ResourceUrl either joins the server path to an origin or searches the bundle through
 * BundleResourceUrl. The named getters differ only in the name, path, type and localisation flag
 * they pass on. AppPageUrls collects the page URLs these getters yield, and IsResourceUrl compares
 * against that list, so a page is recognised under the same mode and defaults that would load it.
 */
#include "desktop/mac/Desktop/Core/resource_urls.h"

#include "cocoa/Core/file_url.h"
#include "cocoa/Core/local_file.h"
#include "cocoa/Core/localization.h"
#include "desktop/mac/Desktop/Core/web_request_claims.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/platform.h"
#include "platform/url.h"
#include "syncer/core/base/log.h"

namespace {

constexpr char kMainName[] = "desktop";
constexpr char kMainServerName[] = "tools/desktop.html";
constexpr char kPerformanceTestingQuery[] = "?performance_testing=true";
constexpr char kHtml[] = "html";
constexpr char kEnglish[] = "en";

platform::Defaults* CurrentDefaults() { return platform::Platform::Current()->defaults(); }

std::string Joined(std::string_view origin, std::string_view server_name) {
  std::string url(origin);
  url += '/';
  url += server_name;
  return url;
}

// The bundle folder of a server path that names the file "<name>.<type>"
// itself: "Web" and the path's folder; else "Web".
std::string BundleFolderOf(std::string_view name, std::string_view server_name,
                           std::string_view type) {
  // The query goes first, because it may hold slashes of its own:
  // "-/static/less/stylesheet/-?less=elements/elements.less" must yield the file "-", not
  // "elements.less".
  const std::string_view path = server_name.substr(0, server_name.find('?'));
  const size_t slash = path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string folder = ResourceUrls::kWebFolder;
  // "-/static/Lato.woff" with name "Lato" and type "woff" matches and gives "Web/-/static".
  // "-/surveys/loader" with name "surveys" does not, and stays in "Web".
  if (file == std::string(name) + "." + std::string(type) && slash != std::string_view::npos) {
    folder += '/';
    folder += path.substr(0, slash);
  }
  return folder;
}

// "<name>.<locale>", or the plain name for English.
std::string LocalisedName(std::string_view name, std::string_view locale) {
  // English pages carry no locale suffix, so a preference for "en" finds "desktop.html" and ends
  // the search before later locales are tried.
  if (locale == kEnglish) return std::string(name);
  return std::string(name) + "." + std::string(locale);
}

}  // namespace

int ResourceUrls::ResourcesMode(const Deployment& deployment) {
  if (!deployment.development_build) return kBundleMode;
  const int64_t mode = CurrentDefaults()->GetInteger(kResourcesModeKey);
  // Compared at 64 bits, before the cast to int: 4294967297 would otherwise narrow to 1 and pass
  // for the local server.
  if (mode != kBundleMode && mode != kLocalServerMode && mode != kCorpServerMode) {
    LOG(ERROR) << "Illegal resources-mode value: " << mode << "; loading the install's pages";
    return kBundleMode;
  }
  return static_cast<int>(mode);
}

bool ResourceUrls::UsingLocalResources(const Deployment& deployment) {
  return ResourcesMode(deployment) == kLocalServerMode;
}

std::string ResourceUrls::MainUrlServerName() {
  std::string name = kMainServerName;
  // The query travels with the server path into both server modes. In bundle mode BundleFolderOf
  // cuts it off, so the file URL does not carry it.
  if (CurrentDefaults()->GetBool(kPerformanceTestingKey)) name += kPerformanceTestingQuery;
  return name;
}

// Only the bundle branches can return nothing. The server modes build the URL without asking
// whether the resource exists.
std::optional<std::string> ResourceUrls::ResourceUrl(std::string_view name,
                                                     std::string_view server_name,
                                                     bool localized, std::string_view type,
                                                     int mode, const Deployment& deployment) {
  switch (mode) {
    case kCorpServerMode: {
      std::string url = Joined(CorpResourceOrigin(deployment), server_name);
      if (server_name == MainUrlServerName()) url += "?resources-mode=2";
      return url;
    }
    case kLocalServerMode: {
      std::string origin = LocalResourceOrigin(deployment);
      const std::string https = "https://";
      if (type == kHtml && origin.starts_with(https) &&
          !(deployment.development_build &&
            CurrentDefaults()->GetBool(kLocalhostSkipProxyKey))) {
        origin = "httpsq://" + origin.substr(https.size());
      }
      return Joined(origin, server_name);
    }
    case kBundleMode:
      return BundleResourceUrl(name, server_name, localized, type);
    // The mode is the caller's argument here and need not have come from ResourcesMode, so an
    // unknown value is handled again.
    default:
      LOG(ERROR) << "Illegal resources-mode value: " << mode << "; loading the install's pages";
      return BundleResourceUrl(name, server_name, localized, type);
  }
}

std::optional<std::string> ResourceUrls::BundleResourceUrl(std::string_view name,
                                                           std::string_view server_name,
                                                           bool localized,
                                                           std::string_view type) {
  const platform::Bundle& bundle = platform::Platform::Current()->bundle();
  const std::string folder = BundleFolderOf(name, server_name, type);
  std::optional<std::string> found;
  if (localized) {
    // Each locale is tried in full and then by its first two letters before the next one gets a
    // turn. For "fr-CA" that is "desktop.fr-CA", then "desktop.fr"; for "en-US" the second try is
    // plain "desktop". A two-letter locale has no shorter form.
    for (const std::string& locale : Localization::PreferredLocaleNames()) {
      found = bundle.PathForResource(LocalisedName(name, locale), type, folder);
      if (!found && locale.size() >= 3) {
        found = bundle.PathForResource(LocalisedName(name, locale.substr(0, 2)), type, folder);
      }
      if (found) break;
    }
  }
  // Serves unlocalised resources and is also the last resort for a localised one when no preferred
  // locale has a file.
  if (!found) found = bundle.PathForResource(name, type, folder);
  if (!found) return std::nullopt;
  // Tested on the path actually found, since the name and folder come from the arguments and a
  // link or ".." may lead elsewhere.
  if (!LocalFile::ResolvedInside(*found, bundle.resource_path())) {
    LOG(ERROR) << "Refused a web resource that lies outside the install: " << name << "."
               << type;
    return std::nullopt;
  }
  const std::optional<platform::Url> url = FileUrl::ForPath(*found);
  // A path that has no URL form counts as missing, like a file that was not found.
  if (!url) return std::nullopt;
  return url->spec();
}

std::optional<std::string> ResourceUrls::MainUrl(const Deployment& deployment) {
  // The only getter that asks for localisation; the others pass false and so skip the locale
  // search.
  return ResourceUrl(kMainName, MainUrlServerName(), /*localized=*/true, kHtml,
                     ResourcesMode(deployment), deployment);
}

std::optional<std::string> ResourceUrls::HybridWindowUrl(const Deployment& deployment) {
  return ResourceUrl("hybrid-window", "tools/hybrid-window.html", false, kHtml,
                     ResourcesMode(deployment), deployment);
}

std::optional<std::string> ResourceUrls::SurveysUrl(const Deployment& deployment) {
  // The server path ends in "loader", not "surveys.html", so the bundle copy is looked up directly
  // in "Web".
  return ResourceUrl("surveys", "-/surveys/loader", false, kHtml, ResourcesMode(deployment),
                     deployment);
}

std::optional<std::string> ResourceUrls::ElementsJsUrl(const Deployment& deployment) {
  return ResourceUrl("elements_api", "-/static-script-files?resource_bundle_name=elements_api",
                     false, "js", ResourcesMode(deployment), deployment);
}

std::optional<std::string> ResourceUrls::ElementsAncillaryJsUrl(const Deployment& deployment) {
  return ResourceUrl("elements_api_ancillary",
                     "-/static-script-files?resource_bundle_name=elements_api_ancillary", false,
                     "js", ResourcesMode(deployment), deployment);
}

std::optional<std::string> ResourceUrls::ElementsCssUrl(const Deployment& deployment) {
  // Shares its name with the script and the retina sheet; in the bundle the type alone, "css" or
  // "css-2x", tells the sheets apart.
  return ResourceUrl("elements_api",
                     "-/static/less/stylesheet/-?less=elements/elements.less&retina=False&mode=normal",
                     false, "css", ResourcesMode(deployment), deployment);
}

std::optional<std::string> ResourceUrls::ElementsCssRetinaUrl(const Deployment& deployment) {
  return ResourceUrl("elements_api",
                     "-/static/less/stylesheet/-?less=elements/elements.less&retina=True&mode=normal",
                     false, "css-2x", ResourcesMode(deployment), deployment);
}

std::optional<std::string> ResourceUrls::ElementsFontUrl(std::string_view file_name,
                                                         const Deployment& deployment) {
  // Split at the last dot, so "Lato.bold.woff" gives "Lato.bold" and "woff". A name with no dot
  // becomes the stem with an empty type.
  const size_t dot = file_name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? file_name : file_name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : file_name.substr(dot + 1);
  return ResourceUrl(stem, "-/static/" + std::string(file_name), false, extension,
                     ResourcesMode(deployment), deployment);
}

std::string ResourceUrls::LocalResourceOrigin(const Deployment& deployment) {
  platform::Defaults* defaults = CurrentDefaults();
  // Gates each of the localhost defaults below, so a release build gets https, the edition's host
  // and no port.
  const bool development = deployment.development_build;
  const bool insecure = development && defaults->GetBool(kLocalhostInsecureKey);
  std::optional<std::string> host =
      development ? defaults->GetString(kLocalhostNameKey) : std::nullopt;
  // The edition is looked up by bundle identifier only when no host name was set.
  if (!host) {
    host = deployment.EditionFor(platform::Platform::Current()->bundle().identifier())
               .development_domain;
  }
  const std::optional<std::string> port =
      development ? defaults->GetString(kLocalhostPortKey) : std::nullopt;
  // Left empty when the port is the scheme's own. Over https "443" adds nothing and "8443" adds
  // ":8443"; over http "80" adds nothing and "443" adds ":443".
  std::string port_part;
  if (insecure) {
    if (!port) {
      port_part = ":10000";
    } else if (*port != "80") {
      port_part = ":" + *port;
    }
  } else if (port && *port != "443") {
    port_part = ":" + *port;
  }
  return std::string(insecure ? "http" : "https") + "://" + *host + port_part;
}

std::string ResourceUrls::CorpResourceOrigin(const Deployment& deployment) {
  return deployment.corp_resource_origin;
}

std::vector<std::string> ResourceUrls::AppPageUrls(const Deployment& deployment) {
  std::vector<std::string> pages;
  for (const std::optional<std::string>& page :
       {MainUrl(deployment), HybridWindowUrl(deployment), SurveysUrl(deployment)}) {
    // A page absent from the bundle is left out, so the result may be shorter than three or empty.
    if (page) pages.push_back(*page);
  }
  return pages;
}

bool ResourceUrls::IsResourceUrl(std::string_view url, const Deployment& deployment) {
  // The list is rebuilt for each call, which in bundle mode repeats the file lookups.
  return WebRequestClaims::IsAppPage(url, AppPageUrls(deployment));
}

std::string ResourceUrls::LoadErrorMessage(const Deployment& deployment) {
  // The two server messages stay untranslated: ResourcesMode returns those modes only in
  // development builds.
  switch (ResourcesMode(deployment)) {
    case kCorpServerMode:
      return "The corp server does not appear to be accessible.";
    case kLocalServerMode:
      return "The local server does not appear to be running.";
    default:
      // The address is appended after translation, so the text used as the lookup key stays the
      // same for every deployment.
      return Localization::instance()->Translate(
                 "Resource files necessary for Drux could not be loaded. Please reinstall "
                 "the application or contact ") +
             deployment.support_email + ".";
  }
}
