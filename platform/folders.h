// The folders the program keeps its files in. Each is a path to the
// program's own folder, which may not exist yet: callers create what they
// write into, with the modes they need.

#ifndef PLATFORM_FOLDERS_H_
#define PLATFORM_FOLDERS_H_

#include <string>

namespace platform {

struct Folders {
  // Per-account stores and other data kept for good; named after the
  // program's name ("CFBundleName").
  std::string application_support;
  // Data that can be fetched again.
  std::string caches;
  // The user's folder for downloaded files (shared with other programs).
  std::string downloads;
  // Sockets and other files that live only while the user is logged in.
  std::string runtime;
  // Settings and files the user puts there for the program (client
  // certificates).
  std::string config;
};

}  // namespace platform

#endif  // PLATFORM_FOLDERS_H_
