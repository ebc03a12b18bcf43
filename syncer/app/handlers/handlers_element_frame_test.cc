/*
 * Checks the frame handler from the outside: the page and policy it builds, compared with golden
 * texts, its log lines and its failures. A typical test takes a standard manifest and request,
 * stores the manifest with a new configuration, and sends the request with the id that storing
 * gave. Pages carry a version stamp that is fixed once per process, so a test either replaces it
 * before comparing or compares pages of the same process. The stamp outlives a fixture, and the
 * last tests check that it neither moves with the clock nor differs between threads.
 */
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/frame_version_stamp.h"
#include "syncer/app/handlers/testing/golden.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "syncer/app/runtime/testing/resource_files.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/preferences.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
using FrameRequest = ph::GetElementFrame::Request;

// Adds one file to a list of the manifest. An empty `hash` leaves the field unset instead of
// setting it to an empty text.
void AddResource(google::protobuf::RepeatedPtrField<
                     proto::elements::StaticResource>* list,
                 const std::string& name, const std::string& hash = "") {
  proto::elements::StaticResource* resource = list->Add();
  resource->set_name(name);
  if (!hash.empty()) resource->set_hash(hash);
}

// Each call adds an entry of its own, so a version with two files takes two calls with the same
// number.
void AddMigration(ElementConfig* config, int version, const std::string& js) {
  proto::elements::Migration* migration = config->add_migrations();
  migration->set_version_number(version);
  migration->mutable_js_file()->set_name(js);
}

class ElementFrameHandlerTest : public testing::HandlersFixture {
 protected:
  // A stored configuration of migrations 3, 4 (b.js and a.js) and 5, with
  // `manifest` as its resource manifest; a fresh id per call.
  std::string SeedConfig(const ElementResourceManifest& manifest) {
    return SeedConfigWithManifestData(manifest.SerializeAsString());
  }

  // Takes raw bytes, so that a test can also store data that does not parse as a manifest.
  std::string SeedConfigWithManifestData(const std::string& data) {
    // Counts up from 1, which keeps these ids apart from the fixed numbers 900 and 999 used in the
    // failure test.
    const std::string id = ServerId('j', ++configs_);
    ElementConfig config;
    config.set_id(id);
    config.set_sequence(1);
    AddMigration(&config, 3, "dist/m3.js");
    AddMigration(&config, 4, "dist/b.js");
    // By name this file comes before the other one of version 4, so the order of adding and the
    // order of names differ.
    AddMigration(&config, 4, "dist/a.js");
    AddMigration(&config, 5, "dist/m5.js");
    Seed({&config});
    // The parcel gets the configuration's id, because that is the id the handler looks the
    // manifest up by.
    EXPECT_TRUE(testing::StoreManifest(
        database_.get(), testing::ManifestParcel(id, data), /*finalize=*/true));
    return id;
  }

  // Returned by value, so each test changes a copy of its own.
  static ElementResourceManifest Manifest() {
    ElementResourceManifest m;
    m.set_resources_sequence(12);
    AddResource(m.mutable_js_files(), "dist/app.js", "h1");
    AddResource(m.mutable_localized_js_files(), "dist/h1-de.js");
    AddResource(m.mutable_css_files(), "dist/app.css");
    AddResource(m.mutable_css_files(), "dist/theme.css");
    // The text holds quotes and an ampersand, characters that have a meaning of their own in HTML.
    m.set_serialized_config_params("{\"title\":\"Q&A\"}");
    m.mutable_csp_sources()->add_connect_srcs("https://api.example.test");
    m.mutable_csp_sources()->add_img_srcs("https://img.example.test");
    return m;
  }

  // A VIEW request without v, which is accepted only while live_apps_versioning is off.
  static FrameRequest Request(const std::string& config_id) {
    FrameRequest r;
    r.set_element_config_id(config_id);
    r.set_frame_type(FrameRequest::VIEW);
    r.set_elements_css_url("https://drux.test/static/elements.css");
    r.set_elements_js_url("https://drux.test/static/elements.js");
    // Unlike the two URLs above, this one already has a query, so a further parameter would have
    // to follow it with "&".
    r.set_elements_ancillary_js_url("https://drux.test/static/ancillary.js?a=1");
    r.set_cdn_base_url("https://cdn.drux.test");
    r.set_base_href("https://elements.drux.test");
    r.add_img_src("https://drux.test");
    r.add_language_codes("de-AT");
    r.add_language_codes("en");
    return r;
  }

  // The frame through Call; false when the call failed.
  bool Frame(const FrameRequest& request, ph::GetElementFrame::Response* out) {
    return Call(ph::GET_ELEMENT_FRAME, request, out);
  }

  // `text` with the process's version stamp and `config_id` written as
  // "{ver}" and "{id}", so that goldens hold neither.
  static std::string Normalized(std::string text,
                                const std::string& config_id) {
    // Once a page has been built the stamp is fixed, and the clock passed here no longer matters.
    const std::string stamp =
        FrameVersionStamp::ForProcess()->Get(Clock::Wall());
    for (const auto& [from, to] :
         {std::pair{stamp, std::string("{ver}")},
          std::pair{config_id, std::string("{id}")}}) {
      // The search goes on from the place just replaced. It ends because neither placeholder
      // contains the text it stands in for; `from` must not be empty, since an empty text would be
      // found again without end.
      for (size_t at = text.find(from); at != std::string::npos;
           at = text.find(from, at)) {
        text.replace(at, from.size(), to);
      }
    }
    return text;
  }

  // Stores a fresh state with this one flag set, so the other flags are left at their defaults.
  void SetLiveAppsVersioning(bool on) {
    proto::rollouts::RolloutState rollouts;
    rollouts.set_live_apps_versioning(on);
    ASSERT_TRUE(database_->preferences()->SetRolloutState(rollouts, nullptr));
  }

  int configs_ = 0;
};

TEST_F(ElementFrameHandlerTest, PagesAndPoliciesMatchTheirGoldens) {
  // `change` alters the standard request and manifest before either is used. The lambdas capture
  // nothing, which is what lets them convert to a plain function pointer.
  struct Case {
    const char* name;
    void (*change)(FrameRequest* request, ElementResourceManifest* manifest);
  } cases[] = {
      {"view", [](FrameRequest*, ElementResourceManifest*) {}},
      {"view_dev_base_href",
       [](FrameRequest* r, ElementResourceManifest*) {
         r->set_dev_base_href("http://localhost:3000/");
         r->set_is_mobile(true);
       }},
      {"controller",
       [](FrameRequest* r, ElementResourceManifest*) {
         r->set_frame_type(FrameRequest::CONTROLLER);
       }},
      {"every_csp_source",
       [](FrameRequest* r, ElementResourceManifest* m) {
         r->add_extra_domains("https://extra.drux.test");
         m->add_resource_domains("https://res.example.test");
         m->add_frame_src_domains("https://frames.example.test");
         proto::elements::CspSources* csp = m->mutable_csp_sources();
         csp->add_connect_srcs("wss://live.example.test");
         csp->add_font_srcs("https://fonts.example.test");
         csp->add_frame_srcs("https://embed.example.test");
         csp->add_img_srcs("data:");
         csp->add_media_srcs("https://media.example.test");
         csp->add_script_srcs("'unsafe-eval'");
         csp->add_style_srcs("https://styles.example.test");
         csp->add_worker_srcs("blob:");
       }},
      {"no_csp_sources",
       [](FrameRequest*, ElementResourceManifest* m) {
         m->clear_csp_sources();
       }},
      {"migrations_from_v3",
       [](FrameRequest* r, ElementResourceManifest*) { r->set_v(3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElementResourceManifest manifest = Manifest();
    // The id is empty at first: the manifest can be stored only after `change` has altered it, and
    // storing is what yields the id.
    FrameRequest request = Request("");
    c.change(&request, &manifest);
    const std::string id = SeedConfig(manifest);
    request.set_element_config_id(id);
    ph::GetElementFrame::Response response;
    ASSERT_TRUE(Frame(request, &response));
    EXPECT_TRUE(testing::MatchesGolden(
        std::string("element_frame_") + c.name + ".html",
        Normalized(response.html(), id)));
    EXPECT_TRUE(testing::MatchesGolden(
        std::string("element_frame_") + c.name + ".csp",
        Normalized(response.csp(), id)));
  }
  // Checked once after all the cases: building pages must not add to the changes.
  EXPECT_EQ(changes_.payload().ByteSizeLong(), 0u);
}

TEST_F(ElementFrameHandlerTest, DeprecatedDomainsAreLoggedWithTheConfigId) {
  ElementResourceManifest manifest = Manifest();
  manifest.add_resource_domains("https://res.example.test");
  manifest.add_frame_src_domains("https://frames.example.test");
  const std::string id = SeedConfig(manifest);
  // No response is asked for, as only the log matters here.
  ASSERT_TRUE(Frame(Request(id), nullptr));
  // The whole list is compared, so the order of the two lines counts and a further error would
  // fail the test.
  EXPECT_EQ(log_->Texts(LogLevel::ERROR),
            (std::vector<std::string>{
                "Deprecated resource domain 'https://res.example.test' "
                "in element config: " + id,
                "Deprecated frame_src domain 'https://frames.example.test' "
                "in element config: " + id}));
}

TEST_F(ElementFrameHandlerTest, AnAbsentFrameTypeGetsTheControllerPage) {
  const std::string id = SeedConfig(Manifest());
  FrameRequest request = Request(id);
  FrameRequest controller = request;
  controller.set_frame_type(FrameRequest::CONTROLLER);
  request.clear_frame_type();
  ph::GetElementFrame::Response absent, explicit_controller;
  ASSERT_TRUE(Frame(request, &absent));
  ASSERT_TRUE(Frame(controller, &explicit_controller));
  // Compared without Normalized: both pages come from one configuration and one process, so id and
  // stamp are the same in both.
  EXPECT_EQ(absent.html(), explicit_controller.html());
  // Without this, two equal pages of the wrong kind would pass.
  EXPECT_NE(absent.html().find("data-api-ancillary"), std::string::npos);
}

TEST_F(ElementFrameHandlerTest, Failures) {
  const std::string stored = SeedConfig(Manifest());
  const std::string unparsable = SeedConfigWithManifestData("\xff\xff garbage");
  // Gets a configuration below but no manifest, so the handler must stop at its second read.
  const std::string without_manifest = ServerId('j', 900);
  ElementConfig config;
  config.set_id(without_manifest);
  config.set_sequence(1);
  // A thread stored under an id whose manifest exists is no configuration.
  const std::string thread_id = ServerId('A', 901);
  Thread thread = MakeThread(thread_id, "t");
  Seed({&config, &thread});
  // With a manifest in place, the row "not a config" can fail only on the check of the
  // configuration.
  ASSERT_TRUE(testing::StoreManifest(
      database_.get(),
      testing::ManifestParcel(thread_id, Manifest().SerializeAsString()),
      /*finalize=*/true));

  struct Case {
    const char* name;
    std::string id;
    bool versioning;
    FrameRequest::FrameType type;
    bool with_v;
    bool result;
    bool logs_required_v;
  } cases[] = {
      {.name = "built",
       .id = stored,
       .versioning = false,
       .type = FrameRequest::VIEW,
       .with_v = false,
       .result = true,
       .logs_required_v = false},
      {.name = "versioning, view without v",
       .id = stored,
       .versioning = true,
       .type = FrameRequest::VIEW,
       .with_v = false,
       .result = false,
       .logs_required_v = true},
      {.name = "versioning, view with v",
       .id = stored,
       .versioning = true,
       .type = FrameRequest::VIEW,
       .with_v = true,
       .result = true,
       .logs_required_v = false},
      {.name = "versioning, controller without v",
       .id = stored,
       .versioning = true,
       .type = FrameRequest::CONTROLLER,
       .with_v = false,
       .result = true,
       .logs_required_v = false},
      {.name = "no config",
       .id = ServerId('j', 999),
       .versioning = false,
       .type = FrameRequest::VIEW,
       .with_v = false,
       .result = false,
       .logs_required_v = false},
      {.name = "not a config",
       .id = thread_id,
       .versioning = false,
       .type = FrameRequest::VIEW,
       .with_v = false,
       .result = false,
       .logs_required_v = false},
      {.name = "empty id",
       .id = "",
       .versioning = false,
       .type = FrameRequest::VIEW,
       .with_v = false,
       .result = false,
       .logs_required_v = false},
      {.name = "no manifest",
       .id = without_manifest,
       .versioning = false,
       .type = FrameRequest::VIEW,
       .with_v = false,
       .result = false,
       .logs_required_v = false},
      {.name = "unparsable manifest",
       .id = unparsable,
       .versioning = false,
       .type = FrameRequest::VIEW,
       .with_v = false,
       .result = false,
       .logs_required_v = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each row, because the flag of the row before is still in the preferences.
    SetLiveAppsVersioning(c.versioning);
    FrameRequest request = Request(c.id);
    request.set_frame_type(c.type);
    // Even 0 counts as given: the handler asks whether v is present, not what it is.
    if (c.with_v) request.set_v(0);
    // A new capture for each row, so an error of an earlier row is not found again. It covers both
    // calls below.
    testing::ScopedLogCapture log;
    std::string answer;
    EXPECT_EQ(CallBytes(ph::GET_ELEMENT_FRAME, request.SerializeAsString(),
                        &answer),
              c.result);
    // Called directly, as the shell's loader does.
    ph::GetElementFrame::Response direct;
    EXPECT_EQ(handlers()->GetElementFrame(request, &direct, &changes_),
              c.result);
    // The call by bytes can show only an empty answer; the direct one shows that the response
    // object itself was left unfilled.
    if (!c.result) {
      EXPECT_EQ(answer, "");
      EXPECT_FALSE(direct.has_html());
      EXPECT_FALSE(direct.has_csp());
    }
    // Checked both ways: a row that fails for another reason must not log this text.
    EXPECT_EQ(log.Contains(LogLevel::ERROR,
                           "v is a required param when using "
                           "live_apps_versioning"),
              c.logs_required_v);
  }
}

// Uses an instance of its own, because the stamp of the process may already have been fixed by
// another test.
TEST(FrameVersionStampTest, ReadOnceFromTheClock) {
  testing::FakeClock clock;
  FrameVersionStamp stamp;
  EXPECT_EQ(stamp.Get(&clock), "1767225600000000");
  clock.AdvanceSeconds(5);
  EXPECT_EQ(stamp.Get(&clock), "1767225600000000");
}

TEST_F(ElementFrameHandlerTest, OneVersionStampForEveryAccountAndThread) {
  const std::string id = SeedConfig(Manifest());
  const FrameRequest request = Request(id);
  // A second Handlers over the same database; the stamp must not depend on which object answers.
  Handlers other_account(database_.get(), nullptr);
  // The "ver=" parameter of the page's stylesheet link.
  auto stamp_of = [&](Handlers* handlers) {
    ph::GetElementFrame::Response response;
    // Each call has its own Changes, since several threads run this at the same time and must not
    // share the fixture's.
    Changes changes(Changes::Source::CLIENT, &clock_);
    EXPECT_TRUE(handlers->GetElementFrame(request, &response, &changes));
    const size_t at = response.html().find("ver=");
    // Cuts out what stands between "ver=" and the next single quote. With `at` = 10 and the quote
    // at 17, the stamp starts at 14 and has 17 - 10 - 4 = 3 characters. A page without "ver="
    // gives an empty text.
    return at == std::string::npos
               ? std::string()
               : response.html().substr(
                     at + 4, response.html().find('\'', at) - at - 4);
  };
  // Sized before the threads start: each writes only its own element, so they need no lock.
  std::vector<std::string> stamps(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < stamps.size(); ++i) {
    // `i` is captured by value, because the loop moves on while the thread runs.
    threads.emplace_back([&, i] {
      // Even numbers ask the fixture's handlers and odd ones the other account, four threads each.
      stamps[i] = stamp_of(i % 2 == 0 ? handlers() : &other_account);
    });
  }
  // The threads must be done before the push_back calls below, which may move the elements they
  // write to.
  for (std::thread& thread : threads) thread.join();
  // An hour later both accounts are asked again; the stamp must not follow the clock.
  clock_.AdvanceSeconds(3600);
  stamps.push_back(stamp_of(handlers()));
  stamps.push_back(stamp_of(&other_account));
  // The ten stamps fall together into a set of one only if they are all equal, and that one must
  // be the stamp of the process.
  EXPECT_EQ(std::set<std::string>(stamps.begin(), stamps.end()),
            std::set<std::string>{
                FrameVersionStamp::ForProcess()->Get(Clock::Wall())});
  // Rules out that the stamps agree only because they are empty.
  EXPECT_FALSE(stamps[0].empty());
  EXPECT_EQ(stamps[0].find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
