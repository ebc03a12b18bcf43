/*
 * Passes profile requests on to CpuProfiler, with each `done` wrapped so that it receives a plain
 * string.
 */
#include "desktop/mac/Desktop/Application/files_cpu_profiles.h"

#include <optional>
#include <utility>

#include "desktop/mac/Desktop/Files/cpu_profiler.h"
#include "syncer/core/base/log.h"

namespace files_cpu_profiles {
namespace {

CpuProfiler::Callback TextOnly(Done done) {
  // Without text `done` is not called at all, so a caller cannot rely on it for clean-up or to
  // learn that profiling has ended.
  return [done = std::move(done)](const std::optional<std::string>& profile) {
    if (!profile) {
      LOG(WARN) << "CPU profile was not text; dropped";
      return;
    }
    done(*profile);
  };
}

}  // namespace

bool Available() { return CpuProfiler::IsAvailable(); }

void ProfileProgram(double seconds, Done done) {
  CpuProfiler::ProfileCpu(seconds, TextOnly(std::move(done)));
}

void ProfileProcess(int process_id, double seconds, Done done) {
  CpuProfiler::ProfileCpuForProcess(process_id, seconds, TextOnly(std::move(done)));
}

}  // namespace files_cpu_profiles
