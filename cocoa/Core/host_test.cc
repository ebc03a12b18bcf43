/*
 * Exercises Host on a fake platform: its builders, the check of received messages, the URL
 * comparisons and the stored form. Expected values come mostly from the same Deployment that is
 * handed to the builder, so few deployment constants are repeated. Received() gives a message the
 * check accepts, and the cases change one thing in it. Hosts are compared field by field through
 * Fields or as serialized messages through Bytes, and captured log lines show why a message was
 * refused.
 */
#include "cocoa/Core/host.h"

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/mac/Desktop/Core/persistent_settings.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"
#include "platform/url.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using syncer::LogLevel;

// The received hosts below are served under "corp.example", here the
// alternate edition's production domain.
Deployment WithDevelopment(bool development_build) {
  // Starts from the current deployment, so the fields not set here keep their real values and
  // tests have to read them from the result.
  Deployment deployment = Deployment::Current();
  deployment.development_build = development_build;
  deployment.alternate_edition.domain = "corp.example";
  return deployment;
}

// The fields the builders set, as one comparable list.
std::vector<std::string> Fields(const Host& host) {
  // Takes the raw message, because the accessors would turn text that is not UTF-8 into an empty
  // string and hide it.
  const syncer::Host m = host.host();
  std::string all;
  // Each URL is followed by a space, so the joined text ends in one, and so do the expected
  // strings.
  for (const std::string& url : m.all_web_base_urls()) all += url + " ";
  // The word (unset) keeps a field that was never set apart from one set to false or to empty
  // text; the builders differ in exactly that for local, prod and the tools site.
  return {m.api_base_url(),
          m.web_base_url(),
          all,
          m.cdn_base_url(),
          m.mobile_document_import_base_url(),
          m.integrations_url(),
          m.google_redirect_url(),
          m.google_client_id(),
          m.has_intranet_home() ? m.intranet_home() : "(unset)",
          m.has_admin_home() ? m.admin_home() : "(unset)",
          m.elements_base_host(),
          m.has_local() ? (m.local() ? "local" : "not local") : "(unset)",
          m.has_prod() ? (m.prod() ? "prod" : "not prod") : "(unset)"};
}

// Covers the whole message, including fields that Fields leaves out, such as the support address.
std::string Bytes(const Host& host) { return host.host().SerializeAsString(); }

class HostTest : public ::testing::Test {
 protected:
  // Asks the same source the builders use to choose the edition, so a test can predict their
  // choice.
  const std::string& BundleId() {
    return platform::Platform::Current()->bundle().identifier();
  }
  platform::Defaults* defaults() { return platform_.defaults(); }

  // Declared before the log capture, so it is built first and destroyed last.
  platform::FakePlatform platform_;
  syncer::testing::ScopedLogCapture log_;
};

// Runs the same expectations for both editions; between the two rounds only the edition chosen for
// this bundle differs.
TEST_F(HostTest, ProductionBuilderForEachEdition) {
  Deployment main = WithDevelopment(false);
  Deployment alternate = main;
  // Marks the bundle in the copy alone, so `main` still resolves to its main edition.
  alternate.edition_markers[1] = BundleId();  // this bundle is alternate
  // Without this, a bundle that already counted as alternate would make both rounds test the same
  // edition.
  ASSERT_EQ(&main.EditionFor(BundleId()), &main.main_edition);

  for (const Deployment* d : {&main, &alternate}) {
    // Taken from the deployment under test, so the expected domain and client id follow the
    // edition the builder should pick.
    const Deployment::Edition& e = d->EditionFor(BundleId());
    const std::string web = "https://" + e.domain;
    const Host host = Host::WithLocal(false, *d);
    EXPECT_EQ(
        Fields(host),
        (std::vector<std::string>{
            "https://api." + e.domain, web,
            web + " https://staging." + e.domain + " ", d->cdn_url, web,
            d->integrations_url, web + "/-/login/google", e.oauth_client_id,
            d->tools_url, d->admin_url, d->elements_host, "(unset)", "prod"}));
    EXPECT_FALSE(host.api_and_web_equal());
    // Neither builder sets this field, so true is the message's own default.
    EXPECT_TRUE(host.enable_mac_spotlight());
  }
  // With equal domains the two rounds could not tell the editions apart.
  EXPECT_NE(main.main_edition.domain, alternate.alternate_edition.domain);
}

TEST_F(HostTest, LocalBuilderReadsItsOriginFromTheDefaults) {
  const Deployment d = WithDevelopment(true);
  const std::string& dev = d.main_edition.development_domain;
  const std::string& elements = d.development_elements_domain;
  // Each case gives the defaults to set and the origin and live-app host they must lead to.
  // Together they cover no defaults, the implied port 10000, a port on a secure origin, and all
  // three set at once.
  struct Case {
    std::function<void(platform::Defaults*)> set;
    std::string origin;
    std::string elements_host;
  } cases[] = {
      {[](platform::Defaults*) {}, "https://" + dev, elements},
      {[](platform::Defaults* s) { s->SetBool("localhost-insecure", true); },
       "http://" + dev + ":10000", elements + ":10000"},
      {[](platform::Defaults* s) { s->SetString("localhost-port", "8443"); },
       "https://" + dev + ":8443", elements + ":8443"},
      {[](platform::Defaults* s) {
         // All three defaults together: the given port 9000 replaces the implied 10000, and the
         // name replaces the development domain in the origin but not in the live-app host.
         s->SetBool("localhost-insecure", true);
         s->SetString("localhost-name", "localhost");
         s->SetString("localhost-port", "9000");
       },
       "http://localhost:9000", elements + ":9000"},
  };
  for (const Case& c : cases) {
    // Clears what the case before stored; otherwise localhost-insecure from the second case would
    // turn the third one's https origin into http.
    defaults()->RemovePersistentDomain();
    c.set(defaults());
    const std::string& o = c.origin;
    const Host host = Host::WithLocal(true, d);
    // The origin appears in every role it serves, and prod must be unset, not false.
    EXPECT_EQ(Fields(host),
              (std::vector<std::string>{
                  o, o, o + " ", o, o, d.development_integrations_url,
                  o + "/-/login/google", d.development_oauth_client_id, o, o,
                  c.elements_host, "local", "(unset)"}))
        << o;
    // False although both URLs are the same text, because the builder does not compute the flag.
    EXPECT_FALSE(host.api_and_web_equal());
  }
}

TEST_F(HostTest, LocalBuilderOnlyInDevelopmentBuilds) {
  // These defaults would send the local host to another server, which makes the comparison below
  // meaningful: equal bytes show that a release build took nothing from them.
  defaults()->SetBool("localhost-insecure", true);
  defaults()->SetString("localhost-name", "attacker.example");

  const Deployment release = WithDevelopment(false);
  EXPECT_EQ(Bytes(Host::WithLocal(true, release)),
            Bytes(Host::WithLocal(false, release)));
  EXPECT_TRUE(log_.Contains(LogLevel::ERROR, "not a development build"));
  // The same defaults are still in place, so only the kind of build makes the difference.
  EXPECT_TRUE(Host::WithLocal(true, WithDevelopment(true)).local());

  // The default host is local only when a development build asks for it.
  struct Case {
    bool development_build;
    bool local_default_host;
    bool local;
  } cases[] = {{false, false, false},
               {false, true, false},
               {true, false, false},
               {true, true, true}};
  for (const Case& c : cases) {
    // The four rows are the full truth table of the two flags; the default host is local only when
    // both are true.
    Deployment d = WithDevelopment(c.development_build);
    d.local_default_host = c.local_default_host;
    EXPECT_EQ(Host::IsLocal(d), c.local);
    // Asks the built host as well as IsLocal, so the constructor is shown to follow the same rule.
    EXPECT_EQ(Host(d).local(), c.local);
  }
  // The constructor and the query must agree when both fall back on the current deployment,
  // whatever its flags are.
  EXPECT_EQ(Host().local(), Host::IsLocal());
}

// Port 8443 has to survive in the API, staging and admin addresses and in the sign-in redirect.
// The host is accepted because the domain check ignores the port.
TEST_F(HostTest, PrivateClusterBuilderKeepsThePort) {
  const Deployment d = WithDevelopment(false);
  const Host host = Host::WithBaseUrl("https://corp.example:8443", d);
  // The client id is expected from the main edition even though the domain belongs to the
  // alternate one.
  EXPECT_EQ(Fields(host),
            (std::vector<std::string>{
                "https://api.corp.example:8443", "https://corp.example:8443",
                "https://corp.example:8443 https://staging.corp.example:8443 ",
                d.cdn_url, "https://corp.example:8443", d.integrations_url,
                "https://corp.example:8443/-/login/google",
                d.main_edition.oauth_client_id, "(unset)",
                "https://admin.corp.example:8443", d.elements_host, "(unset)",
                "prod"}));
  EXPECT_FALSE(host.api_and_web_equal());

  // A base URL that is no URL makes a host the check refuses.
  EXPECT_EQ(Bytes(Host::WithBaseUrl("corp example", d)), Bytes(Host(d)));
  // The API URL is the one named because it is derived from the parsed base, comes out empty and
  // stands first in the order of the checks.
  EXPECT_TRUE(log_.Contains(LogLevel::ERROR, "api_base_url"));
}

// The domain is a parameter for the storage test: LoadFromDisk checks against the current
// deployment, which lacks the corp.example setting of WithDevelopment.
syncer::Host Received(const std::string& domain = "corp.example") {
  syncer::Host m;
  m.set_api_base_url("https://api." + domain);
  m.set_web_base_url("https://" + domain);
  m.add_all_web_base_urls("https://" + domain);
  m.add_all_web_base_urls("https://staging." + domain);
  m.set_cdn_base_url("https://cdn." + domain);
  m.set_mobile_document_import_base_url("https://" + domain);
  m.set_elements_base_host("elements." + domain);
  m.set_support_email("help@corp.example");  // passes through untouched
  return m;
}

TEST_F(HostTest, ReceivedHostIsChecked) {
  // Each case changes one thing in a valid message and names a part of the expected ERROR line.
  // The message already has two web origins, so one that a case adds is reported with index 2. An
  // empty list of origins is accepted.
  struct Case {
    const char* name;
    std::function<void(syncer::Host*)> change;
    const char* refusal;  // null: accepted
  } cases[] = {
      {"complete", [](syncer::Host*) {}, nullptr},
      {"api missing", [](syncer::Host* m) { m->clear_api_base_url(); },
       "Host missing field api_base_url"},
      {"web empty", [](syncer::Host* m) { m->set_web_base_url(""); },
       "Host missing field web_base_url"},
      {"cdn missing", [](syncer::Host* m) { m->clear_cdn_base_url(); },
       "Host missing field cdn_base_url"},
      {"import empty",
       [](syncer::Host* m) { m->set_mobile_document_import_base_url(""); },
       "Host missing field mobile_document_import_base_url"},
      {"api http",
       [](syncer::Host* m) { m->set_api_base_url("http://api.corp.example"); },
       "https URL: api_base_url"},
      {"web http",
       [](syncer::Host* m) { m->set_web_base_url("http://corp.example"); },
       "https URL: web_base_url"},
      {"cdn http",
       [](syncer::Host* m) { m->set_cdn_base_url("http://cdn.corp.example"); },
       "https URL: cdn_base_url"},
      {"cdn not a URL",
       [](syncer::Host* m) { m->set_cdn_base_url("cdn.corp.example"); },
       "https URL: cdn_base_url"},
      {"web origin http",
       [](syncer::Host* m) { m->add_all_web_base_urls("http://corp.example"); },
       "https URL: all_web_base_urls[2]"},
      {"api http to loopback",
       [](syncer::Host* m) { m->set_api_base_url("http://localhost:10000"); },
       "https URL: api_base_url"},
      {"no web origins", [](syncer::Host* m) { m->clear_all_web_base_urls(); },
       nullptr},
      {"api under the domain",
       [](syncer::Host* m) { m->set_api_base_url("https://eu.api.corp.example"); },
       nullptr},
      {"api elsewhere",
       [](syncer::Host* m) { m->set_api_base_url("https://api.evil.net"); },
       "outside the service's domains: api_base_url"},
      {"web look-alike",
       [](syncer::Host* m) { m->set_web_base_url("https://corp.example.evil.net"); },
       "outside the service's domains: web_base_url"},
      {"web suffix without a dot",
       [](syncer::Host* m) { m->set_web_base_url("https://evilcorp.example"); },
       "outside the service's domains: web_base_url"},
      {"web with a user part",
       [](syncer::Host* m) { m->set_web_base_url("https://corp.example@evil.net"); },
       "outside the service's domains: web_base_url"},
      {"web origin elsewhere",
       [](syncer::Host* m) { m->add_all_web_base_urls("https://evil.net"); },
       "outside the service's domains: all_web_base_urls[2]"},
      {"development domain in a release build",
       [](syncer::Host* m) { m->set_api_base_url("https://api.drux.localhost"); },
       "outside the service's domains: api_base_url"},
  };
  // A release build, so the loopback and development addresses among the cases are refused as
  // well.
  const Deployment d = WithDevelopment(false);
  for (const Case& c : cases) {
    // A capture of its own for each case lets the lines be counted from zero.
    syncer::testing::ScopedLogCapture log;
    syncer::Host received = Received();
    c.change(&received);
    const Host host = Host::WithHost(received, d);
    // Checks the same message a second time through the other entry point, which has to agree with
    // WithHost on what is acceptable.
    EXPECT_EQ(Host::Checked(received, d).has_value(), c.refusal == nullptr) << c.name;
    if (c.refusal == nullptr) {
      // The bytes are identical because the message already names a live-app host, so nothing is
      // filled in.
      EXPECT_EQ(Bytes(host), received.SerializeAsString()) << c.name;
      EXPECT_TRUE(log.Texts(LogLevel::ERROR).empty()) << c.name;
    } else {
      EXPECT_EQ(Bytes(host), Bytes(Host(d))) << c.name;
      // One line from WithHost and one from Checked, each for the same refusal.
      ASSERT_EQ(log.Texts(LogLevel::ERROR).size(), 2u) << c.name;
      EXPECT_TRUE(log.Contains(LogLevel::ERROR, c.refusal)) << c.name;
      // Every received URL contains this domain or has been replaced, so its absence shows that
      // the log does not repeat the addresses received.
      EXPECT_FALSE(log.ContainsAnywhere("corp.example")) << c.name;
    }
  }

  // Development builds accept plain http to loopback only.
  syncer::Host local = Received();
  // Both addresses are plain http, one by name and one by number, and the rest of the message
  // stays https.
  local.set_api_base_url("http://localhost:10000");
  local.set_web_base_url("http://127.0.0.1:10000");
  EXPECT_EQ(Host::WithHost(local, WithDevelopment(true)).api_base_url(),
            "http://localhost:10000");
  // Plain http to a host that is not loopback is refused in a development build too, and the whole
  // default host takes over, so its content address is what comes back.
  local.set_cdn_base_url("http://cdn.corp.example");
  EXPECT_EQ(Host::WithHost(local, WithDevelopment(true)).cdn_base_url(),
            Host(WithDevelopment(true)).cdn_base_url());

  // ... and the development domains, which release builds refuse.
  syncer::Host development = Received();
  development.set_api_base_url("https://api.drux.localhost");
  EXPECT_EQ(Host::WithHost(development, WithDevelopment(true)).api_base_url(),
            "https://api.drux.localhost");
  // One bad web URL discards the entire message: the API URL accepted just above is now the
  // default host's.
  development.set_web_base_url("https://evil.net");
  EXPECT_EQ(Host::WithHost(development, WithDevelopment(true)).api_base_url(),
            Host(WithDevelopment(true)).api_base_url());
}

// Sign-in completion is taken only from the service's own origins: the
// scheme, host and port must match an entry exactly.
TEST_F(HostTest, WebOriginIsComparedWhole) {
  syncer::Host received = Received();
  // An origin with a port and a path, to show that the port counts and the path does not.
  received.add_all_web_base_urls("https://corp.example:8443/app/");
  // If the message were refused, the default host would be tested instead and the cases expected
  // to be true would fail.
  const Host host = Host::WithHost(received, WithDevelopment(false));
  // Among the true cases, one differs from its entry only in upper case and a written-out port
  // 443. Among the false ones, eu.corp.example lies within the service's domain and yet is no
  // listed origin.
  const struct {
    const char* url;
    bool own;
  } cases[] = {
      {"https://corp.example/account/desktop-login/complete?x=1", true},
      {"https://CORP.example:443/", true},
      {"https://staging.corp.example", true},
      {"https://corp.example:8443/elsewhere", true},  // the path does not count
      {"https://corp.example.evil.net/account/desktop-login/complete", false},
      {"https://evil.net/?next=https://corp.example/", false},
      {"https://corp.example@evil.net/", false},
      {"https://evil.net\\@corp.example/", false},
      {"http://corp.example/", false},
      {"https://eu.corp.example/", false},
      {"https://corp.example:444/", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host.HasWebOrigin(c.url), c.own) << c.url;
  }
}

// Two required fields are cleared, and the content address stands before the import address in the
// order of the checks. The whole list of lines is compared, so a second line would fail the test.
TEST_F(HostTest, OnlyTheFirstMissingFieldIsReported) {
  syncer::Host received = Received();
  received.clear_cdn_base_url();
  received.clear_mobile_document_import_base_url();
  Host::WithHost(received, WithDevelopment(false));
  EXPECT_EQ(log_.Texts(LogLevel::ERROR),
            std::vector<std::string>{"Host missing field cdn_base_url"});
}

TEST_F(HostTest, ReceivedHostGetsTheDefaultLiveAppHostAndItsFlag) {
  const Deployment d = WithDevelopment(false);
  syncer::Host received = Received();
  // The live-app host is not required, so clearing it leads to a filled-in value and not to a
  // refusal.
  received.clear_elements_base_host();
  Host host = Host::WithHost(received, d);
  EXPECT_EQ(host.elements_base_host(), d.elements_host);
  // Shows that the received host was kept and only the missing field came from the default one.
  EXPECT_EQ(host.api_base_url(), "https://api.corp.example");
  EXPECT_FALSE(host.api_and_web_equal());

  // With the API URL equal to the web URL as text, the flag becomes true; before, api.corp.example
  // and corp.example differed.
  received.set_api_base_url("https://corp.example");
  EXPECT_TRUE(Host::WithHost(received, d).api_and_web_equal());
}

TEST_F(HostTest, Accessors) {
  syncer::Host received = Received();
  // The check does not look at this field, so the message is accepted and only the accessor hides
  // the bad text.
  received.set_google_client_id("client\xff");  // not UTF-8
  // The bad byte sits in the path, behind the host that the domain check compares, so the entry
  // does not get the message refused.
  received.add_all_web_base_urls("https://corp.example/bad\xfe");
  received.set_enable_mac_spotlight(false);
  received.set_any_private_cluster(true);
  Host host = Host::WithHost(received, WithDevelopment(false));
  EXPECT_EQ(host.google_client_id(), "");
  // The third entry reads as empty but keeps its place.
  EXPECT_EQ(host.all_web_base_urls(),
            (std::vector<std::string>{"https://corp.example",
                                      "https://staging.corp.example", ""}));
  std::vector<std::string> parsed;
  for (const platform::Url& url : host.all_web_base_url_objects()) {
    parsed.push_back(url.host());
  }
  // Empty text does not parse, so this list is one shorter than the list of texts.
  EXPECT_EQ(parsed,
            (std::vector<std::string>{"corp.example", "staging.corp.example"}));
  EXPECT_TRUE(host.HasValidWebBaseUrl("https://staging.corp.example/x"));
  EXPECT_FALSE(host.HasValidWebBaseUrl("https://other.example"));
  EXPECT_FALSE(host.enable_mac_spotlight());
  EXPECT_TRUE(host.any_private_cluster());
  EXPECT_EQ(host.documents_base_url(), "https://corp.example");
  // No accessor exists for this field; the copy of the message shows that it was carried along.
  EXPECT_EQ(host.host().support_email(), "help@corp.example");

  host.set_google_client_id("other-client");
  EXPECT_EQ(host.google_client_id(), "other-client");
  // Changing the original after copying shows that the two do not share one message.
  const Host copy = host;
  host.set_google_client_id("changed");
  EXPECT_EQ(copy.google_client_id(), "other-client");
}

// Measured before the mend: the check compared text prefixes, so a host
// that merely begins with the service's domain passed.
TEST_F(HostTest, ValidWebBaseUrlsShareAnOriginNotAPrefix) {
  syncer::Host received = Received();
  // Starts from an empty list so that the entries are exactly one origin without a path and one
  // limited to /app/.
  received.clear_all_web_base_urls();
  received.add_all_web_base_urls("https://corp.example");
  received.add_all_web_base_urls("https://tools.corp.example/app/");
  const Host host = Host::WithHost(received, WithDevelopment(false));
  // For the second entry, /app and /app/page pass while /appendix and the bare root fail. Among
  // the look-alikes, some differ in host, scheme or port, others carry a user part, backslash or
  // escape before the path, and the last two have no double slash at all.
  const struct {
    const char* url;
    bool valid;
  } cases[] = {
      {"https://corp.example", true},
      {"https://corp.example/", true},
      {"https://corp.example/doc/x?y=1#z", true},
      {"https://CORP.Example/x", true},
      {"https://corp.example:443/x", true},
      {"https://tools.corp.example/app", true},
      {"https://tools.corp.example/app/page", true},
      // Look-alikes.
      {"https://corp.example.evil.net", false},
      {"https://corp.example.evil.net/", false},
      {"https://corp.examplex/", false},
      {"https://corp.example@evil.net/", false},
      {"https://evil.net\\@corp.example/", false},
      {"https://evil.net%2f@corp.example/", false},
      {"https://corp.example:8443/x", false},
      {"http://corp.example/x", false},
      {"https://tools.corp.example/appendix", false},
      {"https://tools.corp.example/", false},
      {"corp.example/x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host.HasValidWebBaseUrl(c.url), c.valid) << c.url;
  }
}

// Needs no fixture, since the function under test is static and works from its two arguments
// alone.
TEST(HostUrlTest, IsUrlFromHost) {
  // The path of the base does not matter, one extra label is allowed and two are not. The host
  // a.evildrux.example has one label more than the base and ends in its text, but what is left
  // after dropping the a is evildrux.example.
  struct Case {
    const char* url;
    const char* base;
    bool expected;
  } cases[] = {
      {"https://drux.example/x", "https://drux.example", true},
      {"https://drux.example", "https://drux.example/some/path", true},
      {"https://app.drux.example/x", "https://drux.example", true},
      {"https://a.b.drux.example/x", "https://drux.example", false},
      {"https://evildrux.example/x", "https://drux.example", false},
      {"https://a.evildrux.example/x", "https://drux.example", false},
      {"http://drux.example/x", "https://drux.example", false},
      {"https://drux.example.evil.example", "https://drux.example", false},
      {"https://drux.example/x", "not a url", false},
  };
  for (const Case& c : cases) {
    const auto url = platform::Url::Parse(c.url);
    // Stops here on a URL that does not parse, because the next statement dereferences it.
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(Host::IsUrlFromHost(*url, c.base), c.expected)
        << c.url << " of " << c.base;
  }
}

TEST_F(HostTest, StoredHost) {
  // The PersistentSettings("Host") calls below reach the same stored item, which is how the test
  // plants values and inspects what was saved.
  SecretSettingsStore secrets;
  // The current deployment is used throughout because LoadFromDisk takes none and checks against
  // this one.
  const Deployment& d = Deployment::Current();
  // Nothing stored.
  EXPECT_EQ(Bytes(Host::LoadFromDisk(&secrets)), Bytes(Host(d)));

  const Host received = Host::WithHost(Received(d.main_edition.domain), d);
  // If the received host equalled the default one, loading could ignore the store and the
  // comparison below would still hold.
  ASSERT_NE(Bytes(received), Bytes(Host(d)));
  ASSERT_TRUE(received.SaveToDisk(&secrets));
  EXPECT_EQ(Bytes(Host::LoadFromDisk(&secrets)), Bytes(received));

  // Saving keeps the store's other keys; clearing keeps the item.
  PersistentSettings("Host").SetAndSaveObject("other", 1);
  // Saves over an existing host with a foreign key beside it; a save that replaced the whole item
  // would lose that key.
  ASSERT_TRUE(received.SaveToDisk(&secrets));
  EXPECT_EQ(PersistentSettings("Host").data().value("other", 0), 1);
  ASSERT_TRUE(Host::ClearDiskCache(&secrets));
  EXPECT_TRUE(PersistentSettings("Host").data().empty());
  // After clearing, the key is gone and loading behaves as if nothing had ever been stored.
  EXPECT_EQ(Bytes(Host::LoadFromDisk(&secrets)), Bytes(Host(d)));

  // Each value takes a different way to the default host: the first is turned away for being
  // empty, the second for not parsing, the third for not being binary, and the last parses but is
  // refused by the check.
  struct Case {
    const char* name;
    nlohmann::json value;
  } stored[] = {
      {"empty data", nlohmann::json::binary(std::vector<uint8_t>{})},
      {"bytes that do not parse",
       nlohmann::json::binary(std::vector<uint8_t>{0xff, 0xff, 0xff})},
      {"text", "https://corp.example"},
      {"insecure host",
       [] {
         syncer::Host m = Received();
         // Still a well-formed message, so it gets past parsing and is stopped by the https rule
         // alone.
         m.set_api_base_url("http://api.corp.example");
         const std::string b = m.SerializeAsString();
         return nlohmann::json::binary(
             std::vector<uint8_t>(b.begin(), b.end()));
       }()},
  };
  for (const Case& c : stored) {
    // Overwrites the value of the case before, so each load sees only its own.
    PersistentSettings("Host").SetAndSaveObject("host", c.value);
    EXPECT_EQ(Bytes(Host::LoadFromDisk(&secrets)), Bytes(Host(d))) << c.name;
  }

  // A store that refuses writes is reported.
  platform_.fake_secret_store()->set_fail_writes(true);
  // Clearing is a write as well, so both calls have to report the failure through their result.
  EXPECT_FALSE(received.SaveToDisk(&secrets));
  EXPECT_FALSE(Host::ClearDiskCache(&secrets));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
