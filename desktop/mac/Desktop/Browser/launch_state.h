// The windows waiting to be opened once the accounts run: one process-wide
// pending list of launch items, filled from the restored window layout and
// from links, activities and files handed to the program, and taken whole,
// once, when the first windows are made. Until a new list is made, items
// added after that are dropped (the routes open at once instead).
//
// Thread contract: main thread only; no locks.

#ifndef DESKTOP_MAC_DESKTOP_BROWSER_LAUNCH_STATE_H_
#define DESKTOP_MAC_DESKTOP_BROWSER_LAUNCH_STATE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Window;
}  // namespace platform

// One window to open.
class LaunchStateItem {
 public:
  LaunchStateItem() = default;
  virtual ~LaunchStateItem() = default;

  // None opens the account's start screen. Import items have none.
  virtual std::optional<std::string> object_id() const { return object_id_; }
  void set_object_id(std::optional<std::string> id) { object_id_ = std::move(id); }

  // When not empty, the first is shown and the others become its tabs.
  std::vector<std::string> tab_object_ids;
  std::optional<std::string> secret_path;
  // None: the active user.
  std::optional<std::string> user_id;
  std::optional<std::string> source;
  // Opened after all others, so that it ends in front.
  bool focus_window = false;
  bool open_copy_template_dialog = false;
  // Called with the new window before its tabs are added.
  std::function<void(platform::Window*)> handler;

 private:
  std::optional<std::string> object_id_;
};

// One file to import for the account instead of an object to open.
class ImportLaunchStateItem : public LaunchStateItem {
 public:
  explicit ImportLaunchStateItem(std::string file_path) : file_path_(std::move(file_path)) {}

  std::optional<std::string> object_id() const override { return std::nullopt; }
  const std::string& file_path() const { return file_path_; }

 private:
  const std::string file_path_;
};

class LaunchState {
 public:
  using Items = std::vector<std::shared_ptr<LaunchStateItem>>;

  // --- The pending list ---------------------------------------------------------

  // Replaces the pending list, with its items, by an empty one.
  static void CreateNewLaunchState();
  // Appends to the pending list; dropped when it was consumed.
  static void AddPendingItem(std::shared_ptr<LaunchStateItem> item);
  // The pending list, leaving none; null when it was consumed.
  static std::unique_ptr<LaunchState> Consume();
  static bool Consumed();
  // The user of the first pending item that names one.
  static std::optional<std::string> DefaultUserId();

  // --- One list -----------------------------------------------------------------------

  void AddItem(std::shared_ptr<LaunchStateItem> item) { items_.push_back(std::move(item)); }
  const Items& items() const { return items_; }

 private:
  Items items_;
};

#endif  // DESKTOP_MAC_DESKTOP_BROWSER_LAUNCH_STATE_H_
