// The Files layer's CPU profiler under names of its own: the content views'
// profiler interface has the same class name, so the two never meet in one
// file. A profile whose output was not text is dropped (a WARN line), which
// the content view counts as a failure.
//
// Thread contract: main thread only; `done` may run on any thread.

#ifndef DESKTOP_MAC_DESKTOP_APPLICATION_FILES_CPU_PROFILES_H_
#define DESKTOP_MAC_DESKTOP_APPLICATION_FILES_CPU_PROFILES_H_

#include <functional>
#include <string>

namespace files_cpu_profiles {

using Done = std::function<void(const std::string& profile)>;

bool Available();
void ProfileProgram(double seconds, Done done);
void ProfileProcess(int process_id, double seconds, Done done);

}  // namespace files_cpu_profiles

#endif  // DESKTOP_MAC_DESKTOP_APPLICATION_FILES_CPU_PROFILES_H_
