// The program's user defaults: small typed settings that outlive the process,
// in front of a registration domain of fallback values that is never stored.
//
// A write goes through to the storage at once; a write the storage refuses is
// logged at ERROR and returned as false (the value stays in memory, and the
// next Synchronize tries again). Reads never touch the storage: it is loaded
// once, when the defaults are made.
//
// Thread contract: every operation may be called from any thread; mu_ guards
// the values. Observers are called on the thread that changed the key, after
// the lock is released; observing and changing are expected on the main
// thread, so an observation removed there is not called afterwards.

#ifndef PLATFORM_DEFAULTS_H_
#define PLATFORM_DEFAULTS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "syncer/core/base/mutex.h"

namespace platform {

// Raw bytes, kept apart from text.
struct DefaultsData {
  std::string bytes;
  bool operator==(const DefaultsData&) const = default;
};

struct DefaultsValue {
  using Array = std::vector<DefaultsValue>;
  std::variant<bool, int64_t, double, std::string, DefaultsData, Array> value;
  bool operator==(const DefaultsValue&) const = default;
};

using DefaultsDictionary = std::map<std::string, DefaultsValue, std::less<>>;

// Where the persistent values live.
class DefaultsStorage {
 public:
  virtual ~DefaultsStorage() = default;
  // Fills `values`; false (logged by the storage) when what is stored cannot
  // be read, and `values` is then left empty.
  virtual bool Load(DefaultsDictionary* values) = 0;
  // Replaces everything stored by `values`.
  virtual bool Write(const DefaultsDictionary& values) = 0;
};

class DefaultsObservation;

class Defaults {
 public:
  explicit Defaults(std::unique_ptr<DefaultsStorage> storage);
  ~Defaults();

  Defaults(const Defaults&) = delete;
  Defaults& operator=(const Defaults&) = delete;

  // The stored value, else the registered one, else none.
  std::optional<DefaultsValue> Get(std::string_view key) const;
  // Typed reads convert numbers, booleans and numeric texts between each
  // other; anything else, or no value, reads as false, 0 or none.
  bool GetBool(std::string_view key) const;
  int64_t GetInteger(std::string_view key) const;
  double GetDouble(std::string_view key) const;
  // Texts, and numbers by their decimal text.
  std::optional<std::string> GetString(std::string_view key) const;
  std::optional<std::string> GetData(std::string_view key) const;
  std::optional<DefaultsValue::Array> GetArray(std::string_view key) const;

  // Each returns false when the storage refused the write.
  bool Set(std::string_view key, DefaultsValue value);
  bool SetBool(std::string_view key, bool value);
  bool SetInteger(std::string_view key, int64_t value);
  bool SetDouble(std::string_view key, double value);
  bool SetString(std::string_view key, std::string value);
  bool SetData(std::string_view key, std::string bytes);
  bool Remove(std::string_view key);

  // Adds fallback values; a later registration of a key replaces the earlier.
  void RegisterDefaults(const DefaultsDictionary& values);
  // Removes every stored value (the registered ones stay).
  bool RemovePersistentDomain();
  // Writes again what an earlier refused write left unsaved.
  bool Synchronize();

  // Calls `changed` after every set or removal of `key`, until the returned
  // observation is destroyed.
  std::unique_ptr<DefaultsObservation> Observe(std::string key,
                                               std::function<void()> changed);

 private:
  friend class DefaultsObservation;
  struct Observer;

  std::optional<DefaultsValue> GetLocked(std::string_view key) const;
  // Writes the values when they changed; logs a refusal.
  bool WriteLocked();
  // Calls the observers of `keys`; runs without the lock.
  void Notify(const std::vector<std::string>& keys);
  void RemoveObserver(const Observer* observer);

  mutable syncer::Mutex mu_;
  std::unique_ptr<DefaultsStorage> storage_;
  DefaultsDictionary values_;       // guarded by mu_
  DefaultsDictionary registered_;   // guarded by mu_
  bool unsaved_ = false;            // guarded by mu_
  std::vector<std::shared_ptr<Observer>> observers_;  // guarded by mu_
};

class DefaultsObservation {
 public:
  ~DefaultsObservation();
  DefaultsObservation(const DefaultsObservation&) = delete;
  DefaultsObservation& operator=(const DefaultsObservation&) = delete;

 private:
  friend class Defaults;
  DefaultsObservation(Defaults* defaults, const Defaults::Observer* observer)
      : defaults_(defaults), observer_(observer) {}

  Defaults* const defaults_;
  const Defaults::Observer* const observer_;
};

}  // namespace platform

#endif  // PLATFORM_DEFAULTS_H_
