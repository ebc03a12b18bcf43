/*
 * Exercises the logger from two sides. Tests of history, channel order and locking build their own
 * Log and feed it ready-made records, so they start empty. Tests of the log statements go through
 * Log::instance() and read the newest record back. Cases that end the process or add a channel to
 * that shared logger run in a death test's child process, because a channel cannot be removed
 * again.
 */
#include "syncer/core/base/log.h"

#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer.pb.h"
#include "syncer/core/base/log_channels.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::KilledBySignal;

using RecordList = google::protobuf::RepeatedPtrField<LogMessage>;

LogMessage Record(const std::string& text,
                  LogMessage_Level level = LogMessage::INFO) {
  LogMessage record;
  record.set_level(level);
  record.set_file("/src/syncer/core/x.cc");
  record.set_line(7);
  record.set_function("void syncer::X()");
  record.set_message(text);
  record.set_time(1);
  return record;
}

std::vector<std::string> Texts(const RecordList& records) {
  std::vector<std::string> texts;
  for (const LogMessage& record : records) texts.push_back(record.message());
  return texts;
}

// Appends "<tag>:<message>" to a shared list; the logger's lock guards it.
class TaggingChannel : public Log::Channel {
 public:
  // The list is borrowed, so it must stay alive while records are sent. Channels may share one
  // list, and the tag tells their entries apart.
  TaggingChannel(std::string tag, std::vector<std::string>* seen)
      : tag_(std::move(tag)), seen_(seen) {}
  void AddMessage(const LogMessage& message) override {
    seen_->push_back(tag_ + ":" + message.message());
  }

 private:
  const std::string tag_;
  std::vector<std::string>* const seen_;
};

// Registered to keep the logger from adding its standard error channel, which would print the test
// records.
class NullChannel : public Log::Channel {
 public:
  void AddMessage(const LogMessage&) override {}
};

TEST(LogTest, HistoryKeepsNewest200) {
  Log log;
  log.AddChannel(std::make_shared<NullChannel>());
  // Records 0 to 200 are 201, one more than kMaxHistory, so the oldest, "0", is dropped and "1"
  // ends up last, at index 199.
  for (int i = 0; i <= 200; ++i) log.AddMessage(Record(std::to_string(i)));

  RecordList out;
  log.LoadMessages(&out, 0);
  ASSERT_EQ(out.size(), 200);
  EXPECT_EQ(out.Get(0).message(), "200");
  EXPECT_EQ(out.Get(199).message(), "1");
}

TEST(LogTest, LoadMessagesStopsAtMax) {
  struct Case {
    int prefilled;
    int kept;
    size_t max;
    std::vector<std::string> appended;  // newest first
  };
  // With 3 entries in the list and max 5, two records are added, "9" and "8". With max 0 the limit
  // becomes the kept count: 1 entry and 4 kept leave room for three, while 3 entries and 2 kept
  // are over the limit already and add nothing.
  const Case kCases[] = {
      {0, 4, 0, {"3", "2", "1", "0"}},
      {0, 4, 2, {"3", "2"}},
      {0, 2, 5, {"1", "0"}},
      {3, 10, 5, {"9", "8"}},  // entries already in `out` count
      {6, 10, 5, {}},
      // 0 stands for the number of kept records, and `out` counts there too.
      {1, 4, 0, {"3", "2", "1"}},
      {3, 2, 0, {}},
      {0, 0, 0, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "prefilled " << c.prefilled << " kept "
                                    << c.kept << " max " << c.max);
    Log log;
    log.AddChannel(std::make_shared<NullChannel>());
    for (int i = 0; i < c.kept; ++i) log.AddMessage(Record(std::to_string(i)));
    RecordList out;
    for (int i = 0; i < c.prefilled; ++i) *out.Add() = Record("old");
    log.LoadMessages(&out, c.max);
    std::vector<std::string> texts = Texts(out);
    texts.erase(texts.begin(), texts.begin() + c.prefilled);
    EXPECT_EQ(texts, c.appended);
  }
}

TEST(LogTest, ChannelsGetEveryRecordInRegistrationOrder) {
  Log log;
  std::vector<std::string> seen;
  log.AddChannel(std::make_shared<TaggingChannel>("a", &seen));
  log.AddChannel(std::make_shared<TaggingChannel>("b", &seen));
  log.AddMessage(Record("one"));
  log.AddMessage(Record("two"));
  EXPECT_THAT(seen, ElementsAre("a:one", "b:one", "a:two", "b:two"));
}

// The first record adds the channel and the second must reuse it; adding another would print the
// second line twice.
TEST(LogTest, StandardErrorChannelOnlyWhenNothingRegistered) {
  {
    Log log;
    ::testing::internal::CaptureStderr();
    log.AddMessage(Record("first", LogMessage::WARN));
    log.AddMessage(Record("second", LogMessage::WARN));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "\x1b[33m[/src/syncer/core/x.cc:7] \x1b[0mfirst\n"
              "\x1b[33m[/src/syncer/core/x.cc:7] \x1b[0msecond\n");
  }
  {
    Log log;
    std::vector<std::string> seen;
    log.AddChannel(std::make_shared<TaggingChannel>("a", &seen));
    ::testing::internal::CaptureStderr();
    log.AddMessage(Record("quiet"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_THAT(seen, ElementsAre("a:quiet"));
  }
}

// Blocks inside AddMessage until released.
class BlockingChannel : public Log::Channel {
 public:
  // Fits exactly one record, since a promise can be set only once and hands out its future only
  // once.
  void AddMessage(const LogMessage&) override {
    entered_.set_value();
    release_.get_future().wait();
  }
  std::promise<void> entered_;
  std::promise<void> release_;
};

TEST(LogTest, ChannelsRunUnderTheLoggersLock) {
  Log log;
  auto channel = std::make_shared<BlockingChannel>();
  log.AddChannel(channel);
  std::thread writer([&] { log.AddMessage(Record("held")); });
  // Once entered_ is set, the writer is inside the channel and holds the mutex, so the reader
  // started below has to wait for it.
  channel->entered_.get_future().wait();

  RecordList out;
  auto reader = std::async(std::launch::async, [&] { log.LoadMessages(&out, 0); });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(200)),
            std::future_status::timeout);
  channel->release_.set_value();
  reader.wait();
  writer.join();
  EXPECT_THAT(Texts(out), ElementsAre("held"));
}

TEST(LogTest, AllChannelsSeeOneOrder) {
  Log log;
  std::vector<std::string> seen_a, seen_b;
  log.AddChannel(std::make_shared<TaggingChannel>("", &seen_a));
  log.AddChannel(std::make_shared<TaggingChannel>("", &seen_b));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 100; ++i) {
        log.AddMessage(Record(std::to_string(t) + "." + std::to_string(i)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(seen_a.size(), 400u);
  EXPECT_EQ(seen_a, seen_b);

  RecordList out;
  log.LoadMessages(&out, 0);
  // The threads may interleave in any way, so the expected history comes from what a channel saw:
  // the last 200 of its 400 entries, read backwards.
  std::vector<std::string> newest_first(seen_a.rbegin(), seen_a.rbegin() + 200);
  for (std::string& text : newest_first) text.erase(0, 1);  // the empty tag's ':'
  EXPECT_EQ(Texts(out), newest_first);
}

// A channel that breaks the rule and logs: the nested record must not hang
// on the logger's own mutex.
class LoggingChannel : public Log::Channel {
 public:
  void AddMessage(const LogMessage& message) override {
    LOG(WARN) << "nested " << message.message();
  }
};

// The nested record skips the history and the channels and goes straight to standard error, so the
// newest kept record is still "outer".
TEST(LogDeathTest, RecordFromInsideAChannelGoesToStandardError) {
  EXPECT_EXIT(
      {
        Log::instance()->AddChannel(std::make_shared<LoggingChannel>());
        LOG(INFO) << "outer";
        RecordList out;
        Log::instance()->LoadMessages(&out, 0);
        fprintf(stderr, "newest=%s\n", out.Get(0).message().c_str());
        exit(0);
      },
      ::testing::ExitedWithCode(0),
      ::testing::AllOf(HasSubstr("nested outer\n"), HasSubstr("newest=outer\n")));
}

class ThrowingChannel : public Log::Channel {
 public:
  void AddMessage(const LogMessage&) override { throw std::runtime_error("full"); }
};

// The mark is per thread, not per Log. If the exception left it set, the record sent to the other
// logger on this thread would go to standard error and miss its channel.
TEST(LogTest, ThrowingChannelLeavesLaterRecordsToTheChannels) {
  Log log;
  std::vector<std::string> seen;
  log.AddChannel(std::make_shared<TaggingChannel>("a", &seen));
  auto thrower = std::make_shared<ThrowingChannel>();
  Log thrower_log;
  thrower_log.AddChannel(thrower);
  EXPECT_THROW(thrower_log.AddMessage(Record("lost")), std::runtime_error);

  ::testing::internal::CaptureStderr();
  log.AddMessage(Record("after"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_THAT(seen, ElementsAre("a:after"));
}

int64_t FixedClock() { return 1700000000123456; }

// Fixes the clock so that stamps can be compared exactly, then restores it, since the setting is
// global to the process.
class LogStatementTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogClockForTesting(&FixedClock); }
  void TearDown() override { SetLogClockForTesting(nullptr); }

  // Relies on the history being newest first, so a limit of 1 yields the latest record. At least
  // one must have been posted, because Get(0) needs an entry.
  static LogMessage Newest() {
    RecordList out;
    Log::instance()->LoadMessages(&out, 1);
    return out.Get(0);
  }
};

TEST_F(LogStatementTest, StreamStatementFillsEveryField) {
  // The LOG statement must stay on the very next line, or the expected number no longer matches.
  const int line = __LINE__ + 1;
  LOG(WARN) << "a" << 1 << ' ' << 2.5 << std::endl;
  const LogMessage record = Newest();
  EXPECT_EQ(record.level(), LogMessage::WARN);
  EXPECT_EQ(record.file(), __FILE__);
  EXPECT_EQ(record.line(), line);
  EXPECT_EQ(record.function(), __PRETTY_FUNCTION__);
  EXPECT_EQ(record.message(), "a1 2.5\n");
  EXPECT_EQ(record.time(), FixedClock());
}

TEST_F(LogStatementTest, LevelsAreStoredUnchanged) {
  LOG(DATA) << "d";
  EXPECT_EQ(Newest().level(), LogMessage::DATA);
  LOG(INFO) << "i";
  EXPECT_EQ(Newest().level(), LogMessage::INFO);
  LOG(ERROR) << "e";
  EXPECT_EQ(Newest().level(), LogMessage::ERROR);
  // Posting happens in the assignment inside LOG, so a statement with nothing streamed still makes
  // a record, with empty text.
  LOG(LOCAL_DEBUG);
  EXPECT_EQ(Newest().level(), LogMessage::LOCAL_DEBUG);
  EXPECT_EQ(Newest().message(), "");
  for (int level = 0; level <= 4; ++level) {
    LogLineImpl(level, "f.m", 1, "-[A b]", "x");
    EXPECT_EQ(Newest().level(), level);
  }
}

TEST_F(LogStatementTest, SystemClockStampsMicroseconds) {
  SetLogClockForTesting(nullptr);
  struct timeval before, after;
  gettimeofday(&before, nullptr);
  LOG(INFO) << "now";
  gettimeofday(&after, nullptr);
  const int64_t time = Newest().time();
  EXPECT_GE(time, before.tv_sec * 1000000LL + before.tv_usec);
  EXPECT_LE(time, after.tv_sec * 1000000LL + after.tv_usec);
}

TEST_F(LogStatementTest, LogLineFormatsLikePrintfWithObjectsAsStrings) {
  struct Case {
    const char* format;
    const char* expected;
  };
  // Before formatting, an "@" that ends a conversion becomes "s" and the characters between stay:
  // "%-7@" turns into "%-7s" and pads "alpha" to seven columns. In "%%@" the second "%" already
  // ends the conversion, so the "@" is plain text. Arguments the format does not use are ignored.
  const Case kCases[] = {
      {"%@ and %s", "alpha and beta"},
      {"[%-7@]", "[alpha  ]"},
      {"100%% %@", "100% alpha"},
      {"%%@ %s", "%@ alpha"},
      {"%2$@ %1$s", "beta alpha"},
      {"caf\xc3\xa9 %@", "caf\xc3\xa9 alpha"},
      {"", ""},
      {"bad \xff %@", ""},           // not UTF-8: the empty format
      {"bad \xc3 %@", ""},           // truncated sequence
      {"bad \xc0\xaf %@", ""},       // overlong '/'
      {"bad \xed\xa0\x80 %@", ""},   // surrogate
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.format);
    LogLineImpl(2, "/src/Shell/Window.m", 44, "-[Window close]", c.format,
                "alpha", "beta");
    const LogMessage record = Newest();
    EXPECT_EQ(record.message(), c.expected);
    EXPECT_EQ(record.level(), LogMessage::WARN);
    EXPECT_EQ(record.file(), "/src/Shell/Window.m");
    EXPECT_EQ(record.line(), 44);
    EXPECT_EQ(record.function(), "-[Window close]");
    EXPECT_EQ(record.time(), FixedClock());
  }
}

TEST_F(LogStatementTest, LogLineFormatsNumbersAndLongText) {
  LogLineImpl(1, "f.m", 1, "-[A b]", "%d/%lld/%.2f/%zu", -3, 1LL << 40, 0.5,
              size_t{9});
  EXPECT_EQ(Newest().message(), "-3/1099511627776/0.50/9");

  // With the brackets the text has 1002 characters, too many for the 512-byte buffer, so this
  // takes the second formatting pass into a string of the measured size.
  const std::string long_text(1000, 'x');
  LogLineImpl(1, "f.m", 1, "-[A b]", "<%@>", long_text.c_str());
  EXPECT_EQ(Newest().message(), "<" + long_text + ">");
}

// 5 and -1 lie just outside the valid 0 to 4. The level is checked before the format is looked at.
TEST(LogDeathTest, LogLineRejectsUnknownLevel) {
  EXPECT_DEATH(LogLineImpl(5, "f.m", 1, "-[A b]", "x"),
               HasSubstr("CHECK failed: "));
  EXPECT_DEATH(LogLineImpl(-1, "f.m", 1, "-[A b]", "x"),
               HasSubstr("CHECK failed: "));
}

// Prints every field, so the death test sees the record the check posted.
class PrintingChannel : public Log::Channel {
 public:
  void AddMessage(const LogMessage& message) override {
    fprintf(stderr, "level=%d file=%s line=%d function=%s message=%s\n",
            message.level(), message.file().c_str(), message.line(),
            message.function().c_str(), message.message().c_str());
  }
};

// The 3 counts the lines from here to the CHECK below, so a line added or removed between them
// changes the expected number. The channel is registered first because the failing check posts its
// record at once and then aborts.
constexpr int kFailCheckLine = __LINE__ + 3;
void FailCheck(int type) {
  Log::instance()->AddChannel(std::make_shared<PrintingChannel>());
  CHECK(type < 62);
}

TEST(LogDeathTest, FailedCheckPostsAtErrorThenAborts) {
  // Compilers spell the anonymous namespace around FailCheck differently.
  EXPECT_EXIT(FailCheck(62), KilledBySignal(SIGABRT),
              ::testing::AllOf(
                  HasSubstr("level=3 file=" __FILE__ " line=" +
                            std::to_string(kFailCheckLine) + " function=void syncer::"),
                  HasSubstr("::FailCheck(int) message=CHECK failed: type < 62\n")));
}

TEST(LogDeathTest, CheckTextIsThePreprocessedCondition) {
  const void* p = nullptr;
  const int a = 3;
  EXPECT_DEATH(CHECK(p != NULL), HasSubstr("CHECK failed: p != __null\n"));
  // The operands are parenthesised when evaluated but not in the text: (3 & 1) == 0 is false, yet
  // the record reads a & 1 == 0.
  EXPECT_DEATH(CHECK_EQ(a & 1, 0), HasSubstr("CHECK failed: a & 1 == 0\n"));
  EXPECT_DEATH(CHECK_LT(a, 2), HasSubstr("CHECK failed: a < 2\n"));
  EXPECT_DEATH(CHECK_GE(a, 4), HasSubstr("CHECK failed: a >= 4\n"));
}

TEST(LogDeathTest, CheckFailingInsideAChannelStillAborts) {
  class FailingChannel : public Log::Channel {
   public:
    void AddMessage(const LogMessage& message) override {
      // The check fails while this thread is still inside AddMessage, so its record goes directly
      // to standard error, and then the process aborts.
      CHECK(message.message() != "poison");
    }
  };
  EXPECT_EXIT(
      {
        Log::instance()->AddChannel(std::make_shared<FailingChannel>());
        LOG(INFO) << "poison";
      },
      KilledBySignal(SIGABRT),
      HasSubstr("CHECK failed: message.message() != \"poison\""));
}

// Each check increments the counter as part of its condition. The values run 1, 2, 3, 4, 5, so a
// macro that evaluated an operand twice would fail a later comparison or the final count.
TEST(LogTest, PassingChecksEvaluateOnce) {
  int calls = 0;
  CHECK(++calls == 1);
  CHECK_EQ(++calls, 2);
  CHECK_NE(++calls, 0);
  CHECK_LE(++calls, 4);
  CHECK_GT(++calls, 0);
  EXPECT_EQ(calls, 5);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
