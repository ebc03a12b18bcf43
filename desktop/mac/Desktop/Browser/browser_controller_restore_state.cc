/*
 * Turns window records into a JSON text and back. Archiving wraps the list of records in an object
 * with a version number, and unarchiving checks that wrapper before it reads the records in their
 * stored order. A record that fails its checks refuses the whole archive, so a caller gets the
 * full list or none.
 */
#include "desktop/mac/Desktop/Browser/browser_controller_restore_state.h"

#include <nlohmann/json.hpp>

#include "cocoa/Core/json.h"

namespace {

constexpr char kVersion[] = "version";
constexpr char kWindows[] = "windows";
constexpr char kTabObjectIds[] = "tab-object-ids";
constexpr char kObjectId[] = "object-id";
constexpr char kUserId[] = "user-id";
constexpr char kWindowContentRect[] = "window-content-rect";
constexpr char kWindowIsMiniaturized[] = "window-is-miniaturized";

// The rectangle becomes an array of four numbers in the order x, y, width, height, which FromJson
// reads back by position.
nlohmann::json ToJson(const BrowserControllerRestoreState& state) {
  const platform::Rect& rect = state.window_content_rect;
  nlohmann::json record = {
      {kTabObjectIds, state.tab_object_ids},
      {kUserId, state.user_id},
      {kWindowContentRect, {rect.x(), rect.y(), rect.size.width, rect.size.height}},
      {kWindowIsMiniaturized, state.window_is_miniaturized},
  };
  // An absent id leaves the key out rather than writing null, because FromJson refuses an object
  // id that is present but not a string. An empty id is written and comes back as an empty string,
  // distinct from none.
  if (state.object_id) record[kObjectId] = *state.object_id;
  return record;
}

std::optional<BrowserControllerRestoreState> FromJson(const nlohmann::json& record) {
  if (!record.is_object()) return std::nullopt;
  const auto tabs = record.find(kTabObjectIds);
  const auto user = record.find(kUserId);
  const auto rect = record.find(kWindowContentRect);
  const auto miniaturized = record.find(kWindowIsMiniaturized);
  const auto object = record.find(kObjectId);
  // Shapes are checked before a value is taken, since get throws on a value of the wrong type. The
  // object id alone may be missing.
  if (tabs == record.end() || !tabs->is_array() || user == record.end() ||
      !user->is_string() || rect == record.end() || !rect->is_array() || rect->size() != 4 ||
      miniaturized == record.end() || !miniaturized->is_boolean() ||
      (object != record.end() && !object->is_string())) {
    return std::nullopt;
  }
  BrowserControllerRestoreState state;
  for (const nlohmann::json& id : *tabs) {
    if (!id.is_string()) return std::nullopt;
    state.tab_object_ids.push_back(id.get<std::string>());
  }
  // The size was checked above, so once these four are known to be numbers the indexing and
  // conversions below cannot fail.
  for (const nlohmann::json& number : *rect) {
    if (!number.is_number()) return std::nullopt;
  }
  state.user_id = user->get<std::string>();
  state.window_content_rect = {{(*rect)[0].get<double>(), (*rect)[1].get<double>()},
                               {(*rect)[2].get<double>(), (*rect)[3].get<double>()}};
  state.window_is_miniaturized = miniaturized->get<bool>();
  if (object != record.end()) state.object_id = object->get<std::string>();
  return state;
}

}  // namespace

std::string BrowserControllerRestoreState::Archive(
    const std::vector<BrowserControllerRestoreState>& states) {
  nlohmann::json windows = nlohmann::json::array();
  for (const BrowserControllerRestoreState& state : states) windows.push_back(ToJson(state));
  const nlohmann::json archive = {{kVersion, kArchiveVersion}, {kWindows, windows}};
  return archive.dump();
}

std::optional<std::vector<BrowserControllerRestoreState>> BrowserControllerRestoreState::Unarchive(
    const std::string& archive, std::string* error) {
  std::optional<nlohmann::json> value = JSON::Value(archive, error);
  if (!value) return std::nullopt;
  if (!value->is_object()) {
    *error = "not a dictionary";
    return std::nullopt;
  }
  const auto version = value->find(kVersion);
  // A version stored as text or as 1.0 is refused like a different number, because the value has
  // to be an integer equal to kArchiveVersion.
  if (version == value->end() || !version->is_number_integer() ||
      version->get<int64_t>() != kArchiveVersion) {
    *error = "unknown version";
    return std::nullopt;
  }
  const auto windows = value->find(kWindows);
  if (windows == value->end() || !windows->is_array()) {
    *error = "no window list";
    return std::nullopt;
  }
  std::vector<BrowserControllerRestoreState> states;
  // The index goes into the error text and counts from zero, so a bad second record reads as
  // window record 1.
  for (size_t i = 0; i < windows->size(); ++i) {
    std::optional<BrowserControllerRestoreState> state = FromJson((*windows)[i]);
    if (!state) {
      *error = "window record " + std::to_string(i) + " is incomplete";
      return std::nullopt;
    }
    states.push_back(std::move(*state));
  }
  return states;
}
