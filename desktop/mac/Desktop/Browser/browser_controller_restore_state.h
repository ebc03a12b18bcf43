// The saved layout of one main window with its tab group, as kept in the
// user defaults between runs: the objects of its tabs, its own object, its
// account, its content rectangle and whether it was miniaturized. The
// archive is JSON with a version; an archive that does not read as this
// version is refused whole.
//
// Thread contract: stateless; any thread.

#ifndef DESKTOP_MAC_DESKTOP_BROWSER_BROWSER_CONTROLLER_RESTORE_STATE_H_
#define DESKTOP_MAC_DESKTOP_BROWSER_BROWSER_CONTROLLER_RESTORE_STATE_H_

#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"

struct BrowserControllerRestoreState {
  static constexpr int kArchiveVersion = 1;

  std::vector<std::string> tab_object_ids;
  std::optional<std::string> object_id;
  std::string user_id;
  platform::Rect window_content_rect;
  bool window_is_miniaturized = false;

  bool operator==(const BrowserControllerRestoreState&) const = default;

  // The archive of `states`, front window first.
  static std::string Archive(const std::vector<BrowserControllerRestoreState>& states);
  // The records of `archive`; none, with `error` set, when it is not JSON of
  // this version or a record lacks a field.
  static std::optional<std::vector<BrowserControllerRestoreState>> Unarchive(
      const std::string& archive, std::string* error);
};

#endif  // DESKTOP_MAC_DESKTOP_BROWSER_BROWSER_CONTROLLER_RESTORE_STATE_H_
