/*
 * Turns a dictionary of typed values into JSON text and back, one JSON kind for each value kind.
 * ToJson and FromJson are inverses and both recurse through arrays, so a new kind needs a branch
 * in each. Load is all or nothing: one value that FromJson refuses empties the whole dictionary.
 * Write builds the complete text first and only then touches the disk.
 */
#include "platform/linux/json_defaults_storage.h"

#include <nlohmann/json.hpp>

#include "platform/linux/private_file.h"
#include "syncer/core/base/base64.h"
#include "syncer/core/base/log.h"

namespace platform {
namespace {

using Json = nlohmann::json;

constexpr char kDataKey[] = "data";

// The branch is picked at compile time from the type the variant holds; kinds without a branch of
// their own go straight to the matching JSON constructor.
Json ToJson(const DefaultsValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, DefaultsData>) {
          std::string text = v.bytes;
          syncer::modp_b64_encode(&text);
          return Json{{kDataKey, std::move(text)}};
        } else if constexpr (std::is_same_v<T, DefaultsValue::Array>) {
          // A default Json is null, so the explicit array keeps an empty list as [] and not null,
          // which FromJson refuses.
          Json array = Json::array();
          for (const DefaultsValue& element : v) array.push_back(ToJson(element));
          return array;
        } else {
          return Json(v);
        }
      },
      value.value);
}

// On false, *out is left as it was: arrays and data are built in locals and moved in at the end.
bool FromJson(const Json& json, DefaultsValue* out) {
  switch (json.type()) {
    case Json::value_t::boolean:
      out->value = json.get<bool>();
      return true;
    case Json::value_t::number_integer:
      out->value = json.get<int64_t>();
      return true;
    case Json::value_t::number_unsigned:
      // The parser reports integers without a minus sign as unsigned, so 7 comes here and -7 does
      // not. 9223372036854775808 is one past INT64_MAX and becomes a double.
      if (json.get<uint64_t>() > INT64_MAX) {
        out->value = json.get<double>();
      } else {
        out->value = json.get<int64_t>();
      }
      return true;
    case Json::value_t::number_float:
      out->value = json.get<double>();
      return true;
    case Json::value_t::string:
      out->value = json.get<std::string>();
      return true;
    case Json::value_t::array: {
      DefaultsValue::Array array;
      for (const Json& element : json) {
        if (!FromJson(element, &array.emplace_back())) return false;
      }
      out->value = std::move(array);
      return true;
    }
    case Json::value_t::object: {
      // The order matters: operator[] on a const object needs the key to exist.
      if (json.size() != 1 || !json.contains(kDataKey) ||
          !json[kDataKey].is_string()) {
        return false;
      }
      const std::string& text = json[kDataKey].get_ref<const std::string&>();
      // Room for the decoder, cut to the real size below: "AA==" gets 4 / 4 * 3 + 3 = 6 bytes and
      // decodes to 1.
      std::string bytes(text.size() / 4 * 3 + 3, '\0');
      const int64_t size =
          syncer::modp_b64_decode(bytes.data(), text.data(), text.size());
      if (size < 0) return false;
      bytes.resize(static_cast<size_t>(size));
      out->value = DefaultsData{std::move(bytes)};
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

JsonDefaultsStorage::JsonDefaultsStorage(std::string path)
    : path_(std::move(path)) {}

bool JsonDefaultsStorage::Load(DefaultsDictionary* values) {
  values->clear();
  Json json;
  if (!ReadJsonObjectFile(path_, &json)) return false;
  for (const auto& [key, stored] : json.items()) {
    DefaultsValue value;
    if (!FromJson(stored, &value)) {
      LOG(ERROR) << "User defaults in " << path_
                 << " hold a value of an unknown kind; starting without them";
      // Drops the entries already added before the bad one.
      values->clear();
      return false;
    }
    values->emplace(key, std::move(value));
  }
  return true;
}

bool JsonDefaultsStorage::Write(const DefaultsDictionary& values) {
  Json json = Json::object();
  for (const auto& [key, value] : values) json[key] = ToJson(value);
  std::string text;
  try {
    // dump() throws on invalid UTF-8. Nothing on disk has changed yet, so the last saved file
    // stays.
    text = json.dump();
  } catch (const Json::exception&) {
    LOG(ERROR) << "User defaults hold a text that is not UTF-8; not saved";
    return false;
  }
  const size_t slash = path_.find_last_of('/');
  if (slash != std::string::npos && !MakePrivateFolder(path_.substr(0, slash))) {
    return false;
  }
  return WritePrivateFile(path_, text);
}

}  // namespace platform
