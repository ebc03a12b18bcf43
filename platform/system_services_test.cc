// The one filter of URLs opened outside the program, through the fake
// desktop's services (the filter sits in front of every back end).

#include "platform/system_services.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "platform/fake/fake_services.h"
#include "syncer/core/base/testing/log_capture.h"

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Several refused rows are near misses, each failing a different condition of the filter: http
// without an authority, https with an empty host, and mailto with an authority.
TEST(SystemServicesTest, OnlyWebAndMailUrlsAreOpenedOutside) {
  const struct Case {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://drux.example/a?b=c#d", true},
      {"http://drux.example:8080/", true},
      {"HTTPS://DRUX.EXAMPLE/", true},
      {"mailto:someone@drux.example?subject=hi", true},
      {"file:///etc/passwd", false},
      {"file://host/share/run.desktop", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {"ftp://drux.example/file", false},
      {"smb://drux.example/share", false},
      {"drux://AAAAAAAAAAA", false},
      {"x-scheme-handler://anything", false},
      {"http:no-authority", false},
      {"https:///no-host", false},
      {"mailto://someone@drux.example", false},
      {"not a url", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // Names the URL in failure messages, as all rows share the same assertions.
    SCOPED_TRACE(c.url);
    // Fresh services and log capture for each row, so that URLs opened and warnings logged by one
    // cannot count for the next.
    FakeSystemServices services;
    syncer::testing::ScopedLogCapture log;
    EXPECT_EQ(services.OpenUrl(c.url), c.opened);
    if (c.opened) {
      // The URL must arrive exactly as given: the upper-case row passes the filter but is not
      // rewritten in lower case.
      EXPECT_THAT(services.opened_urls(), ElementsAre(c.url));
      continue;
    }
    EXPECT_THAT(services.opened_urls(), IsEmpty());
    const std::vector<std::string> warnings = log.Texts(syncer::LogLevel::WARN);
    // ASSERT rather than EXPECT because warnings[0] is read next. It also pins one warning for
    // each refusal, and a failure here ends the whole test, leaving later rows unchecked.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr("refused to open a URL outside the program"));
    // Page-made URLs stay out of the log.
    if (*c.url != '\0') EXPECT_THAT(warnings[0], ::testing::Not(HasSubstr(c.url)));
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform
