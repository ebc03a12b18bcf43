/*
 * Feeds a table of log messages through one CrashReportLogChannel into a fake reporter and
 * compares the text that arrives. All cases share the channel, and the reporter's lines are
 * compared as one list at the end, so their order and number are checked too. The same channel is
 * then detached and given one more message, which must not change the line count.
 */
#include "desktop/mac/Desktop/Watchers/crash_report_log_channel.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/fake/fake_services.h"
#include "syncer.pb.h"

namespace {
namespace DRUX_UNITY_ID {

// Line, function and text are fixed, so the expected lines differ only by level and file. The cast
// lets the table give levels as plain numbers.
syncer::LogMessage Message(int level, std::string file) {
  syncer::LogMessage message;
  message.set_level(static_cast<syncer::LogMessage::Level>(level));
  message.set_file(std::move(file));
  message.set_line(42);
  message.set_function("Open");
  message.set_message("opened 3 objects");
  return message;
}

TEST(CrashReportLogChannelTest, OneLinePerMessageInTheReportFormat) {
  struct Case {
    int level;
    std::string file;
    std::string line;
  };
  const Case cases[] = {
      {0, "syncer/core/store/storage.cc", "DATA Open [storage.cc:42] opened 3 objects"},
      {1, "storage.cc", "INFO Open [storage.cc:42] opened 3 objects"},
      {2, "/abs/path/storage.cc", "WARN Open [storage.cc:42] opened 3 objects"},
      {3, "a/b.cc", "ERROR Open [b.cc:42] opened 3 objects"},
      // LOCAL_DEBUG has no level name.
      {4, "a/b.cc", " Open [b.cc:42] opened 3 objects"},
      // A file name that is not UTF-8 counts as empty.
      {1, "a/\xff\xfe.cc", "INFO Open [:42] opened 3 objects"},
      {1, "", "INFO Open [:42] opened 3 objects"},
  };
  platform::FakeCrashReporter reporter;
  CrashReportLogChannel channel(&reporter);
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    channel.AddMessage(Message(c.level, c.file));
    expected.push_back(c.line);
  }
  EXPECT_EQ(reporter.lines(), expected);

  // Once let go, the reporter hears nothing more.
  channel.Detach();
  channel.AddMessage(Message(1, "a.cc"));
  EXPECT_EQ(reporter.lines().size(), expected.size());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
