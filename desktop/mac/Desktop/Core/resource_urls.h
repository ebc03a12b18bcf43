// Where the web application's pages and the shell's copies of the live-app
// framework files are loaded from, in the current resources mode:
//
//   0  the install's "Web" folder (the bundle), pages localised by the
//      user's preferred locales: "desktop.fr.html" before "desktop.html";
//   1  a local development server ("localhost-*" user defaults), its HTML
//      pages through the "httpsq" scheme unless "localhost-skip-proxy";
//   2  the maker's corporate resource server.
//
// The mode is the user default "resources-mode". It and the "localhost-*"
// defaults are read only by development builds: a release build always
// loads the install's pages, so no setting can put another host's page in
// the app's place, with the bridge's full power. A mode other than 0, 1 and
// 2 is logged at ERROR and read as 0.
//
// In mode 0 a resource is looked up in the "Web" folder under the folder of
// its server path when that path names the file itself ("tools/desktop.html"
// is "Web/tools/desktop.html"), else in "Web" by name and type; a file that
// resolves outside the bundle's resources is not served.
//
// Thread contract: stateless; every answer is computed anew from the
// installed platform's defaults and bundle. Safe from any thread.

#ifndef DESKTOP_MAC_DESKTOP_CORE_RESOURCE_URLS_H_
#define DESKTOP_MAC_DESKTOP_CORE_RESOURCE_URLS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cocoa/Core/deployment.h"

class ResourceUrls {
 public:
  static constexpr char kResourcesModeKey[] = "resources-mode";
  static constexpr char kLocalhostInsecureKey[] = "localhost-insecure";
  static constexpr char kLocalhostNameKey[] = "localhost-name";
  static constexpr char kLocalhostPortKey[] = "localhost-port";
  static constexpr char kLocalhostSkipProxyKey[] = "localhost-skip-proxy";
  static constexpr char kPerformanceTestingKey[] = "performance-testing";
  static constexpr char kWebFolder[] = "Web";

  static constexpr int kBundleMode = 0;
  static constexpr int kLocalServerMode = 1;
  static constexpr int kCorpServerMode = 2;

  static int ResourcesMode(const Deployment& deployment = Deployment::Current());
  static bool UsingLocalResources(const Deployment& deployment = Deployment::Current());

  // The URL of a resource in `mode` (Algorithm above); none for a bundle
  // resource that is missing or lies outside the bundle.
  static std::optional<std::string> ResourceUrl(
      std::string_view name, std::string_view server_name, bool localized,
      std::string_view type, int mode,
      const Deployment& deployment = Deployment::Current());

  // "tools/desktop.html", with "?performance_testing=true" when the user
  // default "performance-testing" is set.
  static std::string MainUrlServerName();

  static std::optional<std::string> MainUrl(const Deployment& deployment = Deployment::Current());
  static std::optional<std::string> HybridWindowUrl(
      const Deployment& deployment = Deployment::Current());
  static std::optional<std::string> SurveysUrl(const Deployment& deployment = Deployment::Current());
  static std::optional<std::string> ElementsJsUrl(
      const Deployment& deployment = Deployment::Current());
  static std::optional<std::string> ElementsAncillaryJsUrl(
      const Deployment& deployment = Deployment::Current());
  static std::optional<std::string> ElementsCssUrl(
      const Deployment& deployment = Deployment::Current());
  static std::optional<std::string> ElementsCssRetinaUrl(
      const Deployment& deployment = Deployment::Current());
  // A font file by its name with extension ("Lato.woff").
  static std::optional<std::string> ElementsFontUrl(
      std::string_view file_name, const Deployment& deployment = Deployment::Current());

  // "http" with "localhost-insecure", else "https"; the host of
  // "localhost-name" or the edition's development host; the port of
  // "localhost-port" unless it is the scheme's default (http without one:
  // 10000). Release builds read none of the defaults.
  static std::string LocalResourceOrigin(const Deployment& deployment = Deployment::Current());
  static std::string CorpResourceOrigin(const Deployment& deployment = Deployment::Current());

  // The app's own pages that exist: the main page, the hybrid-window page
  // and the surveys page.
  static std::vector<std::string> AppPageUrls(const Deployment& deployment = Deployment::Current());
  // Whether `url`, without its fragment, is one of them (file URLs by path).
  static bool IsResourceUrl(std::string_view url,
                            const Deployment& deployment = Deployment::Current());

  // What a window shows when its page cannot load.
  static std::string LoadErrorMessage(const Deployment& deployment = Deployment::Current());

 private:
  static std::optional<std::string> BundleResourceUrl(std::string_view name,
                                                      std::string_view server_name,
                                                      bool localized, std::string_view type);
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_RESOURCE_URLS_H_
