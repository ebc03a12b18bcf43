/*
 * Turns one change set into a list of index updates. Threads, documents and the documents behind
 * changed thumbnails are all reduced to the same item shape and go through AddItem, which keeps a
 * single entry per thread id by means of a vector and a map of positions. The two must change
 * together, because each mapped position has to point at that thread's entry.
 */
#include "desktop/mac/Desktop/Spotlight/spotlight_updates.h"

#include <string_view>
#include <utility>

#include "desktop/mac/Desktop/Spotlight/spotlight_source.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/base/utf8.h"

namespace {

// Engine strings that are not UTF-8 read as empty.
std::string TextOrEmpty(std::string_view bytes) {
  return syncer::IsValidUtf8(bytes) ? std::string(bytes) : std::string();
}

}  // namespace

std::vector<SpotlightUpdateItem> SpotlightUpdates::Plan(
    const syncer::ChangesData& changes, SpotlightSource* source) {
  const syncer::Payload& payload = changes.data();
  SpotlightUpdates updates;
  for (const syncer::Thread& thread : payload.threads()) {
    updates.AddThread(thread);
  }
  for (const syncer::Document& document : payload.documents()) {
    updates.AddDocument(document);
  }
  for (const syncer::Parcel& parcel : payload.parcels()) {
    if (parcel.type() != syncer::Parcel::THUMBNAIL) continue;
    // A thumbnail of a document that is not stored changes nothing.
    if (std::optional<syncer::Document> document =
            source->LoadDocument(parcel.key())) {
      updates.AddDocument(*document);
    }
  }
  return std::move(updates.items_);
}

// A write that replaces an earlier one moves to the end of the list. With A, B and C planned, a
// new B erases position 1, C drops from 2 to 1, and B goes in at 2.
void SpotlightUpdates::AddItem(SpotlightUpdateItem item) {
  if (item.thread_id.empty()) {
    LOG(WARN) << "Spotlight item without a thread id skipped";
    return;
  }
  const auto found = index_by_thread_id_.find(item.thread_id);
  if (found != index_by_thread_id_.end()) {
    if (items_[found->second].deleted) return;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(found->second));
    for (auto& [thread_id, position] : index_by_thread_id_) {
      if (position > found->second) --position;
    }
  }
  // The id and the size are read before the move and the push: the size is the position the new
  // item is about to get.
  index_by_thread_id_[item.thread_id] = items_.size();
  items_.push_back(std::move(item));
}

void SpotlightUpdates::AddThread(const syncer::Thread& thread) {
  if (thread.thread_class() != 0 || syncer::ID::IsTempId(thread.id())) return;
  SpotlightUpdateItem item;
  item.thread_id = TextOrEmpty(thread.id());
  if (thread.has_document_id()) item.document_id = TextOrEmpty(thread.document_id());
  // A deletion carries ids alone; title and mode keep their defaults.
  if (thread.deleted()) {
    item.deleted = true;
  } else {
    item.title = TextOrEmpty(thread.inbox_record().effective_title());
    item.mini_app_mode = thread.inbox_record().miniapp_mode_type();
  }
  AddItem(std::move(item));
}

void SpotlightUpdates::AddDocument(const syncer::Document& document) {
  if (syncer::ID::IsTempId(document.id())) return;
  SpotlightUpdateItem item;
  item.thread_id = TextOrEmpty(document.thread_id());
  item.document_id = TextOrEmpty(document.id());
  if (document.deleted()) {
    item.deleted = true;
  } else {
    item.title = TextOrEmpty(document.title());
    item.mini_app_mode = document.miniapp_mode().type();
  }
  AddItem(std::move(item));
}
