#include "cocoa/Core/ns_strings.h"

#include <string>

#include "gtest/gtest.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

using syncer::LogLevel;
using syncer::testing::ScopedLogCapture;

TEST(NSStringsTest, ValidTextIsSharedNotCopied) {
  const std::string text = "Grüße \xF0\x9F\x98\x80";
  const std::string_view view = NSStrings::FromStdStringNoCopy(text);
  EXPECT_EQ(view, text);
  EXPECT_EQ(view.data(), text.data());
}

TEST(NSStringsTest, InvalidBytesLogTheirLengthOnly) {
  // The bytes could be user text; log lines reach the crash reporter.
  std::string bytes = "secret-user-text-";
  bytes += '\xff';
  bytes.resize(60, 'x');
  ScopedLogCapture capture;
  EXPECT_EQ(NSStrings::FromStdStringNoCopy(bytes), "");
  EXPECT_EQ(capture.Texts(LogLevel::ERROR),
            std::vector<std::string>{"Could not decode string: 60 bytes"});
  EXPECT_FALSE(capture.ContainsAnywhere("secret-user-text"));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
