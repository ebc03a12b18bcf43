#include "desktop/mac/Desktop/Core/persistent_settings.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cocoa/Core/json.h"
#include "config/deployment_config.h"
#include "platform/bundle.h"
#include "platform/platform.h"
#include "platform/secret_store.h"
#include "syncer/core/base/base64.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/mutex.h"

namespace {

using nlohmann::json;

constexpr char kDataKey[] = "$data";
// Deeper nesting than any store writes is damage, not data.
constexpr int kMaxDepth = 32;

// `value` with every byte value written as {"$data": base64}.
json Wrapped(const json& value) {
  if (value.is_binary()) {
    std::string text(value.get_binary().begin(), value.get_binary().end());
    syncer::modp_b64_encode(&text);
    return json{{kDataKey, std::move(text)}};
  }
  if (value.is_object()) {
    json out = json::object();
    for (const auto& item : value.items()) {
      out[item.key()] = Wrapped(item.value());
    }
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const json& element : value) out.push_back(Wrapped(element));
    return out;
  }
  return value;
}

// A dictionary whose only key is "$data", with a text value.
bool IsWrapper(const json& value) {
  if (!value.is_object() || value.size() != 1) return false;
  const auto it = value.find(kDataKey);
  return it != value.end() && it->is_string();
}

// Sets `bytes` to the bytes of a wrapper's text; false when it is not base64.
bool Unwrapped(const std::string& text, json* bytes) {
  std::vector<uint8_t> decoded(text.size() / 4 * 3 + 3);
  const int64_t size = syncer::modp_b64_decode(
      reinterpret_cast<char*>(decoded.data()), text.data(), text.size());
  if (size < 0) return false;
  decoded.resize(static_cast<size_t>(size));
  *bytes = json::binary(std::move(decoded));
  return true;
}

// Turns the wrappers of Wrapped back into bytes, in place. False when one
// does not decode or the nesting is too deep.
bool Unwrap(json* value, int depth) {
  if (depth > kMaxDepth) return false;
  if (IsWrapper(*value)) {
    return Unwrapped(value->at(kDataKey).get<std::string>(), value);
  }
  if (value->is_object()) {
    for (auto& item : value->items()) {
      if (!Unwrap(&item.value(), depth + 1)) return false;
    }
  } else if (value->is_array()) {
    for (json& element : *value) {
      if (!Unwrap(&element, depth + 1)) return false;
    }
  }
  return true;
}

platform::SecretStore* Store() {
  return platform::Platform::Current()->secret_store();
}

// The names whose last read for their contents failed, for the platform
// installed when they were noted (a platform installed since starts with
// none). A save's own merge read does not count: what it writes was not
// built from it, and its failure refuses that save alone.
class Refusals {
 public:
  static Refusals* Get() {
    static Refusals* const refusals = new Refusals;
    return refusals;
  }

  // A read of `name` for its contents (not a save's merge) ended.
  void NoteRead(const std::string& name, bool failed) {
    syncer::MutexLock lock(&mu_);
    Sync();
    if (failed) {
      names_.insert(name);
    } else {
      names_.erase(name);
    }
  }

  bool Refused(const std::string& name) {
    syncer::MutexLock lock(&mu_);
    Sync();
    return names_.count(name) != 0;
  }

 private:
  void Sync() {
    const uint64_t generation = platform::Platform::Generation();
    if (generation != generation_) {
      generation_ = generation;
      names_.clear();
    }
  }

  syncer::Mutex mu_;
  uint64_t generation_ = 0;          // guarded by mu_
  std::set<std::string> names_;      // guarded by mu_
};

enum class ReadOutcome { kRead, kNothing, kFailed };

// The stored dictionary of `name` into `value`; kNothing for a missing item
// and for data that is no dictionary (logged), kFailed when the secret store
// failed (logged).
ReadOutcome ReadStored(const std::string& service, const std::string& name,
                       json* value) {
  std::string secret;
  switch (Store()->Find(service, name, &secret)) {
    case platform::SecretResult::kOk:
      break;
    case platform::SecretResult::kNotFound:
      return ReadOutcome::kNothing;
    case platform::SecretResult::kFailed:
      LOG(ERROR) << "Could not load persistent settings from keychain: "
                 << name;
      return ReadOutcome::kFailed;
  }
  std::string error;
  std::optional<json> parsed = JSON::Value(secret, &error);
  if (!parsed || !parsed->is_object() || !Unwrap(&*parsed, 0)) {
    // Read as empty, so the next save replaces it.
    LOG(ERROR) << "Persistent settings " << name
               << " hold no dictionary; reading them as empty ("
               << secret.size() << " bytes)";
    return ReadOutcome::kNothing;
  }
  *value = std::move(*parsed);
  return ReadOutcome::kRead;
}

}  // namespace

PersistentSettings::PersistentSettings(std::string name)
    : PersistentSettings(std::move(name), Purpose::kRead) {}

PersistentSettings::PersistentSettings(std::string name, Purpose purpose)
    : name_(std::move(name)), data_(std::make_unique<json>(json::object())) {
  read_failed_ =
      ReadStored(ServiceName(), name_, data_.get()) == ReadOutcome::kFailed;
  if (purpose == Purpose::kRead) Refusals::Get()->NoteRead(name_, read_failed_);
}

PersistentSettings::~PersistentSettings() = default;

bool PersistentSettings::SetAndSaveObject(const std::string& key, json value) {
  (*data_)[key] = std::move(value);
  return Save();
}

bool PersistentSettings::UpdateAndSave(const json& dictionary) {
  CHECK(dictionary.is_object());
  for (const auto& item : dictionary.items()) {
    (*data_)[item.key()] = item.value();
  }
  return Save();
}

bool PersistentSettings::DeleteAllAndSave() {
  *data_ = json::object();
  return Save();
}

bool PersistentSettings::Save() {
  if (read_failed_ || Refusals::Get()->Refused(name_)) {
    LOG(ERROR) << "Refusing to save persistent settings " << name_
               << ": the secret store could not be read, and may still hold "
                  "what a save would replace";
    return false;
  }
  std::string error;
  const std::optional<std::string> text =
      JSON::Representation(Wrapped(*data_), &error);
  if (!text) {
    LOG(ERROR) << "Could not save persistent settings " << name_ << ": "
               << error;
    return false;
  }
  if (Store()->Save(ServiceName(), name_, *text) !=
      platform::SecretResult::kOk) {
    LOG(ERROR) << "Could not save persistent settings to keychain: " << name_;
    return false;
  }
  return true;
}

std::optional<json> PersistentSettings::Load() const {
  json value;
  if (ReadStored(ServiceName(), name_, &value) != ReadOutcome::kRead) {
    return std::nullopt;
  }
  return value;
}

bool PersistentSettings::Update(const std::string& name,
                                const nlohmann::json& dictionary) {
  return PersistentSettings(name, Purpose::kMerge).UpdateAndSave(dictionary);
}

bool PersistentSettings::Clear(const std::string& name) {
  return PersistentSettings(name, Purpose::kMerge).DeleteAllAndSave();
}

const std::string& PersistentSettings::ServiceName() {
  static const std::string* const name = new std::string(
      ServiceNameFor(platform::Platform::Current()->bundle().identifier(),
                     deployment_config::kProductionBundleIdentifier));
  return *name;
}

std::string PersistentSettings::ServiceNameFor(
    std::string_view bundle_identifier,
    std::string_view production_identifier) {
  return bundle_identifier == production_identifier
             ? std::string("Drux")
             : std::string(bundle_identifier);
}

nlohmann::json SecretSettingsStore::Read(const std::string& name) {
  return PersistentSettings(name).data();
}

bool SecretSettingsStore::Update(const std::string& name,
                                 const nlohmann::json& dictionary) {
  return PersistentSettings::Update(name, dictionary);
}

bool SecretSettingsStore::Clear(const std::string& name) {
  return PersistentSettings::Clear(name);
}
