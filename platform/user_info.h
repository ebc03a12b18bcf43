// The small dictionaries that notifications and user activities carry:
// string keys to texts, integers or booleans.
//
// Thread contract: value types; no shared state.

#ifndef PLATFORM_USER_INFO_H_
#define PLATFORM_USER_INFO_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace platform {

using UserInfoValue = std::variant<std::string, int64_t, bool>;
using UserInfo = std::map<std::string, UserInfoValue, std::less<>>;

// The text under `key`; null when absent or not a text.
const std::string* UserInfoString(const UserInfo& info, std::string_view key);
// The number under `key` (a boolean counts as 0 or 1); none otherwise.
std::optional<int64_t> UserInfoInteger(const UserInfo& info,
                                       std::string_view key);

// A user activity the program publishes (what the user is looking at) or
// receives (an activity handed to it from outside).
struct UserActivity {
  std::string activity_type;
  std::string title;
  UserInfo user_info;
  std::optional<std::string> webpage_url;
  bool needs_save = false;
};

// The activity type of a web page opened as a link into the program.
inline constexpr char kUserActivityTypeBrowsingWeb[] =
    "NSUserActivityTypeBrowsingWeb";

}  // namespace platform

#endif  // PLATFORM_USER_INFO_H_
