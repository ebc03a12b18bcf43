// Entries of the search index: the core entry update and the per-kind updates
// of everything but threads (autocomplete_thread_index.cc).

#include "syncer/core/search/autocomplete.h"

#include <algorithm>
#include <string>
#include <utility>

#include "autocomplete.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/emoji_names.h"
#include "syncer/core/base/log.h"
#include "syncer/core/search/autocomplete_indexes.h"
#include "syncer/core/search/autocomplete_query.h"
#include "syncer/core/search/autocomplete_ranking.h"
#include "users_common.pb.h"

namespace syncer {

using namespace autocomplete_internal;

Autocomplete::Autocomplete(const proto::rollouts::RolloutState& rollouts,
                           const std::string& user_id)
    : Autocomplete(rollouts, user_id, Clock::Wall()) {}

// Takes its own copy of the flags but keeps only the pointer to the clock, which must therefore
// stay valid. The emoji are added last because UpdateLocked needs indexes_ and user_id_ in place.
Autocomplete::Autocomplete(const proto::rollouts::RolloutState& rollouts,
                           const std::string& user_id, const Clock* clock)
    : rollouts_(std::make_unique<proto::rollouts::RolloutState>(rollouts)),
      user_id_(user_id),
      clock_(clock),
      indexes_(std::make_unique<Indexes>()),
      scratch_(std::make_unique<SearchScratch>()),
      matcher_(std::make_unique<ThreadMatcher>()) {
  InitializeEmoji();
}

// Defined here because unique_ptr can only destroy a complete type, and the types it holds are
// complete in this file.
Autocomplete::~Autocomplete() = default;

// The entry id keeps the underscores while the searchable text has spaces: a name such as
// "red_heart" would be filed under the text "red heart".
void Autocomplete::InitializeEmoji() {
  MutexLock lock(&mu_);
  for (const std::string& name : kEmojiNames) {
    std::string text = name;
    std::replace(text.begin(), text.end(), '_', ' ');
    UpdateLocked(kEmoji, name, text, false, std::string(), 0);
  }
}

// Returns null for an unknown id. The pointer leads into the shared entry map, so use it only
// while mu_ is held.
Autocomplete::Entry* Autocomplete::FindEntryLocked(
    const std::string& id) const {
  auto it = indexes_->entries.find(id);
  return it == indexes_->entries.end() ? nullptr : &it->second;
}

// Splits already folded text into words and files the entry under each of them. The word lists
// live in a scratch buffer shared by all calls, so mu_ must be held, and `folded` must outlive the
// call because the words are passed as views. The result is the number of words collected, taken
// before Trim touches the buffer.
int32_t Autocomplete::AddEntryWordsLocked(int32_t types, Entry* entry,
                                          std::string_view folded) {
  FilingScratch& filing = indexes_->filing;
  filing.Clear();
  ForEachFoldedWord(folded, [&](std::string_view word) {
    filing.texts.push_back(word);
  });
  indexes_->FindOrAddFilingWords();
  indexes_->AddEntryTokens(types, entry, filing.found);
  const size_t count = filing.texts.size();
  filing.Trim();
  return static_cast<int32_t>(count);
}

// Creates or refreshes an entry; the other updates end up here. An entry without text is always
// hidden, and a hidden entry stays in the map but is filed under no words. Words are filed again
// only when the text or the hidden state changed, so a mere score change stays cheap.
void Autocomplete::UpdateLocked(int32_t types, const std::string& id,
                                const std::string& text, bool hidden,
                                const std::string& secondary_text,
                                double score) {
  if (text.empty()) hidden = true;
  Entry* entry = FindEntryLocked(id);
  bool unchanged = false;
  if (entry == nullptr) {
    entry = indexes_->AddEntry(id, id == user_id_);
  } else {
    // Both comparisons need the old values, so they must come before the assignments below. The
    // same goes for the folded text, which is recomputed only when the text differs.
    unchanged = entry->hidden == hidden && entry->text == text;
  }
  if (entry->text != text) entry->folded_text = FoldText(text);
  entry->type = types;
  entry->text = text;
  entry->secondary_text = secondary_text;
  entry->hidden = hidden;
  entry->score = score;
  // Runs even for an unchanged entry, since its score, type or secondary text may be new.
  indexes_->RefreshEntryFacts(*entry);
  if (unchanged) return;

  indexes_->DropEntryTokens(entry);
  if (hidden) return;
  entry->token_count = AddEntryWordsLocked(types, entry, entry->folded_text);
}

// Robots are ignored altogether, and deleted users are hidden without touching the company member
// linked to them. For other users the earlier visibility decides whether they take over that
// member's words.
void Autocomplete::UpdateLocked(const User& user, int32_t types,
                                double score) {
  if (user.robot()) return;
  if (user.deleted()) {
    UpdateLocked(types, user.id(), user.name(), true, user.first_name(),
                 score);
    return;
  }
  bool was_not_offered = false;
  if (!user.disabled()) {
    Entry* before = FindEntryLocked(user.id());
    // Must be read before UpdateLocked overwrites the hidden state. It stays false for disabled
    // users, who take over nothing.
    was_not_offered = before == nullptr || before->hidden;
  }
  UpdateLocked(types, user.id(), user.name(), user.disabled(),
               user.first_name(), score);
  if (!was_not_offered) return;

  // A user who becomes visible takes over the words of the company member
  // that stood in for them, and the member is hidden.
  auto member_it = indexes_->company_member_by_user.find(user.id());
  if (member_it == indexes_->company_member_by_user.end()) return;
  Entry* member = FindEntryLocked(member_it->second);
  if (member == nullptr) return;
  Entry* entry = FindEntryLocked(user.id());
  // The words are collected and filed under the user before the member is hidden, because hiding
  // drops the member's own words. This carries over email words too, which the user's name alone
  // would not supply.
  std::vector<WordMap::iterator> member_words;
  for (const Filing& filing : member->words) member_words.push_back(filing.word);
  indexes_->AddEntryTokens(types, entry, member_words);
  UpdateLocked(kCompanyMember, member->id, std::string(), true, std::string(),
               0);
}

void Autocomplete::UpdateContactMapsLocked(const Contact& contact) {
  indexes_->contact_by_user[contact.user_id()] = contact.id();
  if (contact.has_thread_id()) {
    indexes_->contact_by_chat_thread[contact.thread_id()] = contact.id();
  }
}

void Autocomplete::Update(const User& user, const Contact& contact) {
  MutexLock lock(&mu_);
  UpdateContactMapsLocked(contact);
  UpdateLocked(user, kContact, contact.affinity());
}

// A user record carries no affinity, so the type and score already known are kept. Resetting them
// here would lose the ranking that a contact had supplied.
void Autocomplete::Update(const User& user) {
  MutexLock lock(&mu_);
  int32_t types = kContact;
  double score = 0;
  if (Entry* existing = FindEntryLocked(user.id())) {
    types = existing->type;
    score = existing->score;
  }
  UpdateLocked(user, types, score);
}

void Autocomplete::Update(const User& user, int32_t types, double score) {
  MutexLock lock(&mu_);
  UpdateLocked(user, types, score);
}

// A contact may arrive before its user. It then leaves a hidden entry without text that holds the
// affinity: with 0.7, a later Update(user) finds the score 0.7, keeps it and fills in the name.
void Autocomplete::Update(const Contact& contact) {
  MutexLock lock(&mu_);
  UpdateContactMapsLocked(contact);
  if (Entry* user = FindEntryLocked(contact.user_id())) {
    user->score = contact.affinity();
    indexes_->RefreshEntryFacts(*user);
  } else {
    UpdateLocked(kContact, contact.user_id(), std::string(), true,
                 std::string(), contact.affinity());
  }
}

void Autocomplete::Update(const CompanyMember& member) {
  MutexLock lock(&mu_);
  const bool active = !member.deleted() && member.level() >= 0;
  if (active) {
    indexes_->company_member_by_user[member.user_id()] = member.id();
  } else {
    indexes_->company_member_by_user.erase(member.user_id());
  }
  if (rollouts_->company_member_autocomplete_drux()) return;

  // Even a hidden entry for the user keeps the member hidden. The pointer is used again after
  // UpdateLocked may have inserted the member, so the entry map must not move its elements on
  // insertion.
  Entry* user = FindEntryLocked(member.user_id());
  UpdateLocked(kCompanyMember, member.id(), member.name(),
               !active || user != nullptr, std::string(), 0);
  if (!active || member.email_address().empty()) return;
  // Email words are not counted in token_count; they go when the owning
  // entry next changes its text or hidden state.
  std::string folded = FoldText(member.email_address());
  // Email words go to whichever entry represents the person: the member while no user entry
  // exists, otherwise the user if visible.
  if (user == nullptr) {
    AddEntryWordsLocked(kCompanyMember, FindEntryLocked(member.id()), folded);
  } else if (!user->hidden) {
    AddEntryWordsLocked(user->type, user, folded);
  }
}

void Autocomplete::Update(const InvitedCompanyMember& member) {
  if (!member.is_lightweight_user()) return;
  MutexLock lock(&mu_);
  const bool hidden = member.deleted() || member.level() < 0 ||
                      member.has_been_provisioned();
  UpdateLocked(kInvitedCompanyMember, member.id(),
               member.provisioning_data().name(), hidden, std::string(), 0);
  // The entry exists by now, because UpdateLocked creates it when needed. Its hidden flag is read
  // back instead of the local one, since an empty name hides the entry as well.
  Entry* entry = FindEntryLocked(member.id());
  if (entry->hidden) return;
  for (const std::string& email : member.provisioning_data().emails()) {
    AddEntryWordsLocked(kInvitedCompanyMember, entry, FoldText(email));
  }
}

void Autocomplete::Update(const Folder& folder) {
  const int folder_class = folder.folder_class();
  if (folder_class != proto::folders::FolderEnum::STANDARD &&
      folder_class != proto::folders::FolderEnum::PERSONAL &&
      folder_class != proto::folders::FolderEnum::TRASH) {
    return;
  }
  std::string text = folder.title();
  if (folder_class == proto::folders::FolderEnum::PERSONAL && text.empty()) {
    // Without this default an untitled personal folder would have empty text, and UpdateLocked
    // would hide it.
    text = "Private";
  }
  const bool hidden = folder.deleted() || folder.inaccessible();

  MutexLock lock(&mu_);
  if (folder.has_url_slug()) {
    indexes_->folder_slugs[folder.url_slug()] = folder.id();
  }
  if (folder.has_link_settings() && folder.link_settings().has_secret_path()) {
    indexes_->secret_paths[folder.link_settings().secret_path()] = folder.id();
  }
  UpdateLocked(kFolder, folder.id(), text, hidden, std::string(), 0);
  if (folder.has_full_path()) {
    const std::string& path = folder.full_path();
    // The root is the part of the path before the first comma: "a,b,c" gives "a". Without a comma,
    // find returns npos and the whole path is the root.
    std::string root = path.substr(0, path.find(','));
    std::set<std::string>& folders = indexes_->folders_by_root[root];
    if (hidden) {
      folders.erase(folder.id());
    } else {
      folders.insert(folder.id());
    }
  }
}

// Records whether a thread's document has at least one table that is not deleted. False is stored
// too, so removing the last table clears an earlier true. No search entry is created or changed.
void Autocomplete::Update(const Document& document) {
  bool has_table = false;
  for (const auto& table : document.table_metadatas().metadatas()) {
    if (!table.deleted()) {
      has_table = true;
      break;
    }
  }
  MutexLock lock(&mu_);
  indexes_->thread_has_table[document.thread_id()] = has_table;
}

void Autocomplete::Update(const ElementConfig& config) {
  MutexLock lock(&mu_);
  UpdateLocked(kElementConfig, config.id(), config.name(),
               config.deleted() || config.disabled(), std::string(), 0);
}

void Autocomplete::Update(const Workgroup& workgroup) {
  MutexLock lock(&mu_);
  // A missing member level counts as not being a member, just like a negative one.
  indexes_->non_member_workgroup[workgroup.id()] =
      !workgroup.has_member_level() || workgroup.member_level() < 0;
  UpdateLocked(kWorkgroup, workgroup.id(), workgroup.name(),
               workgroup.deleted() || workgroup.disabled(), std::string(), 0);
}

void Autocomplete::Update(const proto::users::AddressBookContact& contact) {
  MutexLock lock(&mu_);
  UpdateLocked(kAddressBookContact, contact.id(), contact.name(), false,
               std::string(), contact.affinity());
}

// Commands have no text id, so the decimal number serves as one: command 12 is stored under "12".
void Autocomplete::Update(const AutocompleteCommand& command) {
  MutexLock lock(&mu_);
  UpdateLocked(kCommand, std::to_string(command.number), command.text, false,
               std::string(), 0);
}

// Takes the entries of replaced temporary ids out of word search by dropping their words. The
// entries themselves stay in the map, and nothing is copied to the real ids.
void Autocomplete::RemoveTempIds(
    const std::map<std::string, std::string>& temp_to_real) {
  if (temp_to_real.empty()) return;
  MutexLock lock(&mu_);
  for (const auto& [temp_id, real_id] : temp_to_real) {
    if (Entry* entry = FindEntryLocked(temp_id)) indexes_->DropEntryTokens(entry);
  }
}

void Autocomplete::set_web_base_url(const std::string& url) {
  MutexLock lock(&mu_);
  web_base_url_ = url;
}

}  // namespace syncer
