/*
 * Tests the frame builder and the helper functions it is made of. The frame tests start from
 * HarmlessFrame, change one field, build, and compare the whole page and policy with those of a
 * reference frame, so a change in an unexpected place shows as well. The tests for localized
 * scripts, migrations and the version parameter call the helpers directly. Most tests run over a
 * table of cases and use SCOPED_TRACE to name the case that failed.
 */
#include "syncer/app/handlers/element_frame_page.h"

#include <string>
#include <utility>
#include <vector>

#include "elements_common.pb.h"
#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/log_capture.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

namespace ph = proto::handlers;
using FrameType = ph::GetElementFrame::Request::FrameType;

// Also expected in the log lines, which identify a frame by this id.
constexpr char kConfigId[] = "abcAj000001";
constexpr char kStamp[] = "1767225600000000";
// Stands in for a hostile value in the reference frame. It must hold nothing that the page escapes
// or the policy refuses, and must not occur elsewhere in the output, or ReplaceAll would change
// the wrong place.
constexpr char kMark[] = "MARK";

// The three inputs of BuildElementFrame, held by value so that a test can copy a frame and change
// one field of the copy.
struct Frame {
  ph::GetElementFrame::Request request;
  ElementConfig config;
  ElementResourceManifest manifest;
};

// The hash is left unset when empty; it matters for base scripts, whose localized variants are
// found by it.
void AddResource(google::protobuf::RepeatedPtrField<
                     proto::elements::StaticResource>* list,
                 const std::string& name, const std::string& hash = "") {
  proto::elements::StaticResource* resource = list->Add();
  resource->set_name(name);
  if (!hash.empty()) resource->set_hash(hash);
}

void AddMigration(ElementConfig* config, int version, const std::string& js) {
  proto::elements::Migration* migration = config->add_migrations();
  migration->set_version_number(version);
  migration->mutable_js_file()->set_name(js);
}

// A frame whose every list already holds a harmless entry, so that dropping
// an added entry never leaves a list empty.
Frame HarmlessFrame(FrameType type) {
  // The values are chosen so that the optional parts of a view page appear: migration 4 is newer
  // than v = 3 and gets a preload, and the manifest has a script and a stylesheet.
  Frame f;
  ph::GetElementFrame::Request& r = f.request;
  r.set_element_config_id(kConfigId);
  r.set_frame_type(type);
  r.set_elements_css_url("https://drux.test/elements.css");
  // Already has a "?", so the version parameter is joined with "&" and the page holds it as
  // "&amp;".
  r.set_elements_js_url("https://drux.test/elements.js?x=1");
  r.set_elements_ancillary_js_url("https://drux.test/ancillary.js");
  r.set_cdn_base_url("https://cdn.drux.test");
  r.set_base_href("https://elements.drux.test");
  r.add_extra_domains("https://extra.drux.test");
  r.add_img_src("https://drux.test");
  r.add_language_codes("en-US");
  r.set_v(3);
  f.config.set_id(kConfigId);
  AddMigration(&f.config, 4, "m4.js");
  ElementResourceManifest& m = f.manifest;
  m.set_resources_sequence(12);
  AddResource(m.mutable_js_files(), "dist/app.js", "h1");
  AddResource(m.mutable_css_files(), "dist/app.css");
  m.set_serialized_config_params("{}");
  m.add_resource_domains("https://res.drux.test");
  m.add_frame_src_domains("https://frame.drux.test");
  proto::elements::CspSources* csp = m.mutable_csp_sources();
  csp->add_connect_srcs("https://connect.test");
  csp->add_font_srcs("https://font.test");
  csp->add_frame_srcs("https://frame.test");
  csp->add_img_srcs("https://img.test");
  csp->add_media_srcs("https://media.test");
  csp->add_script_srcs("https://script.test");
  csp->add_style_srcs("https://style.test");
  csp->add_worker_srcs("https://worker.test");
  return f;
}

// The response holds only strings built for it, so it stays valid when `f` is changed or
// destroyed.
ph::GetElementFrame::Response Build(const Frame& f) {
  ph::GetElementFrame::Response response;
  BuildElementFrame(f.request, f.config, f.manifest, kStamp, &response);
  return response;
}

// The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: it would match at each position and the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from,
                       const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Moves on by one character, so overlapping matches are counted too.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// The first word of every directive, and whether the text ends with ";".
std::vector<std::string> DirectiveNames(const std::string& csp) {
  std::vector<std::string> names;
  // `start` is the position after the last ";" seen. For "a x; b y;" the rounds yield "a" and "b",
  // and `start` ends at the size of the text.
  size_t start = 0;
  for (size_t end = csp.find(';'); end != std::string::npos;
       start = end + 1, end = csp.find(';', start)) {
    const std::string directive = csp.substr(start, end - start);
    const size_t first = directive.find_first_not_of(' ');
    // An empty directive is kept as "", so a doubled ";" shows up in a comparison. For a directive
    // without a blank, find returns npos and substr simply takes the rest.
    names.push_back(first == std::string::npos
                        ? ""
                        : directive.substr(first,
                                           directive.find(' ', first) - first));
  }
  // Text after the last ";" adds a name that no real directive has, so a policy with a missing
  // final ";" cannot equal kDirectiveNames.
  if (start != csp.size()) names.push_back("<unterminated>");
  return names;
}

// In the order of the policy template, since the vectors are compared element by element. An
// added, lost or moved directive fails the comparison.
const std::vector<std::string> kDirectiveNames = {
    "default-src", "connect-src", "font-src",  "frame-src", "img-src",
    "media-src",   "script-src",  "child-src", "style-src", "form-action"};

// A field a value can reach, set (or added as one more entry) to `value`.
struct Field {
  using Setter = void (*)(Frame* f, const std::string& value);
  // The defaults suit most fields: the value is the whole policy entry, and dropping it leaves the
  // page alone. Only dev_base_href overrides them.
  Field(const char* name, Setter set, std::string prefix = "",
        bool page_as_if_absent_when_dropped = false)
      : name(name),
        set(set),
        prefix(std::move(prefix)),
        page_as_if_absent_when_dropped(page_as_if_absent_when_dropped) {}

  const char* name;
  // A plain function pointer suffices because the lambdas below capture nothing.
  Setter set;
  // The entry that reaches the policy is this prefix and the value.
  std::string prefix;
  // A dropped value leaves the page as if the field were absent.
  bool page_as_if_absent_when_dropped;
};

// Setters of single fields replace the harmless value, while those of lists append behind the
// harmless entry. The names of fields that reach the policy must match the list names that the
// builder logs, because the test composes the expected log line from them.
const Field kFields[] = {
    {"cdn_base_url",
     [](Frame* f, const std::string& v) { f->request.set_cdn_base_url(v); }},
    {"extra_domains",
     [](Frame* f, const std::string& v) { f->request.add_extra_domains(v); }},
    {"img_src",
     [](Frame* f, const std::string& v) { f->request.add_img_src(v); }},
    {"dev_base_href",
     [](Frame* f, const std::string& v) {
       // The fixed start keeps the URL on a loopback host whatever `v` is, so a refusal can only
       // come from the check for one source expression.
       f->request.set_dev_base_href("http://localhost:3000/" + v);
     },
     "http://localhost:3000/", true},
    {"elements_css_url",
     [](Frame* f, const std::string& v) { f->request.set_elements_css_url(v); }},
    {"elements_js_url",
     [](Frame* f, const std::string& v) { f->request.set_elements_js_url(v); }},
    {"elements_ancillary_js_url",
     [](Frame* f, const std::string& v) {
       f->request.set_elements_ancillary_js_url(v);
     }},
    {"base_href",
     [](Frame* f, const std::string& v) { f->request.set_base_href(v); }},
    {"css_files",
     [](Frame* f, const std::string& v) {
       AddResource(f->manifest.mutable_css_files(), v);
     }},
    {"js_files",
     [](Frame* f, const std::string& v) {
       AddResource(f->manifest.mutable_js_files(), v, "h2");
     }},
    {"migration js_file",
     [](Frame* f, const std::string& v) { AddMigration(&f->config, 5, v); }},
    {"serialized_config_params",
     [](Frame* f, const std::string& v) {
       f->manifest.set_serialized_config_params(v);
     }},
    {"resource_domains",
     [](Frame* f, const std::string& v) {
       f->manifest.add_resource_domains(v);
     }},
    {"frame_src_domains",
     [](Frame* f, const std::string& v) {
       f->manifest.add_frame_src_domains(v);
     }},
    {"connect_srcs",
     [](Frame* f, const std::string& v) {
       f->manifest.mutable_csp_sources()->add_connect_srcs(v);
     }},
    {"font_srcs",
     [](Frame* f, const std::string& v) {
       f->manifest.mutable_csp_sources()->add_font_srcs(v);
     }},
    {"frame_srcs",
     [](Frame* f, const std::string& v) {
       f->manifest.mutable_csp_sources()->add_frame_srcs(v);
     }},
    {"img_srcs",
     [](Frame* f, const std::string& v) {
       f->manifest.mutable_csp_sources()->add_img_srcs(v);
     }},
    {"media_srcs",
     [](Frame* f, const std::string& v) {
       f->manifest.mutable_csp_sources()->add_media_srcs(v);
     }},
    {"script_srcs",
     [](Frame* f, const std::string& v) {
       f->manifest.mutable_csp_sources()->add_script_srcs(v);
     }},
    {"style_srcs",
     [](Frame* f, const std::string& v) {
       f->manifest.mutable_csp_sources()->add_style_srcs(v);
     }},
    {"worker_srcs",
     [](Frame* f, const std::string& v) {
       f->manifest.mutable_csp_sources()->add_worker_srcs(v);
     }},
};

// Each hostile value in every field it can reach, in both kinds of frame:
// the outcome is the outcome of a harmless marker with only the marker's
// text changed (HTML-escaped in the page, as is in the policy), or, for a
// value that is no single source expression, with the entry dropped from the
// policy. So no value adds markup, a directive, or a placeholder's
// expansion, and none is taken for a rewrite rule.
TEST(ElementFramePageTest, HostileValuesStayInTheirPlace) {
  // `escaped` is the value as the page must hold it. `one_source` is false for values with a
  // blank, line break, "," or ";", which the policy must drop; quotes, "$" names and backslashes
  // are single expressions and must come through unchanged.
  struct Hostile {
    std::string value;
    std::string escaped;
    bool one_source;
  } hostiles[] = {
      {"'", "&#39;", true},
      {"\"", "&quot;", true},
      {"'><script>", "&#39;&gt;&lt;script&gt;", true},
      {"$CSS_FILES", "$CSS_FILES", true},
      {"$BASE_DOMAINS", "$BASE_DOMAINS", true},
      {"\\1", "\\1", true},
      {"\\0", "\\0", true},
      {"\\q", "\\q", true},
      {"a&b", "a&amp;b", true},
      {"x; script-src *", "x; script-src *", false},
      {"a,b", "a,b", false},
      {"a\nb", "a\nb", false},
      {"a b", "a b", false},
  };
  // The page differs by type: a field such as css_files does not appear in a controller page,
  // where the same comparison shows that a hostile value changes nothing. The policy is built for
  // both types.
  for (const FrameType type : {ph::GetElementFrame::Request::VIEW,
                               ph::GetElementFrame::Request::CONTROLLER}) {
    for (const Field& field : kFields) {
      Frame marked = HarmlessFrame(type);
      field.set(&marked, kMark);
      const ph::GetElementFrame::Response expected = Build(marked);
      // The reference is checked before it is compared with. A "$" left in it would mean an
      // unfilled placeholder, and a wrong list of directives would make the comparisons below
      // prove little.
      ASSERT_EQ(expected.html().find('$'), std::string::npos);
      ASSERT_EQ(expected.csp().find('$'), std::string::npos);
      ASSERT_EQ(DirectiveNames(expected.csp()), kDirectiveNames);
      for (const Hostile& hostile : hostiles) {
        SCOPED_TRACE(std::string(field.name) + " = " + hostile.value +
                     (type == ph::GetElementFrame::Request::VIEW
                          ? " (view)"
                          : " (controller)"));
        // A fresh frame each time, because list setters append and the entries of earlier values
        // would pile up.
        Frame f = HarmlessFrame(type);
        field.set(&f, hostile.value);
        // Started right before Build, and ended with each round, so the log holds the lines of
        // this frame alone.
        testing::ScopedLogCapture log;
        const ph::GetElementFrame::Response response = Build(f);

        // A field that does not reach the page or the policy leaves no marker there, and
        // ReplaceAll returns that text unchanged.
        std::string html = ReplaceAll(expected.html(), kMark, hostile.escaped);
        std::string csp = ReplaceAll(expected.csp(), kMark, hostile.value);
        if (!hostile.one_source) {
          csp = ReplaceAll(expected.csp(), field.prefix + kMark + " ", "");
          if (field.page_as_if_absent_when_dropped) {
            // Without an accepted development URL the page goes back to the resource base URL, and
            // its preloads get crossorigin again. Taking just the marker out of the reference page
            // would give neither.
            html = Build(HarmlessFrame(type)).html();
          }
        }
        EXPECT_EQ(response.html(), html);
        EXPECT_EQ(response.csp(), csp);
        EXPECT_EQ(DirectiveNames(response.csp()), kDirectiveNames);
        // The view page preloads scripts with link elements and has no script element, while the
        // controller page has two fixed ones. One more would mean that a value had opened a tag.
        EXPECT_EQ(Count(response.html(), "<script"),
                  type == ph::GetElementFrame::Request::VIEW ? 0u : 2u);
        // Taken from the reference output, so the fields that reach the policy need no separate
        // list. Values of the other fields are not checked against the policy and log nothing
        // about a drop.
        const bool reaches_policy =
            expected.csp().find(kMark) != std::string::npos;
        if (!hostile.one_source && reaches_policy) {
          // Logged by the config id, never with the value.
          EXPECT_FALSE(log.ContainsAnywhere(hostile.value));
          EXPECT_TRUE(log.Contains(
              LogLevel::ERROR,
              (field.page_as_if_absent_when_dropped
                   ? std::string("Ignored the dev_base_href")
                   : "Dropped a " + std::string(field.name) + " entry") +
                  " of element config " + kConfigId));
        }
      }
    }
  }
}

TEST(ElementFramePageTest, DevBaseHrefOnlyFromALoopbackHost) {
  // The refused cases cover lookalike hosts, user info, number forms that parsers read
  // differently, bad ports and other schemes. "localhost\@evil.example" is among them because some
  // parsers end the host at the backslash and others at the "@"; here the whole text is compared
  // and matches no loopback host.
  struct Case {
    std::string href;
    bool accepted;
  } cases[] = {
      {"http://localhost", true},
      {"http://localhost:3000/", true},
      {"https://LocalHost:8443/app/", true},
      {"HTTP://localhost/x?y#z", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.255.0.9/", true},
      {"http://[::1]:3000/", true},
      {"http://[::1]", true},
      {"https://evil.example/", false},
      {"http://localhost.evil.example/", false},
      {"http://evil.example/localhost", false},
      {"http://localhost@evil.example/", false},
      {"http://user@localhost/", false},
      {"http://localhost\\@evil.example/", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://0127.0.0.1/", false},  // octal: 87.0.0.1
      {"http://127.0.0.01/", false},
      {"http://128.0.0.1/", false},
      {"http://127.0.0/", false},
      {"http://127.0.0.256/", false},
      {"http://[::2]/", false},
      {"http://localhost:99999/", false},
      {"http://localhost:/", false},
      {"ftp://localhost/", false},
      {"javascript:alert(1)//localhost", false},
      {"//localhost/", false},
      {"localhost", false},
  };
  const Frame harmless = HarmlessFrame(ph::GetElementFrame::Request::VIEW);
  // The result with no dev_base_href at all, which a refused one must equal.
  const ph::GetElementFrame::Response without = Build(harmless);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.href);
    // The helper is tested on its own as well as through the frame, so a failure shows whether the
    // URL check or its use in the builder is at fault.
    EXPECT_EQ(IsLoopbackHttpUrl(c.href), c.accepted);
    Frame f = harmless;
    f.request.set_dev_base_href(c.href);
    testing::ScopedLogCapture log;
    const ph::GetElementFrame::Response response = Build(f);
    if (c.accepted) {
      // The URL is searched for unescaped, which works because no accepted case holds a character
      // that HtmlEscape changes.
      EXPECT_NE(response.html().find("<base href='" + c.href + "'>"),
                std::string::npos);
      EXPECT_NE(response.csp().find(c.href), std::string::npos);
      // The harmless view page has preloads, which carry crossorigin for the resource base URL, so
      // its absence shows that the development branch was taken.
      EXPECT_EQ(response.html().find("crossorigin"), std::string::npos);
    } else {
      // Whole outputs are compared, so a refused URL may not leave a trace in either. The log line
      // is the one sign of it.
      EXPECT_EQ(response.html(), without.html());
      EXPECT_EQ(response.csp(), without.csp());
      EXPECT_TRUE(log.Contains(LogLevel::ERROR, "dev_base_href"));
    }
  }
}

TEST(ElementFramePageTest, LocalizedScripts) {
  // Localized variants of the base script "dist/app.js" of hash h1 are named
  // "dist/h1-" + key + ".js".
  struct Case {
    // `localized` lists variant names for the manifest, `codes` the requested languages in order
    // of preference, and `chosen` the script expected for "dist/app.js". With "de", "fr" and
    // "fr-FR" on offer, "fr-CA" has no exact key and takes "fr", the first in map order that
    // starts with "fr"; the later exact "de" is not reached.
    const char* name;
    std::vector<std::string> localized;
    std::vector<std::string> codes;
    std::string chosen;
  } cases[] = {
      {"first key sharing the code's language",
       {"dist/h1-de.js", "dist/h1-fr.js", "dist/h1-fr-FR.js"},
       {"fr-CA", "de"},
       "dist/h1-fr.js"},
      {"exact key before a later code",
       {"dist/h1-de.js", "dist/h1-fr-CA.js"},
       {"fr-CA", "de"},
       "dist/h1-fr-CA.js"},
      {"no match", {"dist/h1-de.js"}, {"x"}, "dist/app.js"},
      {"exact pt-BR",
       {"dist/h1-pt.js", "dist/h1-pt-BR.js", "dist/h1-pt-PT.js"},
       {"pt-BR"},
       "dist/h1-pt-BR.js"},
      {"pt-BR without its own script",
       {"dist/h1-pt-PT.js", "dist/h1-pt.js"},
       {"pt-BR"},
       "dist/h1-pt.js"},
      // The prefix and three characters: no key at all, not an empty one.
      {"prefix plus three characters", {"dist/h1-.js"}, {""}, "dist/app.js"},
      {"prefix plus four characters", {"dist/h1-x.js"}, {"x"}, "dist/h1-x.js"},
      {"another script's variant", {"dist/h9-de.js"}, {"de"}, "dist/app.js"},
      {"en is the base script", {"dist/h1-en.js"}, {"en"}, "dist/app.js"},
      {"en-GB takes en", {"dist/h1-en-US.js"}, {"en-GB"}, "dist/app.js"},
      {"no codes", {"dist/h1-de.js"}, {}, "dist/app.js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElementResourceManifest manifest;
    AddResource(manifest.mutable_js_files(), "dist/app.js", "h1");
    // A second base script without variants of its own must keep its base name, whatever is chosen
    // for the first.
    AddResource(manifest.mutable_js_files(), "dist/other.js", "h2");
    for (const std::string& name : c.localized) {
      AddResource(manifest.mutable_localized_js_files(), name);
    }
    // The function takes a protobuf list, so the codes are copied over from the vector of the
    // case.
    google::protobuf::RepeatedPtrField<std::string> codes(c.codes.begin(),
                                                          c.codes.end());
    // Starts with an entry to show that names are appended and earlier contents stay.
    std::vector<std::string> names = {"kept"};
    ElementLocalizedJsNames(&names, codes, manifest);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", c.chosen,
                                               "dist/other.js"}));
  }
}

TEST(ElementFramePageTest, MigrationsNewerThanTheVersionInOrder) {
  ElementConfig config;
  // Has no version number, so it must be missing from every result, even for version -1.
  config.add_migrations()->mutable_js_file()->set_name("unversioned.js");
  AddMigration(&config, 2, "b.js");
  AddMigration(&config, 0, "zero.js");
  AddMigration(&config, 2, "a.js");
  // The name of a missing script reads as "", which is what the expected list holds for version 1.
  config.add_migrations()->set_version_number(1);  // no script
  AddMigration(&config, 2, "a");

  // The config lists the migrations out of order. For -1 they come by version 0, 1, 2, and within
  // version 2 by name: "a" before "a.js", as a prefix sorts first, then "b.js". For 1 and 2 the
  // bound itself is left out, so 2 gives nothing.
  struct Case {
    int32_t version;
    std::vector<std::string> scripts;
  } cases[] = {
      {-1, {"zero.js", "", "a", "a.js", "b.js"}},
      {1, {"a", "a.js", "b.js"}},
      {2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    std::vector<SharedMigration> migrations;
    GetElementMigrations(&migrations, config, c.version);
    std::vector<std::string> scripts;
    for (const SharedMigration& migration : migrations) {
      scripts.push_back(migration->js_file().name());
    }
    EXPECT_EQ(scripts, c.scripts);
  }
}

TEST(ElementFramePageTest, VersionParameter) {
  EXPECT_EQ(AddParam("https://a.test/x.css", "ver=1"),
            "https://a.test/x.css?ver=1");
  EXPECT_EQ(AddParam("https://a.test/x.css?r=2", "ver=1"),
            "https://a.test/x.css?r=2&ver=1");
  // An empty URL still gets its "?", giving a relative reference that is only a query.
  EXPECT_EQ(AddParam("", "ver=1"), "?ver=1");
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
