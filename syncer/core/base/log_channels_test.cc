/*
 * Checks the exact text each output channel produces, and the helpers behind it. Stream channels
 * write to a temporary file that is read back, while the system log channel gets a writer that
 * collects its lines. One table of levels supplies the expected colours and emoji to several
 * tests. The local time test replaces the process-wide TZ setting and puts it back at the end.
 */
#include "syncer/core/base/log_channels.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/fake_clock.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

LogMessage Record(int level, const std::string& file, int line,
                  const std::string& text) {
  LogMessage record;
  record.set_level(static_cast<LogMessage_Level>(level));
  record.set_file(file);
  record.set_line(line);
  record.set_function("void syncer::X()");
  record.set_message(text);
  record.set_time(1);
  return record;
}

struct LevelCase {
  int level;
  const char* colour;
  const char* emoji;
};
// LOCAL_DEBUG has no case of its own in either switch, so its row covers both default branches.
const LevelCase kLevels[] = {
    {LogMessage::DATA, "35", "\xE2\x9A\xAA\xEF\xB8\x8F"},
    {LogMessage::INFO, "32", "\xE2\x9A\xAB\xEF\xB8\x8F"},
    {LogMessage::WARN, "33", "\xF0\x9F\x9F\xA1"},
    {LogMessage::ERROR, "31", "\xF0\x9F\x94\xB4"},
    {LogMessage::LOCAL_DEBUG, "36", "\xF0\x9F\x92\xA9"},
};

TEST(StderrLogChannelTest, WritesTheColouredLineByteForByte) {
  for (const LevelCase& c : kLevels) {
    SCOPED_TRACE(c.level);
    FILE* stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    StderrLogChannel channel(stream);
    channel.AddMessage(Record(c.level, "/src/syncer/core/db.cc", 1234, "opened"));

    // The channel has already flushed; going back to the start also allows the switch from writing
    // to reading.
    rewind(stream);
    char buffer[256];
    const size_t size = fread(buffer, 1, sizeof(buffer), stream);
    fclose(stream);
    EXPECT_EQ(std::string(buffer, size), std::string("\x1b[") + c.colour +
                                             "m[/src/syncer/core/db.cc:1234] "
                                             "\x1b[0mopened\n");
  }
}

TEST(LogLevelEmojiTest, EveryLevelAndUnknownOnes) {
  for (const LevelCase& c : kLevels) EXPECT_STREQ(GetLogLevelEmoji(c.level), c.emoji);
  EXPECT_STREQ(GetLogLevelEmoji(-1), "\xF0\x9F\x92\xA9");
  EXPECT_STREQ(GetLogLevelEmoji(9), "\xF0\x9F\x92\xA9");
}

TEST(NSLogLogChannelTest, WritesEmojiMessageAndShortFile) {
  std::vector<std::string> lines;
  NSLogLogChannel channel([&](const std::string& line) { lines.push_back(line); });
  channel.AddMessage(Record(LogMessage::ERROR, "/src/syncer/core/db.cc", 9, "boom"));
  // An empty message leaves two spaces in a row: the one after the emoji and the one before the
  // bracket.
  channel.AddMessage(Record(LogMessage::LOCAL_DEBUG, "Shell.m", 10, ""));
  EXPECT_THAT(lines, ::testing::ElementsAre("\xF0\x9F\x94\xB4 boom [db.cc:9]",
                                          "\xF0\x9F\x92\xA9  [Shell.m:10]"));
}

TEST(XcodeLogChannelTest, WritesEmojiLocalTimeMessageAndShortFile) {
  // A zone without daylight saving, five hours behind UTC.
  const char* old_tz = getenv("TZ");
  // Copied because the setenv call below may invalidate the text that getenv returned.
  const std::string saved = old_tz != nullptr ? old_tz : "";
  setenv("TZ", "EST5", 1);
  // localtime_r is not required to reread TZ, so the new zone is loaded explicitly.
  tzset();
  // 2026-01-01 01:02:03 UTC.
  testing::FakeClock clock(testing::FakeClock::kStartMicros + 3723 * 1000000LL);
  for (const LevelCase& c : kLevels) {
    SCOPED_TRACE(c.level);
    FILE* stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    XcodeLogChannel channel(stream, &clock);
    channel.AddMessage(Record(c.level, "/src/syncer/core/db.cc", 77, "opened"));
    rewind(stream);
    char buffer[256];
    const size_t size = fread(buffer, 1, sizeof(buffer), stream);
    fclose(stream);
    // The clock stands 3723 s, or 1 h 2 min 3 s, past midnight UTC; five hours earlier is 20:02:03
    // on the previous day.
    EXPECT_EQ(std::string(buffer, size),
              std::string(c.emoji) + " 20:02:03 opened [db.cc:77]\n");
  }
  // The saved copy is also empty when TZ was unset, so the pointer decides between restoring and
  // removing it.
  if (old_tz != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(LastPathComponentTest, Table) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case kCases[] = {
      {"/src/syncer/core/db.cc", "db.cc"},
      {"db.cc", "db.cc"},
      {"relative/db.cc", "db.cc"},
      {"/src/syncer/", "syncer"},
      {"/src//", "src"},
      {"/", "/"},
      {"//", "/"},
      {"", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(LastPathComponent(c.path), c.expected) << c.path;
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
