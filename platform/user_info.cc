/*
 * Typed lookups that treat a missing key and a value of another type alike; std::less<> lets them
 * search by string_view without building a std::string.
 */
#include "platform/user_info.h"

namespace platform {

const std::string* UserInfoString(const UserInfo& info, std::string_view key) {
  auto it = info.find(key);
  if (it == info.end()) return nullptr;
  // Points into `info`, so it lasts only as long as that entry.
  return std::get_if<std::string>(&it->second);
}

std::optional<int64_t> UserInfoInteger(const UserInfo& info,
                                       std::string_view key) {
  auto it = info.find(key);
  if (it == info.end()) return std::nullopt;
  if (const int64_t* number = std::get_if<int64_t>(&it->second)) return *number;
  if (const bool* flag = std::get_if<bool>(&it->second)) return *flag ? 1 : 0;
  return std::nullopt;
}

}  // namespace platform
