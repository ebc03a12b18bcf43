/*
 * Gathers what the client tells the servers about itself and writes it into a DeviceVersion
 * message. FillDeviceVersion merges a template built on first use, then adds the locale and the
 * UTC offset, which are read afresh on each call. The template draws on the bundle values, the
 * os-release files or kernel release, and the DMI product name. A source that yields nothing
 * leaves its field unset instead of failing the whole.
 */
#include "cocoa/Core/environment.h"

#include <sys/utsname.h>
#include <time.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "api.pb.h"
#include "platform/bundle_info.h"
#include "cocoa/Core/localization.h"

namespace {

// The leading integer of `text` the way a platform integer reading does it:
// optional blanks and sign, then digits; 0 without digits.
int LeadingInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
       ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > 1000000000) break;  // Keeps the sum below within int.
  }
  return static_cast<int>(negative ? -value : value);
}

// A file that cannot be opened gives an empty string, the same as an empty file; the callers take
// both as "unknown".
std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of VERSION_ID in an os-release text, without its quotes.
std::string OsReleaseVersionId(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    constexpr std::string_view kKey = "VERSION_ID=";
    // The key must start the line, and the first such line decides, even when its value is empty.
    // compare() shortens the range for lines shorter than the key, so these simply do not match.
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    std::string value = line.substr(kKey.size());
    // Strips only a matching pair: "22.04" in double or single quotes loses them, while a lone
    // quote stays. The size test keeps a single quote character from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::string();
}

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) {
    ++begin;
  }
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
    --end;
  }
  return text.substr(begin, end - begin);
}

// The caller owns the returned message; DeviceVersionTemplate holds it in a static pointer for the
// life of the process.
proto::api::DeviceVersion* BuildDeviceVersionTemplate() {
  auto* device = new proto::api::DeviceVersion;
  device->set_version(MainBundleInfo().short_version);
  const int build = Environment::BuildAutoIncrement();
  // 0 means no build number was found, so the field stays absent and a merge leaves the target's
  // own value alone.
  if (build != 0) device->set_build_autoincrement(build);
  if (auto version = Environment::SystemVersion()) {
    device->set_system_version(*version);
  }
  if (auto model = Environment::HardwareModel()) {
    device->set_device_hardware(*model);
  }
  // The servers know no other desktop type.
  device->set_device_type(proto::http::Device::MAC);
  return device;
}

}  // namespace

int Environment::BuildAutoIncrement() {
  return BuildAutoIncrementOf(MainBundleInfo());
}

int Environment::BuildAutoIncrementOf(const BundleInfo& info) {
  if (!info.build_autoincrement.empty()) {
    const int build = LeadingInteger(info.build_autoincrement);
    // Text without leading digits also reads as 0 and falls through to the version.
    if (build != 0) return build;
  }
  const std::string& version = info.version;
  const size_t first = version.find('.');
  const size_t last = version.rfind('.');
  // Equal positions mean a single dot, so at least two dots are needed to get three parts.
  if (first == std::string::npos || first == last) return 0;
  const std::string_view text(version);
  const int64_t a = LeadingInteger(text.substr(0, first));
  // The middle part is all the text between the first and last dot. "7.40.12" has dots at 1 and 4,
  // which gives "40" and in the end 70000 + 4000 + 12 = 74012.
  const int64_t b = LeadingInteger(text.substr(first + 1, last - first - 1));
  const int64_t c = LeadingInteger(text.substr(last + 1));
  // Wide arithmetic: absurd versions wrap instead of overflowing.
  return static_cast<int>(a * 10000 + b * 100 + c);
}

std::optional<std::string> Environment::FormatSystemVersion(
    std::string_view version) {
  // Text such as "rolling" gives nothing rather than "0.0.0", which lets SystemVersion go on to
  // its next source.
  if (version.empty() || !std::isdigit(static_cast<unsigned char>(version[0]))) {
    return std::nullopt;
  }
  int parts[3] = {0, 0, 0};
  size_t pos = 0;
  for (int& part : parts) {
    // LeadingInteger would accept a blank or a sign here, so the digit is checked first: "1.-2"
    // gives "1.0.0". Parts not reached stay 0.
    if (pos >= version.size() ||
        !std::isdigit(static_cast<unsigned char>(version[pos]))) {
      break;
    }
    part = LeadingInteger(version.substr(pos));
    // LeadingInteger does not report how much it read, so the digits are stepped over separately.
    while (pos < version.size() &&
           std::isdigit(static_cast<unsigned char>(version[pos]))) {
      ++pos;
    }
    // Anything but a dot ends the version: "6.1.0-18-amd64" stops at the "-" after its third
    // number.
    if (pos >= version.size() || version[pos] != '.') break;
    ++pos;
  }
  // Three ints of up to 11 characters, two dots and the NUL take at most 36 bytes.
  char text[48];
  std::snprintf(text, sizeof(text), "%d.%d.%d", parts[0], parts[1], parts[2]);
  return std::string(text);
}

std::optional<std::string> Environment::SystemVersion() {
  // The first file with a usable VERSION_ID wins; one that is absent, or has no numeric version,
  // passes the turn to the next and finally to uname.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto version = FormatSystemVersion(OsReleaseVersionId(ReadFile(path)))) {
      return version;
    }
  }
  struct utsname name;
  if (uname(&name) != 0) return std::nullopt;
  return FormatSystemVersion(name.release);
}

std::optional<std::string> Environment::HardwareModel() {
  // Trimming removes the line end that follows the name, and turns an all-blank answer into an
  // empty one.
  std::string model = Trim(ReadFile("/sys/class/dmi/id/product_name"));
  if (model.empty()) return std::nullopt;
  return model;
}

// The message is never deleted, so the reference stays valid until the process ends.
const proto::api::DeviceVersion& Environment::DeviceVersionTemplate() {
  // A function-local static is built exactly once, also under contention.
  static const proto::api::DeviceVersion* const device_template =
      BuildDeviceVersionTemplate();
  return *device_template;
}

int Environment::UtcOffsetMinutes() {
  const time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return 0;
  // tm_gmtoff counts seconds east of UTC, daylight saving included: 19800 gives 330.
  return static_cast<int>(local.tm_gmtoff / 60);
}

void Environment::FillDeviceVersion(proto::api::DeviceVersion* device_version,
                                    bool /*running_in_background*/,
                                    const std::string* /*push_token*/,
                                    bool /*is_sandbox*/,
                                    bool /*also_has_myrtane_app*/,
                                    const std::string* /*voip_token*/) {
  // Merging overwrites the fields the template has set and keeps the caller's value in the others,
  // such as `device_hardware` when the model is unknown.
  device_version->MergeFrom(DeviceVersionTemplate());
  device_version->set_locale(Localization::CurrentLocaleName());
  device_version->set_utc_offset(UtcOffsetMinutes());
}

void Environment::FillDeviceVersion(proto::api::DeviceVersion* device_version) {
  FillDeviceVersion(device_version, false, nullptr, false, false, nullptr);
}
