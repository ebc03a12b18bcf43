// The user activity with which the desktop reports that the user opened a
// document index hit, and the object it names.
//
// Thread contract: pure functions.

#ifndef DESKTOP_MAC_DESKTOP_SPOTLIGHT_SPOTLIGHT_ACTIVITY_H_
#define DESKTOP_MAC_DESKTOP_SPOTLIGHT_SPOTLIGHT_ACTIVITY_H_

#include <optional>
#include <string>

#include "platform/user_info.h"

inline constexpr char kSpotlightActivityType[] = "CSSearchableItemActionType";
inline constexpr char kSpotlightActivityIdentifierKey[] =
    "CSSearchableItemActivityIdentifier";
// The launch source of windows opened from a hit.
inline constexpr char kSpotlightOpenSource[] = "spotlight-open";

// What an opened hit opens: the account and the thread, two server ids.
struct SpotlightActivityTarget {
  std::string user_id;
  std::string object_id;

  bool operator==(const SpotlightActivityTarget&) const = default;
};

bool IsSpotlightActivity(const platform::UserActivity& activity);
// None unless the identifier is exactly two 11-character parts.
std::optional<SpotlightActivityTarget> GetTargetFromSpotlightActivity(
    const platform::UserActivity& activity);

#endif  // DESKTOP_MAC_DESKTOP_SPOTLIGHT_SPOTLIGHT_ACTIVITY_H_
