#include "cocoa/Core/localization.h"

#include <stdlib.h>

#include "gtest/gtest.h"

namespace {

TEST(LocalizationTest, LocaleNameOfPosixLocale) {
  struct Case {
    const char* posix;
    const char* expected;
  } cases[] = {
      {"en_US.UTF-8", "en_US"},   {"de_CH.UTF-8@euro", "de_CH"},
      {"sr_RS@latin", "sr_RS"},   {"zh_TW.UTF-8", "zh_CN"},
      {"zh", "zh_CN"},            {"fr", "fr"},
      {"C", "en_US"},             {"POSIX", "en_US"},
      {"C.UTF-8", "en_US"},       {"", "en_US"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Localization::LocaleNameOfPosixLocale(c.posix), c.expected)
        << c.posix;
  }
}

TEST(LocalizationTest, CurrentLocaleFollowsEnvironmentPrecedence) {
  const char* saved[3];
  const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string values[3];
  for (int i = 0; i < 3; ++i) {
    saved[i] = getenv(names[i]);
    if (saved[i] != nullptr) values[i] = saved[i];
  }
  setenv("LC_ALL", "", 1);
  setenv("LC_MESSAGES", "pt_BR.UTF-8", 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  EXPECT_EQ(Localization::CurrentLocaleName(), "pt_BR");
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  EXPECT_EQ(Localization::CurrentLocaleName(), "ja_JP");
  for (int i = 0; i < 3; ++i) {
    if (saved[i] != nullptr) {
      setenv(names[i], values[i].c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

}  // namespace
