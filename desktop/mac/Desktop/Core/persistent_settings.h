// A small named dictionary of settings kept in the user's secret store, so
// that what it holds (signed-in accounts with their session tokens, the
// server host) is guarded by the system rather than left in a plain file.
// Each store is one secret-store item: service ServiceName(), account the
// store's name ("MultiAccount", "Account", "Host"), secret the whole
// dictionary as JSON text.
//
// Values are what JSON holds plus raw bytes (nlohmann::json binary values),
// which are written as {"$data": "<base64>"}; a dictionary whose only key is
// "$data" with a text value therefore reads back as bytes.
//
// Reading: a missing item, data that does not parse and data whose top level
// is not a dictionary all read as an empty store (the next save overwrites
// it). A failing secret store is another matter: it is logged at ERROR and
// reads as empty, but it may still hold the dictionary, so nothing built on
// that read may be written over it. A failed read therefore makes the store
// refuse every save of that name, in this process, until a read of it
// succeeds (each refusal is an ERROR line):
// - an instance whose own read failed never saves;
// - a name whose last read for its contents (the constructor) failed is not
//   saved by anyone until such a read of it succeeds. The records' own save
//   paths, Update and Clear, read only to merge, so their read neither ends
//   nor begins a refusal: what they write may have been built from an
//   earlier failed read (accounts loaded as none, then a sign-in saved over
//   them), and a failure of their own read refuses only that save.
// Writing always stores the whole dictionary, and the last save wins: there
// is no merge with what another instance saved in between. A refused save is
// logged at ERROR and returned as false; the dictionary in memory keeps the
// change.
//
// Thread contract: instances share nothing, so separate instances may be
// used on different threads; one instance is used by one thread at a time.
// Every load and save blocks on the secret store.

#ifndef DESKTOP_MAC_DESKTOP_CORE_PERSISTENT_SETTINGS_H_
#define DESKTOP_MAC_DESKTOP_CORE_PERSISTENT_SETTINGS_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cocoa/Core/settings_store.h"

class PersistentSettings {
 public:
  // Reads the store `name` from the installed platform's secret store. A
  // read that succeeds ends a refusal begun by an earlier failed one.
  explicit PersistentSettings(std::string name);
  ~PersistentSettings();

  PersistentSettings(const PersistentSettings&) = delete;
  PersistentSettings& operator=(const PersistentSettings&) = delete;

  const std::string& name() const { return name_; }

  // The dictionary itself (always a JSON object); change it, then Save().
  nlohmann::json& data() { return *data_; }

  // Each saves the whole dictionary and returns whether the store took it.
  bool SetAndSaveObject(const std::string& key, nlohmann::json value);
  // Sets every key of `dictionary` (an object), keeping the others.
  bool UpdateAndSave(const nlohmann::json& dictionary);
  // Replaces the dictionary by an empty one; the item stays.
  bool DeleteAllAndSave();
  bool Save();

  // What the secret store holds now; none when nothing readable is stored.
  std::optional<nlohmann::json> Load() const;

  // Whether this instance's read failed; its saves are then refused.
  bool read_failed() const { return read_failed_; }

  // Sets every key of `dictionary` in the stored `name`, keeping the others,
  // and saves; replaces it by an empty dictionary. What records use to save
  // themselves: refused while a failed read of `name` has not been followed
  // by a successful one.
  static bool Update(const std::string& name, const nlohmann::json& dictionary);
  static bool Clear(const std::string& name);

  // The service of every item: "Drux" for the production application's
  // bundle identifier, else the bundle identifier itself, so other builds
  // keep separate items. Fixed on first use.
  static const std::string& ServiceName();
  static std::string ServiceNameFor(std::string_view bundle_identifier,
                                    std::string_view production_identifier);

 private:
  enum class Purpose { kRead, kMerge };
  PersistentSettings(std::string name, Purpose purpose);

  const std::string name_;
  bool read_failed_ = false;
  std::unique_ptr<nlohmann::json> data_;
};

// The settings store of hosts and accounts, over PersistentSettings: each
// operation reads the named store afresh; Update and Clear are
// PersistentSettings::Update and Clear, refused after a failed Read until a
// Read succeeds. Holds no state of its own.
class SecretSettingsStore final : public SettingsStore {
 public:
  nlohmann::json Read(const std::string& name) override;
  bool Update(const std::string& name,
              const nlohmann::json& dictionary) override;
  bool Clear(const std::string& name) override;
};

#endif  // DESKTOP_MAC_DESKTOP_CORE_PERSISTENT_SETTINGS_H_
