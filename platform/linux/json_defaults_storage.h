// User defaults kept as one JSON object in a private file
// ($XDG_CONFIG_HOME/<bundle id>/defaults.json). Raw data is written as
// {"data": "<base64>"} so that it stays apart from text.
//
// A file that cannot be read or parsed loads as empty, with an ERROR line;
// the next write replaces it.
//
// Thread contract: the Defaults that owns it serialises every call.

#ifndef PLATFORM_LINUX_JSON_DEFAULTS_STORAGE_H_
#define PLATFORM_LINUX_JSON_DEFAULTS_STORAGE_H_

#include <string>

#include "platform/defaults.h"

namespace platform {

class JsonDefaultsStorage : public DefaultsStorage {
 public:
  explicit JsonDefaultsStorage(std::string path);

  bool Load(DefaultsDictionary* values) override;
  bool Write(const DefaultsDictionary& values) override;

  const std::string& path() const { return path_; }

 private:
  const std::string path_;
};

}  // namespace platform

#endif  // PLATFORM_LINUX_JSON_DEFAULTS_STORAGE_H_
