/*
 * Checks the collector on its own, with no loop or service: each test records events, claims them
 * and inspects the request that comes out. Covered are the name check, the cleaning and stamping
 * of a named event, the tagging by thread, the round trip through Claim and Revert, and the cap.
 * Claim empties the collector, so a second claim shows whether anything was left behind. Tests
 * that compare times pass in a FakeClock, which moves only when told to; the others use the
 * default clock.
 */
#include "syncer/app/runtime/metrics.h"

#include <string>
#include <thread>

#include "api.pb.h"
#include "gtest/gtest.h"
#include "syncer/core/base/testing/fake_clock.h"
#include "syncer/core/base/testing/log_capture.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using testing::FakeClock;
using testing::ScopedLogCapture;

// The marker for a missing argument differs from an empty value, so a test can tell the two apart.
// With duplicate names the first one counts.
std::string ArgumentValue(const proto::metrics::Metric& metric,
                          const std::string& name) {
  for (const auto& argument : metric.arguments()) {
    if (argument.name() == name) return argument.value();
  }
  return "<absent>";
}

TEST(MetricsTest, OnlyLettersDigitsAndUnderscoresAreRecorded) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"open_window", true}, {"Load2_Done", true}, {"", true},
      {"open window", false}, {"open-window", false}, {"caf\xC3\xA9", false},
      // Bytes that are not UTF-8 at all, and a NUL.
      {"open\xFF", false}, {"\x80window", false}, {"caf\xC3", false},
      {std::string("open\0window", 11), false},
  };
  for (const Case& c : cases) {
    // A fresh capture and collector per case keep one name's log lines and events out of the next
    // case.
    ScopedLogCapture logs;
    Metrics metrics;
    metrics.Record(c.name);
    proto::api::RecordMetricsRequest claimed;
    // A rejected name leaves the collector empty, which Claim reports as false.
    EXPECT_EQ(metrics.Claim(&claimed), c.valid) << c.name;
    // A bad name is logged twice, as an error by IsValidName and as a warning by Prepare; a good
    // one must give neither line.
    EXPECT_EQ(logs.Contains(LogLevel::ERROR,
                            "Illegal character in metric name: " + c.name),
              !c.valid)
        << c.name;
    EXPECT_EQ(logs.Contains(LogLevel::WARN,
                            "Ignoring invalid metric name " + c.name),
              !c.valid)
        << c.name;
  }
}

TEST(MetricsTest, RecordCleansValuesStampsTimeAndLeavesCallerAlone) {
  ScopedLogCapture logs;
  FakeClock clock;
  Metrics metrics(&clock);
  proto::metrics::Metric metric;
  metric.set_name("edit");
  // A time set by the caller, which the recording has to replace.
  metric.set_client_usec(42);
  auto* accented = metric.add_arguments();
  accented->set_name("title");
  accented->set_value("caf\xC3\xA9!");
  auto* control = metric.add_arguments();
  control->set_name("raw");
  // 0x01 and 0x7F fall below and above the printable range, while ~ is the last byte inside it.
  control->set_value(std::string("a\x01\x7F~", 4));
  auto* plain = metric.add_arguments();
  plain->set_name("plain");
  plain->set_value("ok value ~");
  // The serialized form covers the caller's whole message, so a change to any field would show.
  const std::string before = metric.SerializeAsString();

  metrics.Record(metric);
  EXPECT_EQ(metric.SerializeAsString(), before);

  proto::api::RecordMetricsRequest claimed;
  ASSERT_TRUE(metrics.Claim(&claimed));
  ASSERT_EQ(claimed.metrics_size(), 1);
  const auto& recorded = claimed.metrics(0);
  // The accented letter is the two bytes C3 A9, hence two underscores.
  EXPECT_EQ(ArgumentValue(recorded, "title"), "caf__!");  // keeps its length
  EXPECT_EQ(ArgumentValue(recorded, "raw"), "a__~");
  EXPECT_EQ(ArgumentValue(recorded, "plain"), "ok value ~");
  // The clock has not moved since the recording, so the stamp equals its present reading.
  EXPECT_EQ(recorded.client_usec(), clock.NowMicros());
  EXPECT_TRUE(logs.Contains(
      LogLevel::WARN,
      "Removed non-printable characters from metric edit argument title"));
  EXPECT_TRUE(logs.Contains(
      LogLevel::WARN,
      "Removed non-printable characters from metric edit argument raw"));
  // A value in which nothing was replaced must not be reported.
  EXPECT_FALSE(logs.ContainsAnywhere("argument plain"));
}

TEST(MetricsTest, RecordByNameAddsArgumentsInKeyOrder) {
  Metrics metrics;
  // Written with "where" first: the map sorts the keys, so "kind" comes out as argument 0.
  metrics.Record("open_window", {{"where", "menu"}, {"kind", "doc"}});
  metrics.Record(proto::clientperf::Metric(), 12.5);
  proto::api::RecordMetricsRequest claimed;
  ASSERT_TRUE(metrics.Claim(&claimed));
  ASSERT_EQ(claimed.metrics_size(), 1);
  ASSERT_EQ(claimed.metrics(0).arguments_size(), 2);
  EXPECT_EQ(claimed.metrics(0).arguments(0).name(), "kind");
  EXPECT_EQ(claimed.metrics(0).arguments(1).name(), "where");
  ASSERT_EQ(claimed.clientperf_metrics_size(), 1);
  EXPECT_EQ(claimed.clientperf_metrics(0).time(), 12.5);
}

TEST(MetricsTest, NavigationIdTagsOnlyTheSettingThread) {
  Metrics metrics;
  metrics.SetNavActionId("nav-1");
  EXPECT_EQ(metrics.GetNavActionId(), "nav-1");
  metrics.Record("tagged");
  // Supplies the navigation argument itself, so the collector must neither replace it nor add a
  // second one.
  metrics.Record("own_id", {{"source_nav_action_id", "mine"}});
  // Started while this thread's id is still set, which shows that the id does not reach other
  // threads.
  std::thread other([&] {
    EXPECT_EQ(metrics.GetNavActionId(), "");
    metrics.Record("other_thread");
  });
  // Joining before the next Record fixes the order: other_thread is event 2 and cleared is event
  // 3.
  other.join();
  metrics.ClearNavActionId();
  metrics.Record("cleared");

  proto::api::RecordMetricsRequest claimed;
  ASSERT_TRUE(metrics.Claim(&claimed));
  ASSERT_EQ(claimed.metrics_size(), 4);
  EXPECT_EQ(ArgumentValue(claimed.metrics(0), "source_nav_action_id"), "nav-1");
  // Looking up the value alone would miss a second argument of the same name, so the number is
  // checked as well.
  EXPECT_EQ(claimed.metrics(1).arguments_size(), 1);
  EXPECT_EQ(ArgumentValue(claimed.metrics(1), "source_nav_action_id"), "mine");
  EXPECT_EQ(claimed.metrics(2).arguments_size(), 0);
  EXPECT_EQ(claimed.metrics(3).arguments_size(), 0);
}

TEST(MetricsTest, ClaimAndRevertRoundTrip) {
  FakeClock clock;
  Metrics metrics(&clock);
  proto::api::RecordMetricsRequest claimed;
  EXPECT_FALSE(metrics.Claim(&claimed));
  // Even a claim that finds nothing leaves the request empty.
  EXPECT_EQ(claimed.ByteSizeLong(), 0u);

  metrics.Record("first");
  metrics.Record("second", {{"a", "1"}});
  metrics.Record(proto::clientperf::Metric(), 3.0);
  ASSERT_TRUE(metrics.Claim(&claimed));
  proto::api::RecordMetricsRequest again;
  // The first claim took everything, so the events now exist only in the claimed request.
  EXPECT_FALSE(metrics.Claim(&again));

  // The upload failed; meanwhile another event arrived.
  clock.AdvanceSeconds(5);
  metrics.Record("meanwhile");
  metrics.Revert(claimed);

  proto::api::RecordMetricsRequest reclaimed;
  ASSERT_TRUE(metrics.Claim(&reclaimed));
  // The claimed events are recorded again, behind the one recorded since.
  ASSERT_EQ(reclaimed.metrics_size(), 3);
  EXPECT_EQ(reclaimed.metrics(0).name(), "meanwhile");
  EXPECT_EQ(reclaimed.metrics(1).name(), "first");
  EXPECT_EQ(reclaimed.metrics(2).name(), "second");
  EXPECT_EQ(ArgumentValue(reclaimed.metrics(2), "a"), "1");
  // The stamps match the clock after its five second step, although "first" and "second" were
  // recorded before it: Revert records them anew.
  for (const auto& metric : reclaimed.metrics()) {
    EXPECT_EQ(metric.client_usec(), clock.NowMicros());
  }
  ASSERT_EQ(reclaimed.clientperf_metrics_size(), 1);
  EXPECT_EQ(reclaimed.clientperf_metrics(0).time(), 3.0);
}

// Reverted events are recorded again after those recorded since their claim,
// so a full collector drops the events recorded in the meantime.
TEST(MetricsTest, FullCollectorDropsWhatWasRecordedBeforeARevert) {
  Metrics metrics;
  for (size_t i = 0; i < Metrics::kMaxPendingEvents; ++i) {
    metrics.Record("old", {{"i", std::to_string(i)}});
  }
  // Two events are far below the cap of their own queue, so a revert loses none of them.
  for (int i = 0; i < 2; ++i) metrics.Record(proto::clientperf::Metric(), i);
  proto::api::RecordMetricsRequest claimed;
  ASSERT_TRUE(metrics.Claim(&claimed));
  const int extra = 3;
  for (int i = 0; i < extra; ++i) metrics.Record("new", {{"i", std::to_string(i)}});
  metrics.Record(proto::clientperf::Metric(), 7.0);
  // The queue holds 3 new events when 10000 old ones come back. That makes 10003, and the 3 at the
  // front, the new ones, are dropped.
  metrics.Revert(claimed);

  proto::api::RecordMetricsRequest reclaimed;
  ASSERT_TRUE(metrics.Claim(&reclaimed));
  // 10000 old events and one drop report.
  ASSERT_EQ(reclaimed.metrics_size(),
            static_cast<int>(Metrics::kMaxPendingEvents) + 1);
  EXPECT_EQ(reclaimed.metrics(0).name(), "old");
  EXPECT_EQ(ArgumentValue(reclaimed.metrics(0), "i"), "0");
  // With 3 extra events this is index 9997, so the loop checks old events 9997 to 9999, the last
  // ones before the report.
  const int last = static_cast<int>(Metrics::kMaxPendingEvents) - extra;
  for (int i = 0; i < extra; ++i) {
    const auto& metric = reclaimed.metrics(last + i);
    EXPECT_EQ(metric.name(), "old");
    EXPECT_EQ(ArgumentValue(metric, "i"), std::to_string(last + i));
  }
  EXPECT_EQ(ArgumentValue(reclaimed.metrics(reclaimed.metrics_size() - 1), "count"),
            std::to_string(extra));
  // The event timed 7.0 was recorded during the claim and comes first; those timed 0 and 1 follow
  // it.
  ASSERT_EQ(reclaimed.clientperf_metrics_size(), 3);
  EXPECT_EQ(reclaimed.clientperf_metrics(0).time(), 7.0);
  EXPECT_EQ(reclaimed.clientperf_metrics(2).time(), 1.0);
}

TEST(MetricsTest, CollectorIsCappedAndCountsWhatItDropped) {
  Metrics metrics;
  // Different numbers for the two kinds, so that a mix-up between their queues would show.
  const int extra_named = 5, extra_perf = 3;
  for (size_t i = 0; i < Metrics::kMaxPendingEvents + extra_named; ++i) {
    metrics.Record("event", {{"i", std::to_string(i)}});
  }
  for (size_t i = 0; i < Metrics::kMaxPendingEvents + extra_perf; ++i) {
    metrics.Record(proto::clientperf::Metric(), static_cast<double>(i));
  }
  proto::api::RecordMetricsRequest claimed;
  ASSERT_TRUE(metrics.Claim(&claimed));
  // The oldest went; the newest stay, followed by the count of drops.
  ASSERT_EQ(claimed.metrics_size(),
            static_cast<int>(Metrics::kMaxPendingEvents) + 1);
  // 10005 were recorded, so events 0 to 4 went and number 5 is now the oldest.
  EXPECT_EQ(ArgumentValue(claimed.metrics(0), "i"),
            std::to_string(extra_named));
  const auto& dropped = claimed.metrics(claimed.metrics_size() - 1);
  EXPECT_EQ(dropped.name(), Metrics::kDroppedMetricName);
  // Drops of both kinds share one count, here 5 + 3 = 8.
  EXPECT_EQ(ArgumentValue(dropped, "count"),
            std::to_string(extra_named + extra_perf));
  ASSERT_EQ(claimed.clientperf_metrics_size(),
            static_cast<int>(Metrics::kMaxPendingEvents));
  // Times run from 0 to 10002; the first three went, so 3 is the oldest left.
  EXPECT_EQ(claimed.clientperf_metrics(0).time(), extra_perf);

  metrics.Record("later");
  // Reuses the full request from above, so a size of one also shows that Claim clears it first.
  ASSERT_TRUE(metrics.Claim(&claimed));
  ASSERT_EQ(claimed.metrics_size(), 1);  // the count is reported once
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
