/*
 * Answers a request for a CPU profile with one log line and drops the callback without running it,
 * so a caller must not hold anything open for the result.
 */
#include "desktop/mac/Desktop/Files/cpu_profiler.h"

#include <unistd.h>

#include "syncer/core/base/log.h"

bool CpuProfiler::IsAvailable() { return false; }

void CpuProfiler::ProfileCpu(double seconds, Callback callback) {
  ProfileCpuForProcess(static_cast<int>(getpid()), seconds, std::move(callback));
}

void CpuProfiler::ProfileCpuForProcess(int process_id, double seconds,
                                       Callback /*callback*/) {
  LOG(INFO) << "No CPU profile of process " << process_id << " for " << seconds
            << " s: no sampling tool on this system";
}
