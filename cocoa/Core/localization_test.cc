/*
 * Checks locale naming, the fallback of Translate, and loading from a fake bundle. Tests that
 * change environment variables put them back afterwards, because the environment is shared by the
 * whole process, as is the instance that Localization makes on first use.
 */
#include "cocoa/Core/localization.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/fake/fake_platform.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

// The cases cover a codeset, a modifier, both together, a bare language, the "zh" rule and the
// texts that stand for no particular language.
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
  // Copies, because a later setenv may invalidate what getenv returned. The pointers in `saved`
  // serve afterwards only to tell an unset variable from an empty one.
  std::string values[3];
  for (int i = 0; i < 3; ++i) {
    saved[i] = getenv(names[i]);
    if (saved[i] != nullptr) values[i] = saved[i];
  }
  // An empty LC_ALL counts as unset, so LC_MESSAGES decides and LANG is not reached. Once LC_ALL
  // has a value it wins over both.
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
      // A variable that was unset must be removed again, not left behind as an empty text.
      unsetenv(names[i]);
    }
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace

namespace {
namespace DRUX_UNITY_ID {

TEST(LocalizationTest, TranslateFallsBackByDroppingTheContext) {
  const Localization localization(
      StringsTable{{"Open [menu]", "Öffnen"}, {"Close", "Schließen"}});
  // Only the last bracket is ever dropped: "a [b] [c]" keeps "[b]". A key that is nothing but a
  // context, or has "]" without "[", comes back unchanged.
  struct Case {
    const char* key;
    const char* expected;
  } cases[] = {
      {"Open [menu]", "Öffnen"},           // translated whole, context too
      {"Close", "Schließen"},
      {"Open [file dialog]", "Open"},      // missing: context dropped
      {"Save[menu]", "Sav"},               // no space: one more goes
      {"[only context]", "[only context]"},
      {"Plain", "Plain"},
      {"a [b] [c]", "a [b]"},
      {"ends with ]", "ends with ]"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(localization.Translate(c.key), c.expected) << c.key;
  }
}

TEST(LocalizationTest, SharedInstanceReadsTheBundleTable) {
  // The platform and its resource must be in place before the first call of instance() in the
  // process. Had the table been made earlier, "Quit" would come back according to that table.
  platform::FakePlatform platform({"de_DE"});
  platform.AddResource("de.lproj/Localizable.strings",
                       "\"Quit\" = \"Beenden\";");
  EXPECT_EQ(Localization::instance()->Translate("Quit"), "Beenden");
  // Made once for the life of the process.
  EXPECT_EQ(Localization::instance(), Localization::instance());
}

TEST(LocalizationTest, UnreadableTableIsEmptyWithAnErrorLine) {
  platform::FakePlatform platform;
  // The entry lacks its closing ";", which makes the parse fail although the file itself can be
  // read.
  platform.AddResource("en.lproj/Broken.strings", "\"a\" = \"b\"");
  syncer::testing::ScopedLogCapture capture;
  EXPECT_TRUE(Localization::LoadTable(
                  *platform.bundle().PathForResource("Broken", "strings"))
                  .empty());
  EXPECT_TRUE(capture.Contains(syncer::LogLevel::ERROR, "does not parse"));
  // The error line must not quote the table's contents.
  EXPECT_FALSE(capture.ContainsAnywhere("\"b\""));
}

TEST(LocalizationTest, PreferredLocaleNamesFollowLanguageList) {
  const char* saved = getenv("LANGUAGE");
  const std::string saved_value = saved ? saved : "";
  // The repeated "fr_CA" shows that order and duplicates are kept, and "zh_TW" that each entry
  // passes through the same naming rule.
  setenv("LANGUAGE", "fr_CA:zh_TW:fr_CA:de", 1);
  EXPECT_EQ(Localization::PreferredLocaleNames(),
            (std::vector<std::string>{"fr_CA", "zh_CN", "fr_CA", "de"}));
  // An empty list counts as none, and the current locale becomes the single entry.
  setenv("LANGUAGE", "", 1);
  EXPECT_EQ(Localization::PreferredLocaleNames(),
            std::vector<std::string>{Localization::CurrentLocaleName()});
  if (saved) {
    setenv("LANGUAGE", saved_value.c_str(), 1);
  } else {
    unsetenv("LANGUAGE");
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
