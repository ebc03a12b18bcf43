// The other accounts' unread counts as the page reads them: one
// syncer.LinkedAccountData entry per account in an UPDATE_LINKED_ACCOUNT_DATA
// message, with the time it was read.
//
// Thread contract: main thread only (reads the running account container).

#ifndef DESKTOP_MAC_DESKTOP_WEBVIEW_LINKED_ACCOUNT_DATA_H_
#define DESKTOP_MAC_DESKTOP_WEBVIEW_LINKED_ACCOUNT_DATA_H_

#include <string>
#include <vector>

namespace proto::bridge {
class ToJs;
}  // namespace proto::bridge

class LinkedAccountData {
 public:
  // The signed-in accounts other than `user_id`; none without a container.
  static std::vector<std::string> OtherSignedInUserIds(const std::string& user_id);
  // Appends `user_id`'s entry (a count of 0 without an engine owner),
  // making `message` an UPDATE_LINKED_ACCOUNT_DATA.
  static void AddLinkedAccountDataForUserId(const std::string& user_id,
                                            proto::bridge::ToJs* message);
};

#endif  // DESKTOP_MAC_DESKTOP_WEBVIEW_LINKED_ACCOUNT_DATA_H_
