/*
 * Pins down the text that the page builder and its helpers return, as plain strings and without a
 * web view. Two tests walk tables of inputs with their expected output. The page tests search for
 * pieces of markup, so the rest of the page may change without failing them.
 */
#include "desktop/mac/Desktop/Spotlight/Peekview/preview_page.h"

#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace peekview {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(PreviewPageTest, EscapesTitlesAmpersandFirst) {
  struct Case {
    const char* title;
    const char* escaped;
  };
  // The ampersand has to be replaced first: were "<" turned into "&lt;" before it, the later pass
  // would give "&amp;lt;". Text that already looks escaped is escaped again, so "Q&amp;A" shows as
  // typed.
  const std::vector<Case> cases = {
      {"Plain", "Plain"},
      {"R&D <beta> > alpha", "R&amp;D &lt;beta&gt; &gt; alpha"},
      {"Q&amp;A", "Q&amp;amp;A"},
      {"&lt;", "&amp;lt;"},
      {"", ""},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(EscapeTitle(test.title), test.escaped) << test.title;
  }
}

TEST(PreviewPageTest, BodyIsTheFragmentOrTheTitleHeading) {
  struct Case {
    const char* name;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::string title_element;
    std::string body;
  };
  // A missing and an empty fragment both fall back to the heading, which uses the same escaped
  // title as the title element.
  const std::vector<Case> cases = {
      {"fragment kept as it is", "A & B", "<div class='t'>x</div>",
       "<title>A &amp; B</title>", "<body><div class='t'>x</div></body>"},
      {"no fragment", "A & B", std::nullopt, "<title>A &amp; B</title>",
       "<body><h1>A &amp; B</h1></body>"},
      {"empty fragment", "T", "", "<title>T</title>", "<body><h1>T</h1></body>"},
      {"no title", std::nullopt, std::nullopt, "<title>Untitled</title>",
       "<body><h1>Untitled</h1></body>"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string page = BuildPreviewPage(test.title, test.description,
                                              "file:///b/Web/thumbnail.css");
    EXPECT_THAT(page, HasSubstr(test.title_element));
    EXPECT_THAT(page, HasSubstr(test.body));
    EXPECT_THAT(page, HasSubstr("<link rel='stylesheet' type='text/css' "
                                "href='file:///b/Web/thumbnail.css'>"));
  }
}

TEST(PreviewPageTest, PolicyAllowsOnlyLocalStylesAndPictures) {
  const std::string page =
      BuildPreviewPage("T", "<script>x()</script>", "file:///b/Web/thumbnail.css");
  EXPECT_THAT(page, HasSubstr("<meta http-equiv='Content-Security-Policy' "
                              "content=\"default-src 'none'; style-src "
                              "'unsafe-inline' file: data:; img-src file: data:\">"));
  // Without a script-src of its own, script falls under default-src 'none'.
  EXPECT_THAT(page, Not(HasSubstr("script-src")));
  // The policy comes before anything the fragment holds.
  EXPECT_LT(page.find("Content-Security-Policy"), page.find("<script>"));
}

TEST(PreviewPageTest, FileUrlsEncodeWhatIsNotAPathCharacter) {
  EXPECT_EQ(FileUrl("/opt/drux app/Web/"), "file:///opt/drux%20app/Web/");
  // A raw quote could end the href attribute, and a raw "#" would cut the path short.
  EXPECT_EQ(FileUrl("/a'b\"c#d"), "file:///a%27b%22c%23d");
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace peekview
