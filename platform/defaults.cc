/*
 * Keeps settings in two maps, stored and registered, and answers reads from memory. A read copies
 * the value under the lock, and the typed readers convert that copy after the lock is released. A
 * change goes through three steps: alter the map and mark it unsaved, write the whole map to the
 * storage, then release the lock and call the observers of the key. A refused write leaves the
 * mark set, so the next write attempt carries that change too.
 */
#include "platform/defaults.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "syncer/core/base/log.h"

namespace platform {
namespace {

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' ||
                           text.front() == '\n')) {
    text.remove_prefix(1);
  }
  return text;
}

// The leading number of a text ("12abc" reads 12); 0 when there is none.
double LeadingNumber(std::string_view text) {
  // strtod needs a terminated string, which a string_view does not promise, hence the copy.
  const std::string copy(TrimLeft(text));
  return std::strtod(copy.c_str(), nullptr);
}

// Doubles beyond the range of int64_t would be undefined to convert.
int64_t ClampToInteger(double value) {
  // NaN compares false with both bounds below and would reach the cast, so it is taken out first.
  if (std::isnan(value)) return 0;
  // The bound is 2^63. INT64_MAX has no exact double and rounds up to it, so the test has to
  // include equality. Values inside the range lose their fraction: 2.75 gives 2.
  if (value >= 9.2233720368547758e18) return INT64_MAX;
  if (value <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(value);
}

// Gives the shortest text that reads back as the same double, whatever the locale: 2.75 stays
// "2.75" and 1e300 becomes "1e+300". Such a text has at most 24 characters, so the buffer is large
// enough.
std::string ShortestText(double value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, end);
}

}  // namespace

// Shared ownership lets Notify keep an observer alive while calling it, even if its observation is
// destroyed meanwhile.
struct Defaults::Observer {
  std::string key;
  std::function<void()> changed;
};

Defaults::Defaults(std::unique_ptr<DefaultsStorage> storage)
    : storage_(std::move(storage)) {
  DefaultsDictionary loaded;
  // After a failed load the values start empty and are not marked unsaved, so nothing is written
  // over the storage until the first change.
  if (storage_->Load(&loaded)) values_ = std::move(loaded);
}

Defaults::~Defaults() = default;

std::optional<DefaultsValue> Defaults::Get(std::string_view key) const {
  syncer::MutexLock lock(&mu_);
  return GetLocked(key);
}

// The caller holds mu_. The maps compare with std::less<>, so the lookup needs no temporary
// string.
std::optional<DefaultsValue> Defaults::GetLocked(std::string_view key) const {
  if (auto it = values_.find(key); it != values_.end()) return it->second;
  if (auto it = registered_.find(key); it != registered_.end()) {
    return it->second;
  }
  return std::nullopt;
}

// A text is true when its first character after blanks is Y, y, T or t, or when it starts with a
// number other than 0. So "YES" and " 12px" are true, "no" and "0" are false. Data and arrays are
// false.
bool Defaults::GetBool(std::string_view key) const {
  const std::optional<DefaultsValue> found = Get(key);
  if (!found) return false;
  const auto& v = found->value;
  if (auto* b = std::get_if<bool>(&v)) return *b;
  if (auto* i = std::get_if<int64_t>(&v)) return *i != 0;
  if (auto* d = std::get_if<double>(&v)) return *d != 0;
  if (auto* s = std::get_if<std::string>(&v)) {
    const std::string_view text = TrimLeft(*s);
    if (!text.empty() && std::string_view("YyTt").find(text[0]) !=
                             std::string_view::npos) {
      return true;
    }
    return LeadingNumber(text) != 0;
  }
  return false;
}

int64_t Defaults::GetInteger(std::string_view key) const {
  const std::optional<DefaultsValue> found = Get(key);
  if (!found) return 0;
  const auto& v = found->value;
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (auto* i = std::get_if<int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return ClampToInteger(*d);
  if (auto* s = std::get_if<std::string>(&v)) {
    // Words have no leading number, so "YES" reads as 0 here although GetBool takes it as true.
    return ClampToInteger(LeadingNumber(*s));
  }
  return 0;
}

double Defaults::GetDouble(std::string_view key) const {
  const std::optional<DefaultsValue> found = Get(key);
  if (!found) return 0;
  const auto& v = found->value;
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  // Integers beyond 2^53 may be rounded, as a double cannot hold them all.
  if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* s = std::get_if<std::string>(&v)) return LeadingNumber(*s);
  return 0;
}

std::optional<std::string> Defaults::GetString(std::string_view key) const {
  const std::optional<DefaultsValue> found = Get(key);
  if (!found) return std::nullopt;
  const auto& v = found->value;
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* b = std::get_if<bool>(&v)) return *b ? "1" : "0";
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v)) return ShortestText(*d);
  return std::nullopt;
}

std::optional<std::string> Defaults::GetData(std::string_view key) const {
  std::optional<DefaultsValue> found = Get(key);
  if (!found) return std::nullopt;
  if (auto* data = std::get_if<DefaultsData>(&found->value)) {
    // `found` is this call's own copy, so its bytes can be moved out without touching the stored
    // value.
    return std::move(data->bytes);
  }
  return std::nullopt;
}

std::optional<DefaultsValue::Array> Defaults::GetArray(
    std::string_view key) const {
  std::optional<DefaultsValue> found = Get(key);
  if (!found) return std::nullopt;
  if (auto* array = std::get_if<DefaultsValue::Array>(&found->value)) {
    return std::move(*array);
  }
  return std::nullopt;
}

bool Defaults::Set(std::string_view key, DefaultsValue value) {
  bool written;
  {
    syncer::MutexLock lock(&mu_);
    values_.insert_or_assign(std::string(key), std::move(value));
    // Marked even when the new value equals the old one; setting the same value again still writes
    // and notifies.
    unsaved_ = true;
    written = WriteLocked();
  }
  // Called without the lock, because observers may read or set values, and those calls take mu_
  // themselves.
  Notify({std::string(key)});
  return written;
}

bool Defaults::SetBool(std::string_view key, bool value) {
  return Set(key, DefaultsValue{value});
}
bool Defaults::SetInteger(std::string_view key, int64_t value) {
  return Set(key, DefaultsValue{value});
}
bool Defaults::SetDouble(std::string_view key, double value) {
  return Set(key, DefaultsValue{value});
}
bool Defaults::SetString(std::string_view key, std::string value) {
  return Set(key, DefaultsValue{std::move(value)});
}
bool Defaults::SetData(std::string_view key, std::string bytes) {
  return Set(key, DefaultsValue{DefaultsData{std::move(bytes)}});
}

bool Defaults::Remove(std::string_view key) {
  bool written = true;
  {
    syncer::MutexLock lock(&mu_);
    auto it = values_.find(key);
    // A key that is only registered counts as absent here: nothing is written and no observer is
    // called.
    if (it == values_.end()) return true;
    values_.erase(it);
    unsaved_ = true;
    written = WriteLocked();
  }
  Notify({std::string(key)});
  return written;
}

// Neither marks the values unsaved nor calls observers, even where a fallback changes what Get
// returns.
void Defaults::RegisterDefaults(const DefaultsDictionary& values) {
  syncer::MutexLock lock(&mu_);
  for (const auto& [key, value] : values) {
    registered_.insert_or_assign(key, value);
  }
}

bool Defaults::RemovePersistentDomain() {
  std::vector<std::string> removed;
  bool written;
  {
    syncer::MutexLock lock(&mu_);
    // The keys are collected before the map is cleared, since Notify needs them afterwards.
    for (const auto& entry : values_) removed.push_back(entry.first);
    values_.clear();
    unsaved_ = true;
    written = WriteLocked();
  }
  Notify(removed);
  return written;
}

bool Defaults::Synchronize() {
  syncer::MutexLock lock(&mu_);
  return WriteLocked();
}

bool Defaults::WriteLocked() {
  if (!unsaved_) return true;
  if (!storage_->Write(values_)) {
    LOG(ERROR) << "Could not save the user defaults";
    return false;
  }
  // Cleared only after success. If setting one key is refused and setting a second one succeeds,
  // that second write saves both.
  unsaved_ = false;
  return true;
}

std::unique_ptr<DefaultsObservation> Defaults::Observe(
    std::string key, std::function<void()> changed) {
  auto observer =
      std::make_shared<Observer>(Observer{std::move(key), std::move(changed)});
  // Taken before the move empties `observer`; it serves as the identity by which RemoveObserver
  // finds the entry.
  const Observer* raw = observer.get();
  {
    syncer::MutexLock lock(&mu_);
    observers_.push_back(std::move(observer));
  }
  // The constructor is private, so std::make_unique cannot reach it. The observation keeps a plain
  // pointer to this object and must be destroyed before it.
  return std::unique_ptr<DefaultsObservation>(
      new DefaultsObservation(this, raw));
}

void Defaults::RemoveObserver(const Observer* observer) {
  syncer::MutexLock lock(&mu_);
  std::erase_if(observers_, [observer](const std::shared_ptr<Observer>& o) {
    return o.get() == observer;
  });
}

void Defaults::Notify(const std::vector<std::string>& keys) {
  std::vector<std::shared_ptr<Observer>> to_call;
  {
    syncer::MutexLock lock(&mu_);
    for (const auto& observer : observers_) {
      for (const std::string& key : keys) {
        if (observer->key == key) {
          to_call.push_back(observer);
          // One match is enough, so an observer is called once per change however many keys are
          // listed.
          break;
        }
      }
    }
  }
  for (const auto& observer : to_call) observer->changed();
}

DefaultsObservation::~DefaultsObservation() {
  defaults_->RemoveObserver(observer_);
}

}  // namespace platform
