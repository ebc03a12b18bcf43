// The client's description of itself for the servers: build, operating-system
// version, machine model, locale and time zone, as a proto.api.DeviceVersion.
//
// The build values come from the build configuration; the system version from
// /etc/os-release (else the kernel release); the machine model from the DMI
// product name. The fixed part (the device template) is built once per
// process.
//
// Thread contract: every operation is safe from any thread; the template is
// built exactly once and only read afterwards.

#ifndef COCOA_CORE_ENVIRONMENT_H_
#define COCOA_CORE_ENVIRONMENT_H_

#include <optional>
#include <string>
#include <string_view>

struct BundleInfo;

namespace proto::api {
class DeviceVersion;
}  // namespace proto::api

class Environment {
 public:
  // The build number of the running program.
  static int BuildAutoIncrement();
  // "BuildAutoincrement" when not 0, else a.b.c of the bundle version read as
  // a * 10000 + b * 100 + c, else 0.
  static int BuildAutoIncrementOf(const BundleInfo& info);

  // "%d.%d.%d" of the operating-system version; nothing when unknown.
  static std::optional<std::string> SystemVersion();
  // The first three numbers of a dotted version ("22.04" gives "22.4.0");
  // nothing when it does not start with a digit.
  static std::optional<std::string> FormatSystemVersion(
      std::string_view version);

  // The machine's model; nothing when the system gives an empty answer.
  static std::optional<std::string> HardwareModel();

  // Merges the device template into `device_version`, then sets `locale` and
  // `utc_offset` (minutes east of UTC now). The other arguments are accepted
  // and written nowhere; `running_in_background` stays as it was.
  static void FillDeviceVersion(proto::api::DeviceVersion* device_version,
                                bool running_in_background,
                                const std::string* push_notification_token,
                                bool is_sandbox, bool also_has_myrtane_app,
                                const std::string* voip_token);
  static void FillDeviceVersion(proto::api::DeviceVersion* device_version);

  // `device_type` MAC, `version`, `build_autoincrement` (when not 0),
  // `system_version` and `device_hardware` (when known).
  static const proto::api::DeviceVersion& DeviceVersionTemplate();

  // The local time zone's offset from UTC at this moment, in minutes,
  // truncated toward zero.
  static int UtcOffsetMinutes();
};

#endif  // COCOA_CORE_ENVIRONMENT_H_
