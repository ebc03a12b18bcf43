// CPU profiles of the program or of a web view's process, for the page to
// upload. They need the system's sampling tool, which this platform does
// not have: IsAvailable is false, so the menu disables its items, and a
// profile asked for anyway never calls back (an INFO line says why), as
// when the tool is missing.
//
// Thread contract: main thread only.

#ifndef DESKTOP_MAC_DESKTOP_FILES_CPU_PROFILER_H_
#define DESKTOP_MAC_DESKTOP_FILES_CPU_PROFILER_H_

#include <functional>
#include <optional>
#include <string>

class CpuProfiler {
 public:
  // The profile's text; none when the tool's output was not text.
  using Callback = std::function<void(const std::optional<std::string>& profile)>;

  static bool IsAvailable();
  // The program's own process.
  static void ProfileCpu(double seconds, Callback callback);
  static void ProfileCpuForProcess(int process_id, double seconds, Callback callback);
};

#endif  // DESKTOP_MAC_DESKTOP_FILES_CPU_PROFILER_H_
