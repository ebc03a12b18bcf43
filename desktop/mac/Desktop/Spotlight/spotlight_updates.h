// The plan of one change set for the document index: at most one item per
// thread, in the order first planned. Threads are planned before documents
// and documents before changed thumbnails, so a document's data replaces
// its thread's; a deletion wins over any later write of the same thread.
//
// Thread contract: a plan lives on the thread that makes it.

#ifndef DESKTOP_MAC_DESKTOP_SPOTLIGHT_SPOTLIGHT_UPDATES_H_
#define DESKTOP_MAC_DESKTOP_SPOTLIGHT_SPOTLIGHT_UPDATES_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

class SpotlightSource;

namespace syncer {
class ChangesData;
class Document;
class Thread;
}  // namespace syncer

struct SpotlightUpdateItem {
  std::string thread_id;
  std::optional<std::string> document_id;
  std::string title;
  int mini_app_mode = 0;
  bool deleted = false;
};

class SpotlightUpdates {
 public:
  // Plans `changes`; changed thumbnails re-read their documents from
  // `source`.
  static std::vector<SpotlightUpdateItem> Plan(const syncer::ChangesData& changes,
                                               SpotlightSource* source);

  void AddItem(SpotlightUpdateItem item);
  const std::vector<SpotlightUpdateItem>& items() const { return items_; }

 private:
  void AddThread(const syncer::Thread& thread);
  void AddDocument(const syncer::Document& document);

  std::vector<SpotlightUpdateItem> items_;
  // Thread id to its item's position in `items_`.
  std::map<std::string, size_t> index_by_thread_id_;
};

#endif  // DESKTOP_MAC_DESKTOP_SPOTLIGHT_SPOTLIGHT_UPDATES_H_
