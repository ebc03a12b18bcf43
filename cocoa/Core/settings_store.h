// Where hosts and accounts keep their small named dictionaries ("Host",
// "Account"). This library only reads and writes through the interface; the
// shell implements it over the user's secret store (SecretSettingsStore in
// desktop/mac/Desktop/Core/persistent_settings.h), so nothing here depends on how secrets are kept.
//
// Thread contract: as the implementation's; the shell's blocks on the secret
// store and is used by one thread at a time.

#ifndef COCOA_CORE_SETTINGS_STORE_H_
#define COCOA_CORE_SETTINGS_STORE_H_

#include <string>

#include <nlohmann/json_fwd.hpp>

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // The dictionary `name` (a JSON object; empty when nothing readable is
  // stored).
  virtual nlohmann::json Read(const std::string& name) = 0;
  // Sets every key of `dictionary` (an object) in `name`, keeping the others.
  // False when the store refused the save.
  virtual bool Update(const std::string& name,
                      const nlohmann::json& dictionary) = 0;
  // Replaces `name` by an empty dictionary.
  virtual bool Clear(const std::string& name) = 0;
};

#endif  // COCOA_CORE_SETTINGS_STORE_H_
