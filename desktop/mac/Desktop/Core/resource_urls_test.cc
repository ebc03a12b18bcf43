/*
 * Checks which address each web resource gets from ResourceUrls, for a development and a release
 * build, as the user defaults change. Mode 0 gives file URLs in the install, mode 1 the local
 * server and mode 2 the corp server. The fixture fills a fake bundle, fixes the preferred
 * languages and builds both deployments; a test then writes defaults to the fake platform and asks
 * again. Defaults written in one step stay for the next, so the table loops set what their cases
 * vary before they compare.
 */
#include "desktop/mac/Desktop/Core/resource_urls.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "cocoa/Core/deployment.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/base/testing/scoped_temp_dir.h"

namespace {
namespace DRUX_UNITY_ID {

using syncer::LogLevel;
using syncer::testing::ScopedLogCapture;

constexpr char kElementsJsServer[] = "-/static-script-files?resource_bundle_name=elements_api";

// Sets LANGUAGE for the scope, so the preferred locales are known.
class ScopedLanguages {
 public:
  explicit ScopedLanguages(const char* languages) {
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = getenv("LANGUAGE")) old_ = old;
    setenv("LANGUAGE", languages, 1);
  }
  // Scopes nest: an inner one puts back the value of the outer one, so they must end in reverse
  // order, as locals and members do.
  ~ScopedLanguages() {
    if (old_) {
      setenv("LANGUAGE", old_->c_str(), 1);
    } else {
      unsetenv("LANGUAGE");
    }
  }

 private:
  // Empty when the variable was not set, which differs from set to an empty string: only the first
  // is undone with unsetenv.
  std::optional<std::string> old_;
};

// Starts from the current deployment and fixes the fields that the expected strings below contain.
Deployment Build(bool development) {
  Deployment deployment = Deployment::Current();
  deployment.development_build = development;
  deployment.corp_resource_origin = "https://corp.test";
  deployment.support_email = "help@drux.test";
  return deployment;
}

class ResourceUrlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // There is no surveys page among them, which is why the surveys case in mode 0 expects
    // nullopt.
    for (const char* file :
         {"Web/tools/desktop.html", "Web/tools/hybrid-window.html", "Web/elements_api.js",
          "Web/elements_api_ancillary.js", "Web/elements_api.css", "Web/elements_api.css-2x",
          "Web/-/static/Lato.woff"}) {
      platform_.AddResource(file, "x");
    }
  }

  // Joins without escaping, so a caller can pass an already encoded name such as desktop%2Ehtml
  // and get it back unchanged.
  std::string File(const std::string& relative) {
    return "file://" + platform_.bundle().resource_path() + "/" + relative;
  }

  void SetMode(int64_t mode) {
    platform_.defaults()->SetInteger(ResourceUrls::kResourcesModeKey, mode);
  }

  platform::FakePlatform platform_;
  ScopedLanguages languages_{"en_US"};
  const Deployment development_ = Build(true);
  const Deployment release_ = Build(false);
};

TEST_F(ResourceUrlsTest, NamedResourcesInEachMode) {
  using Named = std::function<std::optional<std::string>(const Deployment&)>;
  const Named main = [](const Deployment& d) { return ResourceUrls::MainUrl(d); };
  const Named hybrid = [](const Deployment& d) { return ResourceUrls::HybridWindowUrl(d); };
  const Named surveys = [](const Deployment& d) { return ResourceUrls::SurveysUrl(d); };
  const Named js = [](const Deployment& d) { return ResourceUrls::ElementsJsUrl(d); };
  const Named ancillary = [](const Deployment& d) {
    return ResourceUrls::ElementsAncillaryJsUrl(d);
  };
  const Named css = [](const Deployment& d) { return ResourceUrls::ElementsCssUrl(d); };
  const Named retina = [](const Deployment& d) { return ResourceUrls::ElementsCssRetinaUrl(d); };
  const Named font = [](const Deployment& d) { return ResourceUrls::ElementsFontUrl("Lato.woff", d); };
  const std::string local = "https://drux.localhost";
  const std::string corp = "https://corp.test";
  const struct {
    const char* name;
    int mode;
    Named resource;
    std::optional<std::string> expected;
  } kCases[] = {
      {"main, bundle", 0, main, File("Web/tools/desktop.html")},
      {"hybrid, bundle", 0, hybrid, File("Web/tools/hybrid-window.html")},
      {"surveys, bundle: not installed", 0, surveys, std::nullopt},
      {"js, bundle", 0, js, File("Web/elements_api.js")},
      {"ancillary, bundle", 0, ancillary, File("Web/elements_api_ancillary.js")},
      {"css, bundle", 0, css, File("Web/elements_api.css")},
      {"retina css, bundle", 0, retina, File("Web/elements_api.css-2x")},
      {"font, bundle", 0, font, File("Web/-/static/Lato.woff")},
      {"main, local: html through httpsq", 1, main, "httpsq://drux.localhost/tools/desktop.html"},
      {"surveys, local", 1, surveys, "httpsq://drux.localhost/-/surveys/loader"},
      {"js, local: stays https", 1, js, local + "/" + kElementsJsServer},
      {"font, local", 1, font, local + "/-/static/Lato.woff"},
      {"main, corp: with the mode", 2, main, corp + "/tools/desktop.html?resources-mode=2"},
      {"hybrid, corp: no query", 2, hybrid, corp + "/tools/hybrid-window.html"},
      {"css, corp", 2, css,
       corp + "/-/static/less/stylesheet/-?less=elements/elements.less&retina=False&mode=normal"},
      {"retina, corp", 2, retina,
       corp + "/-/static/less/stylesheet/-?less=elements/elements.less&retina=True&mode=normal"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases share one set of defaults, so the mode is written anew each time; the release
    // check then shows that a stored 1 or 2 reads as 0 there.
    SetMode(c.mode);
    EXPECT_EQ(c.resource(development_), c.expected);
    // A release build loads the install's pages whatever the mode says.
    EXPECT_EQ(ResourceUrls::ResourcesMode(release_), 0);
  }
}

// Each preferred locale is tried with its region and then by language alone before the next one is
// looked at. English is the page without a suffix, so en_GB:fr stops at desktop.html though a
// French page exists, and ja, which has no page, ends at the same file.
TEST_F(ResourceUrlsTest, MainPageFollowsThePreferredLocales) {
  platform_.AddResource("Web/tools/desktop.fr.html", "fr");
  platform_.AddResource("Web/tools/hybrid-window.fr.html", "fr");
  const struct {
    const char* languages;
    const char* file;
  } kCases[] = {
      {"fr_CA:en", "Web/tools/desktop.fr.html"},  // fr_CA missing, then fr
      {"en_GB:fr", "Web/tools/desktop.html"},     // en at the second try, before fr
      {"de:fr", "Web/tools/desktop.fr.html"},
      {"ja", "Web/tools/desktop.html"},
      {"en", "Web/tools/desktop.html"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.languages);
    ScopedLanguages languages(c.languages);
    EXPECT_EQ(ResourceUrls::MainUrl(development_), File(c.file));
    // Only the main page is localised.
    EXPECT_EQ(ResourceUrls::HybridWindowUrl(development_), File("Web/tools/hybrid-window.html"));
  }
  // With the regional page added, the list that gave desktop.fr.html in the loop now gives
  // desktop.fr_CA.html: the exact locale is tried first, and the lookup sees files added since the
  // last call.
  platform_.AddResource("Web/tools/desktop.fr_CA.html", "fr-CA");
  ScopedLanguages canadian("fr_CA:en");
  EXPECT_EQ(ResourceUrls::MainUrl(development_), File("Web/tools/desktop.fr_CA.html"));
}

// Swaps the installed page for a symbolic link to a file elsewhere. The name still lies in the
// bundle, so nullopt shows that the place the link leads to is what counts.
TEST_F(ResourceUrlsTest, BundleFileOutsideTheInstallIsNotServed) {
  syncer::testing::ScopedTempDir outside;
  const std::string target = outside.path() + "/desktop.html";
  // The target must exist, so that the refusal comes from where it lies and not from a dangling
  // link.
  std::FILE* file = std::fopen(target.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  const std::string page = platform_.bundle().resource_path() + "/Web/tools/desktop.html";
  ASSERT_EQ(unlink(page.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), page.c_str()), 0);
  ScopedLogCapture log;
  EXPECT_EQ(ResourceUrls::MainUrl(development_), std::nullopt);
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "outside the install"));
}

// A port is written only when it is not the scheme's own: 80 vanishes from http and 443 from
// https. With no port set, http gets 10000 while https gets none.
TEST_F(ResourceUrlsTest, LocalOriginFromTheDevelopmentDefaults) {
  const struct {
    bool insecure;
    const char* name;
    const char* port;
    const char* expected;
  } kCases[] = {
      {true, nullptr, nullptr, "http://drux.localhost:10000"},
      {true, nullptr, "80", "http://drux.localhost"},
      {true, "dev.test", "8080", "http://dev.test:8080"},
      {false, nullptr, nullptr, "https://drux.localhost"},
      {false, nullptr, "443", "https://drux.localhost"},
      {false, "dev.test", "8443", "https://dev.test:8443"},
  };
  platform::Defaults* defaults = platform_.defaults();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    defaults->SetBool(ResourceUrls::kLocalhostInsecureKey, c.insecure);
    // A null in the table means the key is absent, so it must be removed: the value of the case
    // before would otherwise stay.
    if (c.name) {
      defaults->SetString(ResourceUrls::kLocalhostNameKey, c.name);
    } else {
      defaults->Remove(ResourceUrls::kLocalhostNameKey);
    }
    if (c.port) {
      defaults->SetString(ResourceUrls::kLocalhostPortKey, c.port);
    } else {
      defaults->Remove(ResourceUrls::kLocalhostPortKey);
    }
    EXPECT_EQ(ResourceUrls::LocalResourceOrigin(development_), c.expected);
    // A release build reads none of them.
    EXPECT_EQ(ResourceUrls::LocalResourceOrigin(release_), "https://drux.localhost");
  }

  // Plain http pages load directly; an https page skips httpsq when asked.
  SetMode(1);
  // The last case left dev.test and 8443 in the defaults, which is where the host and port of the
  // next addresses come from.
  defaults->SetBool(ResourceUrls::kLocalhostInsecureKey, true);
  EXPECT_EQ(ResourceUrls::MainUrl(development_), "http://dev.test:8443/tools/desktop.html");
  defaults->SetBool(ResourceUrls::kLocalhostInsecureKey, false);
  defaults->SetBool(ResourceUrls::kLocalhostSkipProxyKey, true);
  EXPECT_EQ(ResourceUrls::MainUrl(development_), "https://dev.test:8443/tools/desktop.html");
  EXPECT_TRUE(ResourceUrls::UsingLocalResources(development_));
  EXPECT_FALSE(ResourceUrls::UsingLocalResources(release_));
  EXPECT_EQ(ResourceUrls::MainUrl(release_), File("Web/tools/desktop.html"));
}

TEST_F(ResourceUrlsTest, UnknownModeLoadsTheInstallsPages) {
  // One past the modes 0 to 2 used above. It is reported and then treated like mode 0, which is
  // why the error text speaks of reinstalling and not of a server.
  SetMode(3);
  ScopedLogCapture log;
  EXPECT_EQ(ResourceUrls::MainUrl(development_), File("Web/tools/desktop.html"));
  EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Illegal resources-mode value: 3"));
  EXPECT_FALSE(ResourceUrls::UsingLocalResources(development_));
  EXPECT_EQ(ResourceUrls::LoadErrorMessage(development_),
            "Resource files necessary for Drux could not be loaded. Please reinstall the "
            "application or contact help@drux.test.");
}

TEST_F(ResourceUrlsTest, LoadErrorMessageNamesWhatDidNotAnswer) {
  SetMode(1);
  EXPECT_EQ(ResourceUrls::LoadErrorMessage(development_),
            "The local server does not appear to be running.");
  SetMode(2);
  EXPECT_EQ(ResourceUrls::LoadErrorMessage(development_),
            "The corp server does not appear to be accessible.");
  EXPECT_EQ(ResourceUrls::LoadErrorMessage(release_),
            "Resource files necessary for Drux could not be loaded. Please reinstall the "
            "application or contact help@drux.test.");
}

TEST_F(ResourceUrlsTest, IsResourceUrlComparesWithoutTheFragment) {
  const std::string main = File("Web/tools/desktop.html");
  // A URL matches when it names a page of the current mode, not just some resource:
  // elements_api.js is refused though it is installed. For server addresses the origin, path and
  // query must agree, so in mode 2 the main page needs resources-mode=2, while the hybrid page,
  // whose address has no query, matches without one.
  const struct {
    int mode;
    std::string url;
    bool expected;
  } kCases[] = {
      {0, main, true},
      {0, main + "#/thread/abc", true},
      // File URLs compare by their paths alone.
      {0, main + "?x=1", true},
      {0, File("Web/tools/desktop%2Ehtml"), true},
      {0, File("Web/tools/hybrid-window.html"), true},
      {0, File("Web/elements_api.js"), false},
      {0, "https://drux.example/tools/desktop.html", false},
      {0, "", false},
      {2, "https://corp.test/tools/desktop.html?resources-mode=2", true},
      {2, "https://corp.test/tools/desktop.html?resources-mode=2#x", true},
      {2, "https://corp.test/tools/desktop.html", false},
      {2, "https://corp.test/tools/desktop.html?resources-mode=3", false},
      {2, "https://corp.test:444/tools/desktop.html?resources-mode=2", false},
      {2, "https://corp.test/tools/hybrid-window.html", true},
      {2, "https://corp.test/-/surveys/loader", true},
      {2, main, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    SetMode(c.mode);
    EXPECT_EQ(ResourceUrls::IsResourceUrl(c.url, development_), c.expected);
  }
}

TEST_F(ResourceUrlsTest, PerformanceTestingMarksTheMainPage) {
  // The mark is a query on the page's server name, and the same query then ends the mode 1
  // address.
  platform_.defaults()->SetBool(ResourceUrls::kPerformanceTestingKey, true);
  EXPECT_EQ(ResourceUrls::MainUrlServerName(), "tools/desktop.html?performance_testing=true");
  SetMode(1);
  EXPECT_EQ(ResourceUrls::MainUrl(development_),
            "httpsq://drux.localhost/tools/desktop.html?performance_testing=true");
  // The install's page is found by name all the same.
  EXPECT_EQ(ResourceUrls::MainUrl(release_), File("Web/tools/desktop.html"));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
