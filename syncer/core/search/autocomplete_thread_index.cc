// Thread indexing of the search index: thread entries with their values
// (title and weighted phrases) and links (author and modifiers), the sources
// that keep a thread offered, and the fragment updates that feed both.

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "fragments.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/search/autocomplete_indexes.h"

namespace syncer {

using namespace autocomplete_internal;

namespace {

// The reference source of the synced thread object itself.
constexpr char kThreadSource[] = "Thread";

constexpr std::string_view kFragmentKeyPrefix = "fragment/";

int32_t ClassBit(uint32_t thread_class) {
  switch (thread_class) {
    case 0:
      return kDocument;
    case 1:
      return kTwoPersonChat;
    case 2:
      return kGroupChat;
    default:
      return kChannel;
  }
}

using Value = Autocomplete::Value;
using Link = Autocomplete::LinkedEntryValue;
using ThreadEntry = Autocomplete::ThreadEntry;
using Values = std::vector<std::unique_ptr<Value>>;
using Links = std::vector<std::unique_ptr<Link>>;

// A value's identity within its thread (match type and text), and a link's
// (match type and entry id), as hash keys.
using Identity = std::pair<int, std::string_view>;
struct IdentityHash {
  size_t operator()(const Identity& key) const {
    return std::hash<std::string_view>()(key.second) * 31 +
           static_cast<size_t>(key.first);
  }
};
template <typename T>
using ByIdentity = std::unordered_map<Identity, T, IdentityHash>;
using IdentitySet = KeySlots<Identity, IdentityHash>;

Identity IdentityOf(const Value& value) {
  return {value.match_type, value.text};
}
Identity IdentityOf(const Link& link) {
  return {link.match_type, link.entry_id};
}

// Appends `item` unless `items` holds one of the same identity already.
template <typename T>
void AddUnique(std::unique_ptr<T> item, std::vector<std::unique_ptr<T>>* items,
               IdentitySet* seen) {
  if (seen->Insert(IdentityOf(*item))) items->push_back(std::move(item));
}

// Moves `items` to the end of `into`; into an empty one as they are.
template <typename T>
void AppendOwned(std::vector<std::unique_ptr<T>> items,
                 std::vector<std::unique_ptr<T>>* into) {
  if (into->empty()) {
    *into = std::move(items);
    return;
  }
  into->reserve(into->size() + items.size());
  for (auto& item : items) into->push_back(std::move(item));
}

template <typename T>
void EraseOwned(const T* item, std::vector<std::unique_ptr<T>>* items) {
  auto it = std::find_if(items->begin(), items->end(),
                         [item](const auto& owned) { return owned.get() == item; });
  CHECK(it != items->end());
  items->erase(it);
}

// The values and links a visible thread should have now: its title, for a
// document its author, and from its search data the modifiers (the user
// first when they modified it, then the top editors, scored by rank) and the
// weighted phrases. Duplicates collapse by identity.
void BuildValuesAndLinks(const Thread& thread, ThreadEntry* entry,
                         const std::string& user_id, Values* values,
                         Links* links) {
  IdentitySet seen_values;
  IdentitySet seen_links;
  auto value = [&](int match_type, const std::string& text, double score) {
    auto made = std::make_unique<Value>();
    made->thread = entry;
    made->match_type = match_type;
    made->text = text;
    made->score = score;
    return made;
  };
  auto link = [&](int match_type, const std::string& entry_id, double score) {
    auto made = std::make_unique<Link>();
    made->thread = entry;
    made->match_type = match_type;
    made->entry_id = entry_id;
    made->score = score;
    return made;
  };
  values->reserve(1 + static_cast<size_t>(thread.search_data().phrases_size()));
  AddUnique(value(kTitleMatch, thread.inbox_record().effective_title(), 0),
            values, &seen_values);
  if (thread.thread_class() == 0) {
    AddUnique(link(kAuthorMatch, thread.author_id(), 0), links, &seen_links);
  }
  if (!thread.has_search_data()) return;
  const Thread::ThreadSearch& search = thread.search_data();
  std::vector<const std::string*> modifiers;
  if (search.self_interaction().has_last_modify_usec() &&
      search.self_interaction().last_modify_usec() > 0) {
    modifiers.push_back(&user_id);
  }
  for (const auto& editor : search.top_document_editors()) {
    modifiers.push_back(&editor.user_id());
  }
  const size_t n = modifiers.size();
  for (size_t i = 0; i < n; ++i) {
    AddUnique(link(kModifierMatch, *modifiers[i],
                   static_cast<float>(n - i) / static_cast<float>(n)),
              links, &seen_links);
  }
  for (const auto& phrase : search.phrases()) {
    auto made = value(kPhraseMatch, phrase.phrase(), phrase.score());
    made->weights.assign(phrase.weights().begin(), phrase.weights().end());
    AddUnique(std::move(made), values, &seen_values);
  }
}

}  // namespace

// What a thread update takes out of the shared structures and puts in.
struct autocomplete_internal::ThreadChanges {
  std::vector<Value*> removed_values;
  std::vector<Link*> removed_links;
  Values added_values;
  Links added_links;
};

namespace {

// The values a thread keeps, gains and loses. A kept value whose weights
// changed is replaced; one whose weights did not only takes the new score,
// which no token copies.
void DiffValues(Values new_values, const ThreadEntry& entry,
                ThreadChanges* changes) {
  ByIdentity<Value*> stored;
  for (const auto& value : entry.values) stored[IdentityOf(*value)] = value.get();
  for (auto& value : new_values) {
    auto it = stored.find(IdentityOf(*value));
    if (it == stored.end()) {
      changes->added_values.push_back(std::move(value));
      continue;
    }
    Value* kept = it->second;
    stored.erase(it);
    if (kept->weights == value->weights) {
      kept->score = value->score;
    } else {
      changes->removed_values.push_back(kept);
      changes->added_values.push_back(std::move(value));
    }
  }
  // What is left was not among the new values.
  for (const auto& value : entry.values) {
    if (stored.count(IdentityOf(*value)) != 0) {
      changes->removed_values.push_back(value.get());
    }
  }
}

void DiffLinks(Links new_links, const ThreadEntry& entry,
               ThreadChanges* changes) {
  ByIdentity<Link*> stored;
  for (const auto& link : entry.links) stored[IdentityOf(*link)] = link.get();
  for (auto& link : new_links) {
    auto it = stored.find(IdentityOf(*link));
    if (it == stored.end()) {
      changes->added_links.push_back(std::move(link));
      continue;
    }
    it->second->score = link->score;
    stored.erase(it);
  }
  for (const auto& link : entry.links) {
    if (stored.count(IdentityOf(*link)) != 0) {
      changes->removed_links.push_back(link.get());
    }
  }
}

}  // namespace

void Autocomplete::UpdateObjectRefs(const std::string& id, bool removed,
                                    const std::string& source) {
  MutexLock lock(&mu_);
  UpdateObjectRefsLocked(id, removed, source);
}

void Autocomplete::UpdateObjectRefsLocked(const std::string& id, bool removed,
                                          std::string_view source) {
  indexes_->UpdateSources(&indexes_->objects[id], removed, source);
}

void Autocomplete::Update(const Thread& thread, bool from_fragment) {
  if (static_cast<uint32_t>(thread.thread_class()) > 3) return;
  // One hold of the mutex: no other operation could run between recording
  // the reference and the rest of the update that would see anything else.
  MutexLock lock(&mu_);
  UpdateThreadLocked(thread, from_fragment);
}

void Autocomplete::UpdateThreadLocked(const Thread& thread,
                                      bool from_fragment) {
  Indexes& ix = *indexes_;
  const std::string& id = thread.id();
  const uint64_t updated_usec = static_cast<uint64_t>(thread.updated_usec());
  Indexes::ObjectRecord& record = ix.objects[id];
  // A synced thread references itself; a fragment's source was recorded by
  // its caller.
  if (!from_fragment) {
    ix.UpdateSources(&record, thread.deleted(), kThreadSource);
  }
  const bool is_new = !record.thread;
  // An older copy never replaces a newer one; an equal one is processed.
  if (!is_new && record.thread->updated_usec > updated_usec) return;

  RecordThreadPathsLocked(thread);
  const bool hidden = record.sources.empty();
  ThreadEntry* entry = is_new ? ix.AddThreadEntry(id, &record) : &*record.thread;
  Values new_values;
  Links new_links;
  if (!hidden) {
    BuildValuesAndLinks(thread, entry, user_id_, &new_values, &new_links);
  }

  ThreadChanges changes;
  ThreadEntry* temp = TempEntryTakenOverLocked(thread, entry, &changes);
  if (is_new) {
    changes.added_values = std::move(new_values);
    changes.added_links = std::move(new_links);
  } else if (hidden && !entry->hidden) {
    for (const auto& value : entry->values) {
      changes.removed_values.push_back(value.get());
    }
    for (const auto& link : entry->links) {
      changes.removed_links.push_back(link.get());
    }
  } else {
    DiffValues(std::move(new_values), *entry, &changes);
    DiffLinks(std::move(new_links), *entry, &changes);
  }

  SetThreadFieldsLocked(thread, from_fragment, hidden, entry);
  ix.RemoveValues(std::move(changes.removed_values));
  for (Link* link : changes.removed_links) {
    ix.RemoveLink(link);
    EraseOwned(link, &link->thread->links);
  }
  FileValuesLocked(std::move(changes.added_values), entry);
  for (auto& owned : changes.added_links) ix.AddLink(owned.get());
  AppendOwned(std::move(changes.added_links), &entry->links);
  for (ThreadEntry* changed : {entry, temp}) {
    if (changed == nullptr) continue;
    ix.RebuildThreadWords(changed);
    ix.RefreshThreadFacts(*changed);
  }
  entry->updated_usec = updated_usec;
}

void Autocomplete::RecordThreadPathsLocked(const Thread& thread) {
  Indexes& ix = *indexes_;
  const std::string& id = thread.id();
  if (thread.has_secret_path()) {
    ix.secret_paths[thread.secret_path()] = id;
  } else if (thread.link_settings().has_secret_path()) {
    ix.secret_paths[thread.link_settings().secret_path()] = id;
  }
  if (thread.edit_link_settings().has_secret_path()) {
    ix.secret_paths[thread.edit_link_settings().secret_path()] = id;
  }
  if (thread.has_url_slug()) ix.chat_slugs[thread.url_slug()] = id;
}

Autocomplete::ThreadEntry* Autocomplete::TempEntryTakenOverLocked(
    const Thread& thread, const ThreadEntry* entry, ThreadChanges* changes) {
  // The words of a thread made under its temp id go once it has its real id;
  // the temp entry itself stays.
  if (!thread.has_temp_id()) return nullptr;
  ThreadEntry* temp = indexes_->FindThread(thread.temp_id());
  if (temp == nullptr || temp == entry) return nullptr;
  for (const auto& value : temp->values) {
    changes->removed_values.push_back(value.get());
  }
  for (const auto& link : temp->links) {
    changes->removed_links.push_back(link.get());
  }
  return temp;
}

void Autocomplete::SetThreadFieldsLocked(const Thread& thread,
                                         bool from_fragment, bool hidden,
                                         ThreadEntry* entry) {
  entry->type = ClassBit(static_cast<uint32_t>(thread.thread_class())) |
                (from_fragment ? kFragment : 0);
  if (entry->title != thread.inbox_record().effective_title()) {
    entry->title = thread.inbox_record().effective_title();
    entry->folded_title = FoldText(entry->title);
  }
  if (from_fragment) entry->secondary_text = thread.secret_path();
  entry->hidden = hidden;
  entry->score = static_cast<double>(thread.updated_usec()) / 1e16 +
                 thread.affinity();
  // The user's own times are kept only among the facts, the one place that
  // reads them; a copy without them leaves the last ones.
  if (thread.search_data().has_self_interaction()) {
    ThreadFacts& facts = indexes_->thread_facts[entry->ordinal];
    facts.self_last_modify_usec =
        thread.search_data().self_interaction().last_modify_usec();
    facts.self_last_opened_usec =
        thread.search_data().self_interaction().last_opened_usec();
  }
}

void Autocomplete::FileValuesLocked(Values added, ThreadEntry* entry) {
  Indexes& ix = *indexes_;
  FilingScratch& filing = ix.filing;
  filing.Clear();
  // Room for every folded text first: the words point into them, so the
  // strings must not move while they are added.
  if (filing.folded.size() < added.size()) filing.folded.resize(added.size());
  // All the values' words are looked up in one batch.
  for (const auto& value : added) {
    // The title was folded with the entry already.
    const std::string_view text = value->text == entry->title
                                      ? std::string_view(entry->folded_title)
                                      : filing.Fold(value->text);
    ForEachFoldedWord(text, [&](std::string_view word) {
      filing.texts.push_back(word);
    });
    filing.ends.push_back(filing.texts.size());
  }
  ix.FindOrAddFilingWords();

  const size_t first = entry->values.size();
  const size_t count = added.size();
  AppendOwned(std::move(added), &entry->values);
  entry->words.reserve(entry->words.size() + filing.texts.size());
  size_t begin = 0;
  for (size_t v = 0; v < count; ++v) {
    const auto index = static_cast<uint32_t>(first + v);
    FileValueWords(begin, filing.ends[v], index, entry->values[index].get());
    begin = filing.ends[v];
  }
  filing.Trim();
}

void Autocomplete::FileValueWords(size_t begin, size_t end, uint32_t index,
                                  Value* value) {
  Indexes& ix = *indexes_;
  FilingScratch& filing = ix.filing;
  // Each word once, with the weights of its places summed.
  filing.unique.clear();
  filing.weights.clear();
  KeySlots<const WordPostings*> slots;
  for (size_t i = begin; i < end; ++i) {
    const WordMap::iterator word = filing.found[i];
    const size_t slot = slots.SlotOf(&word->second);
    if (slot == filing.unique.size()) {
      filing.unique.push_back(word);
      filing.weights.push_back(0);
    }
    const size_t place = i - begin;
    if (place < value->weights.size()) {
      filing.weights[slot] += value->weights[place];
    }
  }
  value->token_count = static_cast<int32_t>(end - begin);
  // Filed in word order: a match adds up its words' weights in it.
  filing.order.resize(filing.unique.size());
  for (uint32_t w = 0; w < filing.order.size(); ++w) filing.order[w] = w;
  std::sort(filing.order.begin(), filing.order.end(),
            [&](uint32_t a, uint32_t b) {
              return filing.unique[a]->first < filing.unique[b]->first;
            });
  for (uint32_t w : filing.order) {
    ix.AddValueToken(*value, index, filing.unique[w], filing.weights[w]);
  }
}

void Autocomplete::Update(const proto::fragments::Fragment& fragment,
                          const std::string& source) {
  const proto::id::Type type = ID::Type(fragment.id());
  if (type == proto::id::ORRIMANTLE_RECORD) {
    MutexLock lock(&mu_);
    UpdateObjectRefsLocked(fragment.id(), fragment.deleted(), source);
    UpdateLocked(kOrrimantleRecord, fragment.orrimantle_record().id(),
                 fragment.orrimantle_record().name(), fragment.deleted(),
                 std::string(), 0);
    return;
  }
  if (type != proto::id::THREAD) return;

  const proto::fragments::Fragment::Thread& from = fragment.thread();
  Thread thread;
  thread.set_id(fragment.id());
  thread.mutable_inbox_record()->set_effective_title(from.title());
  thread.set_secret_path(from.secret_path());
  thread.set_thread_class(from.thread_class());
  thread.set_updated_usec(fragment.updated_usec());
  thread.set_author_id(from.author_id());
  thread.set_deleted(from.deleted() || fragment.deleted());
  thread.set_affinity(from.score());
  if (from.has_edit_secret_path()) {
    thread.mutable_edit_link_settings()->set_secret_path(
        from.edit_secret_path());
  }
  MutexLock lock(&mu_);
  UpdateObjectRefsLocked(fragment.id(), fragment.deleted(), source);
  if (static_cast<uint32_t>(thread.thread_class()) > 3) return;
  UpdateThreadLocked(thread, true);
}

std::string Autocomplete::FragmentSourceForRecordKey(
    std::string_view record_key,
    const std::vector<proto::fragments::CollectionData>& collections) {
  std::string_view rest = record_key;
  if (StartsWith(rest, kFragmentKeyPrefix)) {
    rest.remove_prefix(kFragmentKeyPrefix.size());
  }
  std::string_view path = rest.substr(0, rest.find('>'));
  // The extra id follows the collection id after a '/', and collection ids
  // contain '/' themselves: only the stored records tell where one ends.
  for (const proto::fragments::CollectionData& collection : collections) {
    const std::string& collection_id = collection.fragment_collection_id();
    if (!StartsWith(path, collection_id)) continue;
    std::string_view extra = path.substr(collection_id.size());
    if (extra.empty() && !collection.has_collection_extra_id()) {
      return collection_id;
    }
    if (collection.has_collection_extra_id() && StartsWith(extra, "/") &&
        extra.substr(1) == collection.collection_extra_id()) {
      return collection_id;
    }
  }
  return std::string(path);
}

}  // namespace syncer
