/*
 * Checks how build numbers and system versions are read from text, and how the device description
 * is put together. The two parsing tests run tables of fixed input through the pure functions, so
 * they do not depend on the machine. The filling test switches the process time zone through
 * ScopedTimeZone, while the template test looks at which fields are present. Values that vary by
 * machine are compared with their source or tested for presence only.
 */
#include "cocoa/Core/environment.h"

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "api.pb.h"
#include "platform/bundle_info.h"
#include "gtest/gtest.h"

namespace {
namespace DRUX_UNITY_ID {

TEST(EnvironmentTest, BuildAutoIncrement) {
  struct Case {
    std::string build_autoincrement;
    std::string version;
    int expected;
  } cases[] = {
      {"5", "1.2.3", 5},   // the explicit build number wins
      {"0", "1.2.3", 10203},  // 0 counts as absent
      {"", "1.2.3", 10203},
      {"", "7.40.12", 74012},
      {"", "1.2", 0},
      {"", "12", 0},
      {"", "", 0},
      {"", "1.2.3.4", 10204},  // the middle part "2.3" reads as 2
      {"", "1.x.3", 10003},    // a part without digits reads as 0
  };
  for (const Case& c : cases) {
    BundleInfo info;
    info.build_autoincrement = c.build_autoincrement;
    info.version = c.version;
    EXPECT_EQ(Environment::BuildAutoIncrementOf(info), c.expected)
        << "BuildAutoincrement '" << c.build_autoincrement << "' version '"
        << c.version << "'";
  }
}

// Covers missing parts filled with 0, a leading zero lost ("04" to 4), a suffix and a fourth
// number cut off, and the two inputs that give no version.
TEST(EnvironmentTest, FormatSystemVersion) {
  struct Case {
    const char* input;
    std::optional<std::string> expected;
  } cases[] = {
      {"12", "12.0.0"},
      {"22.04", "22.4.0"},
      {"10.15.7", "10.15.7"},
      {"6.1.0-18-amd64", "6.1.0"},
      {"1.2.3.4", "1.2.3"},
      {"", std::nullopt},
      {"rolling", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Environment::FormatSystemVersion(c.input), c.expected)
        << c.input;
  }
}

// Sets TZ for one scope and restores the previous value.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    const char* old = getenv("TZ");
    // Copied into a string at once, because the setenv below may invalidate the pointer getenv
    // returned.
    if (old != nullptr) old_ = old;
    setenv("TZ", tz, 1);
    // Makes the C library read TZ again; changing the variable alone need not affect later local
    // time conversions.
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      // A variable that was not set is removed, not set to empty, since an empty TZ has a meaning
      // of its own.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(EnvironmentTest, FillDeviceVersionSetsTemplateLocaleAndOffset) {
  struct Case {
    const char* tz;  // POSIX form: the offset is west of UTC
    int expected_minutes;
  } cases[] = {
      {"XST-5:30", 330},
      {"YST3:30", -210},
      {"UTC0", 0},
  };
  for (const Case& c : cases) {
    // Lives for one pass of the loop, so the former zone is back before the next case sets its
    // own. "XST-5:30" lies 5 * 60 + 30 = 330 minutes east.
    ScopedTimeZone tz(c.tz);
    proto::api::DeviceVersion device;
    // The template carries a version too, so this one must be replaced by the merge.
    device.set_version("caller's");
    // The opposite of the argument passed below, so a write of that argument would show.
    device.set_running_in_background(false);
    // Merely asking for the mutable submessage marks it as present.
    device.mutable_ios_device();
    Environment::FillDeviceVersion(&device, /*running_in_background=*/true,
                                   nullptr, false, true, nullptr);
    EXPECT_EQ(device.utc_offset(), c.expected_minutes) << c.tz;
    EXPECT_EQ(device.device_type(), proto::http::Device::MAC);
    EXPECT_EQ(device.version(), MainBundleInfo().short_version);
    EXPECT_FALSE(device.locale().empty());
    // Fields outside the template stay as the caller left them; the flag
    // argument writes nothing.
    EXPECT_TRUE(device.has_ios_device());
    EXPECT_FALSE(device.running_in_background());
  }
}

TEST(EnvironmentTest, TemplateCarriesOnlyTheFixedFields) {
  const proto::api::DeviceVersion& device = Environment::DeviceVersionTemplate();
  EXPECT_EQ(device.device_type(), proto::http::Device::MAC);
  EXPECT_TRUE(device.has_version());
  EXPECT_FALSE(device.has_locale());
  EXPECT_FALSE(device.has_utc_offset());
  EXPECT_FALSE(device.has_running_in_background());
  // Holds for any bundle: the field is present exactly when the build number is not 0.
  EXPECT_EQ(device.has_build_autoincrement(),
            Environment::BuildAutoIncrement() != 0);
}

}  // namespace DRUX_UNITY_ID
}  // namespace
