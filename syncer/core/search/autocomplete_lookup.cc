// Exact id lookups of the search index, answered from the maps its updates
// keep. A secret path or slug keeps naming its object after the object goes.

#include <string>
#include <unordered_map>
#include <vector>

#include "syncer/core/search/autocomplete.h"
#include "syncer/core/search/autocomplete_indexes.h"

namespace syncer {
namespace {

// Answers exact lookups from an id, secret path or slug to an object's id, name, score or related
// ids. Each public method holds mu_ for its whole body, because the maps it reads change under
// that same mutex. The plain string lookups go through one helper, which copies the mapped value
// out on a hit and leaves the caller's string alone on a miss. Name and score lookups try the
// entries first and then the thread records, while the two list lookups append to the caller's
// vector.
bool Lookup(const std::unordered_map<std::string, std::string>& map,
            const std::string& key, std::string* value) {
  auto it = map.find(key);
  if (it == map.end()) return false;
  *value = it->second;
  return true;
}

}  // namespace

bool Autocomplete::GetIdForSecretPath(const std::string& secret_path,
                                      std::string* id) const {
  MutexLock lock(&mu_);
  return Lookup(indexes_->secret_paths, secret_path, id);
}

bool Autocomplete::GetThreadIdForUrlSlug(const std::string& url_slug,
                                         std::string* thread_id) const {
  MutexLock lock(&mu_);
  // Chat and folder slugs live in separate maps, so one slug can name both a chat and a folder.
  return Lookup(indexes_->chat_slugs, url_slug, thread_id);
}

bool Autocomplete::GetFolderIdForUrlSlug(const std::string& url_slug,
                                         std::string* folder_id) const {
  MutexLock lock(&mu_);
  return Lookup(indexes_->folder_slugs, url_slug, folder_id);
}

bool Autocomplete::GetContactIdByUserId(const std::string& user_id,
                                        std::string* contact_id) const {
  MutexLock lock(&mu_);
  return Lookup(indexes_->contact_by_user, user_id, contact_id);
}

bool Autocomplete::GetContactIdByChatThreadId(const std::string& thread_id,
                                              std::string* contact_id) const {
  MutexLock lock(&mu_);
  return Lookup(indexes_->contact_by_chat_thread, thread_id, contact_id);
}

bool Autocomplete::GetCompanyMemberIdByUserId(
    const std::string& user_id, std::string* company_member_id) const {
  MutexLock lock(&mu_);
  return Lookup(indexes_->company_member_by_user, user_id, company_member_id);
}

bool Autocomplete::GetFolderIdsByRootFolderId(
    const std::string& root_folder_id,
    std::vector<std::string>* folder_ids) const {
  MutexLock lock(&mu_);
  auto it = indexes_->folders_by_root.find(root_folder_id);
  if (it == indexes_->folders_by_root.end()) return false;
  // Appends in id order, since the ids sit in a std::set. A root whose set has become empty still
  // returns true and adds nothing.
  folder_ids->insert(folder_ids->end(), it->second.begin(), it->second.end());
  return true;
}

bool Autocomplete::GetThreadIdsWithTablesFromList(
    const std::vector<std::string>& ids, std::vector<std::string>* out) const {
  MutexLock lock(&mu_);
  for (const std::string& id : ids) {
    // An id with no record counts the same as one recorded as false. Using find keeps a query from
    // adding a record for each unknown id.
    auto it = indexes_->thread_has_table.find(id);
    if (it != indexes_->thread_has_table.end() && it->second) {
      out->push_back(id);
    }
  }
  return true;
}

bool Autocomplete::GetNameForId(const std::string& id,
                                std::string* name) const {
  MutexLock lock(&mu_);
  // An entry hides a thread with the same id. Its secondary text is the preferred name, with the
  // main text as the fallback when that is empty.
  if (const Entry* entry = FindEntryLocked(id)) {
    *name = entry->secondary_text.empty() ? entry->text
                                          : entry->secondary_text;
    return true;
  }
  const ThreadEntry* thread = indexes_->FindThread(id);
  if (thread == nullptr) return false;
  *name = thread->title;
  return true;
}

bool Autocomplete::GetScoreForId(const std::string& id, double* score) const {
  MutexLock lock(&mu_);
  // Same precedence as GetNameForId, so name and score describe the same object.
  if (const Entry* entry = FindEntryLocked(id)) {
    *score = entry->score;
    return true;
  }
  const ThreadEntry* thread = indexes_->FindThread(id);
  if (thread == nullptr) return false;
  *score = thread->score;
  return true;
}

}  // namespace syncer
