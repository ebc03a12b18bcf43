/*
 * Recognises a spotlight activity by its type and splits its identifier into a user id and an
 * object id. The two functions are independent: the decoder does not check the type.
 */
#include "desktop/mac/Desktop/Spotlight/spotlight_activity.h"

namespace {

constexpr size_t kServerIdLength = 11;

}  // namespace

bool IsSpotlightActivity(const platform::UserActivity& activity) {
  return activity.activity_type == kSpotlightActivityType;
}

std::optional<SpotlightActivityTarget> GetTargetFromSpotlightActivity(
    const platform::UserActivity& activity) {
  const std::string* identifier =
      platform::UserInfoString(activity.user_info, kSpotlightActivityIdentifierKey);
  if (identifier == nullptr) return std::nullopt;
  const size_t slash = identifier->find('/');
  // Exactly one slash is accepted, so "a/b/c" and "ab" both give none.
  if (slash == std::string::npos ||
      identifier->find('/', slash + 1) != std::string::npos) {
    return std::nullopt;
  }
  // Even when the slash is the last character, slash + 1 equals the length, so substr returns an
  // empty part, which the length check then rejects.
  SpotlightActivityTarget target{identifier->substr(0, slash),
                                 identifier->substr(slash + 1)};
  if (target.user_id.size() != kServerIdLength ||
      target.object_id.size() != kServerIdLength) {
    return std::nullopt;
  }
  return target;
}
