/*
 * Runs the defaults over a fake storage that can refuse writes or turn unreadable, and that shows
 * what has been stored. The cases follow a value through its life: fallback and stored layers,
 * conversion on reading, failed and repeated saving, loading at the start, and notices to
 * observers. Each test makes its own storage, which must outlive the defaults because it is
 * inspected after they have written.
 */
#include "platform/defaults.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/fake/fake_defaults_storage.h"
#include "syncer/core/base/testing/log_capture.h"

namespace platform {
namespace {
namespace DRUX_UNITY_ID {

using syncer::LogLevel;
using syncer::testing::ScopedLogCapture;

TEST(DefaultsTest, StoredValuesHideRegisteredOnes) {
  FakeDefaultsStorage storage;
  Defaults defaults(storage.NewStorage());
  defaults.RegisterDefaults({{"zoom", DefaultsValue{1.5}},
                             {"mode", DefaultsValue{int64_t{2}}}});
  EXPECT_EQ(defaults.GetDouble("zoom"), 1.5);
  EXPECT_TRUE(defaults.SetDouble("zoom", 2.0));
  EXPECT_EQ(defaults.GetDouble("zoom"), 2.0);
  // Removing the stored value uncovers the registered 1.5 again; the registration itself is
  // untouched.
  EXPECT_TRUE(defaults.Remove("zoom"));
  EXPECT_EQ(defaults.GetDouble("zoom"), 1.5);

  EXPECT_TRUE(defaults.SetInteger("mode", 1));
  EXPECT_TRUE(defaults.RemovePersistentDomain());
  EXPECT_EQ(defaults.GetInteger("mode"), 2);
  // Registered values are never stored.
  EXPECT_TRUE(storage.stored().empty());
  EXPECT_FALSE(defaults.Get("absent").has_value());
}

TEST(DefaultsTest, TypedReadsConvert) {
  // Each row is one stored value and what the four readers make of it. 1e300 is beyond int64_t and
  // reads as INT64_MAX, while " 12px" gives the number 12 but keeps its full text as a string.
  struct Case {
    DefaultsValue stored;
    bool as_bool;
    int64_t as_integer;
    double as_double;
    std::optional<std::string> as_string;
  } cases[] = {
      {{true}, true, 1, 1, "1"},
      {{int64_t{0}}, false, 0, 0, "0"},
      {{int64_t{-3}}, true, -3, -3, "-3"},
      {{2.75}, true, 2, 2.75, "2.75"},
      {{1e300}, true, INT64_MAX, 1e300, "1e+300"},
      {{std::string("YES")}, true, 0, 0, "YES"},
      {{std::string("no")}, false, 0, 0, "no"},
      {{std::string(" 12px")}, true, 12, 12, " 12px"},
      {{DefaultsData{"\x01"}}, false, 0, 0, std::nullopt},
      {{DefaultsValue::Array{}}, false, 0, 0, std::nullopt},
  };
  FakeDefaultsStorage storage;
  Defaults defaults(storage.NewStorage());
  for (const Case& c : cases) {
    // The same key is overwritten in every round, so a value of one type also has to replace a
    // value of another.
    defaults.Set("key", c.stored);
    const std::string text = defaults.GetString("key").value_or("<none>");
    EXPECT_EQ(defaults.GetBool("key"), c.as_bool) << text;
    EXPECT_EQ(defaults.GetInteger("key"), c.as_integer) << text;
    EXPECT_EQ(defaults.GetDouble("key"), c.as_double) << text;
    EXPECT_EQ(defaults.GetString("key"), c.as_string) << text;
  }
  // The length is given because the bytes start with a zero, where a plain C string would end.
  defaults.SetData("data", std::string("\0\xff", 2));
  EXPECT_EQ(defaults.GetData("data"), std::string("\0\xff", 2));
  // The last row left an empty array under "key", so it is not data; "data" in turn is not an
  // array.
  EXPECT_FALSE(defaults.GetData("key").has_value());
  EXPECT_FALSE(defaults.GetArray("data").has_value());
}

TEST(DefaultsTest, RefusedWriteIsReportedAndRetriedBySynchronize) {
  FakeDefaultsStorage storage;
  Defaults defaults(storage.NewStorage());
  storage.set_fail_writes(true);
  {
    ScopedLogCapture capture;
    EXPECT_FALSE(defaults.SetBool("silent-relaunch", true));
    EXPECT_TRUE(capture.Contains(LogLevel::ERROR,
                                 "Could not save the user defaults"));
  }
  EXPECT_TRUE(defaults.GetBool("silent-relaunch"));  // kept in memory
  // The mark from the refused write is still set, so this tries the storage again and is refused
  // again.
  EXPECT_FALSE(defaults.Synchronize());
  EXPECT_TRUE(storage.stored().empty());

  storage.set_fail_writes(false);
  EXPECT_TRUE(defaults.Synchronize());
  EXPECT_EQ(storage.stored().count("silent-relaunch"), 1u);
  // The count is taken after the successful retry; a further Synchronize must return true without
  // reaching the storage.
  const int writes = storage.write_count();
  EXPECT_TRUE(defaults.Synchronize());  // nothing left to write
  EXPECT_EQ(storage.write_count(), writes);
}

TEST(DefaultsTest, UnreadableStorageStartsEmpty) {
  FakeDefaultsStorage storage;
  // A temporary Defaults stores one value and is gone at the end of the statement, so the storage
  // holds something that a later load could have returned.
  Defaults(storage.NewStorage()).SetString("key", "value");
  storage.set_corrupt(true);
  ScopedLogCapture capture;
  Defaults defaults(storage.NewStorage());
  EXPECT_FALSE(defaults.Get("key").has_value());
  // The unreadable storage is reported exactly once, and the constructor still yields usable,
  // empty defaults.
  EXPECT_EQ(capture.Texts(LogLevel::ERROR).size(), 1u);
}

TEST(DefaultsTest, ObserversHearChangesOfTheirKeyUntilRemoved) {
  FakeDefaultsStorage storage;
  Defaults defaults(storage.NewStorage());
  std::vector<std::string> heard;
  // The callback reads the key it is told about, which works because observers are called after
  // the change is in place and the lock is released.
  auto zoom = defaults.Observe("content-view-zoom", [&] {
    heard.push_back("zoom " + defaults.GetString("content-view-zoom")
                                  .value_or("removed"));
  });
  auto other = defaults.Observe("other", [&] { heard.push_back("other"); });
  defaults.SetDouble("content-view-zoom", 1.25);
  defaults.SetDouble("content-view-zoom", 1.25);  // every set is heard
  defaults.SetBool("unobserved", true);
  // Each removed key is announced. Nothing is registered for the zoom, so its observer finds no
  // value and records "removed"; "other" was never set and stays silent.
  defaults.RemovePersistentDomain();
  // Destroying the observation ends the notices, so the value 2 set next leaves no entry.
  zoom.reset();
  defaults.SetDouble("content-view-zoom", 2);
  EXPECT_EQ(heard, (std::vector<std::string>{"zoom 1.25", "zoom 1.25",
                                              "zoom removed"}));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace platform
