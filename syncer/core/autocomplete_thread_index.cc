// Thread indexing of the search index: thread entries with their values
// (title and weighted phrases) and links (author and modifiers), the sources
// that keep a thread offered, and the fragment updates that feed both.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fragments.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/core/autocomplete.h"
#include "syncer/core/autocomplete_indexes.h"
#include "syncer/core/id.h"
#include "syncer/core/log.h"

namespace syncer {

using namespace autocomplete_internal;

namespace {

// The reference source of the synced thread object itself.
constexpr char kThreadSource[] = "Thread";

constexpr std::string_view kFragmentKeyPrefix = "fragment/";

// Update turns away classes above 3, so for threads coming from there the default case means class
// 3.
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

// Adds `value` (same identity) to `values` unless one is there already.
void AddUniqueValue(std::unique_ptr<Autocomplete::Value> value,
                    std::vector<std::unique_ptr<Autocomplete::Value>>* values) {
  // The first of two equal values wins; the later one is destroyed together with its score and
  // weights.
  for (const auto& existing : *values) {
    if (existing->SameValueAs(*value)) return;
  }
  values->push_back(std::move(value));
}

// The earlier link stays with its own score, so the order in which the caller adds links matters.
void AddUniqueLink(
    std::unique_ptr<Autocomplete::LinkedEntryValue> link,
    std::vector<std::unique_ptr<Autocomplete::LinkedEntryValue>>* links) {
  for (const auto& existing : *links) {
    if (existing->SameLinkAs(*link)) return;
  }
  links->push_back(std::move(link));
}

// Destroys the item, so whatever the index holds for it has to be removed first. The item must
// belong to this list, and its pointer is dead afterwards.
template <typename T>
void EraseOwned(const T* item, std::vector<std::unique_ptr<T>>* items) {
  auto it = std::find_if(items->begin(), items->end(),
                         [item](const auto& owned) { return owned.get() == item; });
  CHECK(it != items->end());
  items->erase(it);
}

}  // namespace

// An object stays offered while at least one source remains: with sources "Thread" and "c1",
// removing "Thread" leaves it visible through "c1". Takes mu_ itself, so callers invoke it before
// locking.
void Autocomplete::UpdateObjectRefs(const std::string& id, bool removed,
                                    const std::string& source) {
  MutexLock lock(&mu_);
  std::set<std::string>& sources = indexes_->object_refs[id];
  // Both operations can be repeated without harm, as erasing an absent source or inserting a
  // present one changes nothing.
  if (removed) {
    sources.erase(source);
  } else {
    sources.insert(source);
  }
}

void Autocomplete::Update(const Thread& thread, bool from_fragment) {
  // The unsigned cast turns negative classes into large numbers, so one comparison rejects both
  // ends. A rejected thread leaves the sources untouched as well.
  if (static_cast<uint32_t>(thread.thread_class()) > 3) return;
  // A fragment has already registered its own source by now and says nothing about the synced
  // thread object, so that object's source is left alone.
  if (!from_fragment) {
    UpdateObjectRefs(thread.id(), thread.deleted(), kThreadSource);
  }
  MutexLock lock(&mu_);
  UpdateThreadLocked(thread, from_fragment);
}

// Expects mu_ to be held. Builds the values and links the thread should have, compares them with
// the stored ones, refreshes the entry, and then removes and adds just the differences, so
// unchanged values keep their tokens.
void Autocomplete::UpdateThreadLocked(const Thread& thread,
                                      bool from_fragment) {
  Indexes& ix = *indexes_;
  const std::string& id = thread.id();
  const uint64_t updated_usec = static_cast<uint64_t>(thread.updated_usec());
  auto entry_it = ix.thread_entries.find(id);
  const bool is_new = entry_it == ix.thread_entries.end();
  // An older copy never replaces a newer one; an equal one is processed.
  if (!is_new && entry_it->second->updated_usec > updated_usec) return;

  // The thread's own secret path takes precedence over the one in its link settings; the edit
  // link's path is registered in addition to either.
  if (thread.has_secret_path()) {
    ix.secret_paths[thread.secret_path()] = id;
  } else if (thread.link_settings().has_secret_path()) {
    ix.secret_paths[thread.link_settings().secret_path()] = id;
  }
  if (thread.edit_link_settings().has_secret_path()) {
    ix.secret_paths[thread.edit_link_settings().secret_path()] = id;
  }
  if (thread.has_url_slug()) ix.chat_slugs[thread.url_slug()] = id;

  // An id without any source is hidden; the lookup creates an empty set for an id not seen before.
  const bool hidden = ix.object_refs[id].empty();
  const uint32_t thread_class = static_cast<uint32_t>(thread.thread_class());
  const int32_t types = ClassBit(thread_class) | (from_fragment ? kFragment : 0);

  ThreadEntry* entry =
      is_new ? ix.AddThreadEntry(id) : entry_it->second.get();

  std::vector<std::unique_ptr<Value>> new_values;
  std::vector<std::unique_ptr<LinkedEntryValue>> new_links;
  // A hidden thread gets no values or links, so it cannot be matched by words, yet its entry and
  // facts are still kept up to date below.
  if (!hidden) {
    auto title = std::make_unique<Value>();
    title->thread = entry;
    title->id = id;
    title->match_type = kTitleMatch;
    title->text = thread.inbox_record().effective_title();
    AddUniqueValue(std::move(title), &new_values);
    if (thread_class == 0) {
      auto author = std::make_unique<LinkedEntryValue>();
      author->thread = entry;
      author->id = id;
      author->match_type = kAuthorMatch;
      author->entry_id = thread.author_id();
      AddUniqueLink(std::move(author), &new_links);
    }
    if (thread.has_search_data()) {
      const Thread::ThreadSearch& search = thread.search_data();
      std::vector<const std::string*> modifiers;
      // The user goes first, ahead of the listed editors, if they have ever modified the thread.
      if (search.self_interaction().has_last_modify_usec() &&
          search.self_interaction().last_modify_usec() > 0) {
        modifiers.push_back(&user_id_);
      }
      for (const auto& editor : search.top_document_editors()) {
        modifiers.push_back(&editor.user_id());
      }
      const size_t n = modifiers.size();
      for (size_t i = 0; i < n; ++i) {
        auto link = std::make_unique<LinkedEntryValue>();
        link->thread = entry;
        link->id = id;
        link->match_type = kModifierMatch;
        link->entry_id = *modifiers[i];
        // Scores fall evenly with rank: three modifiers get 1, 2/3 and 1/3. Since n is taken
        // before duplicates are dropped, a user who also appears among the editors still takes up
        // two ranks.
        link->score =
            static_cast<float>(n - i) / static_cast<float>(n);
        AddUniqueLink(std::move(link), &new_links);
      }
      for (const auto& phrase : search.phrases()) {
        auto value = std::make_unique<Value>();
        value->thread = entry;
        value->id = id;
        value->match_type = kPhraseMatch;
        value->text = phrase.phrase();
        value->score = phrase.score();
        // One weight per word position of the phrase, matched up with the folded words when the
        // tokens are filed.
        value->weights.assign(phrase.weights().begin(), phrase.weights().end());
        AddUniqueValue(std::move(value), &new_values);
      }
    }
  }

  // The removal lists borrow pointers that the entries still own; the added lists own their items
  // until they move into the entry.
  std::vector<Value*> removed_values;
  std::vector<LinkedEntryValue*> removed_links;
  std::vector<std::unique_ptr<Value>> added_values;
  std::vector<std::unique_ptr<LinkedEntryValue>> added_links;

  // The words of a thread made under its temp id go once it has its real id.
  if (thread.has_temp_id()) {
    auto temp_it = ix.thread_entries.find(thread.temp_id());
    // If the temp id leads to this very entry, its values must survive, hence the comparison. The
    // temp entry itself stays in the map, just without words.
    if (temp_it != ix.thread_entries.end() && temp_it->second.get() != entry) {
      for (const auto& value : temp_it->second->values) {
        removed_values.push_back(value.get());
      }
      for (const auto& link : temp_it->second->links) {
        removed_links.push_back(link.get());
      }
    }
  }

  if (is_new) {
    added_values = std::move(new_values);
    added_links = std::move(new_links);
  } else if (hidden && !entry->hidden) {
    // The thread has just become hidden, so everything goes. One that was hidden before and still
    // is takes the branch below, with no new values to add.
    for (const auto& value : entry->values) removed_values.push_back(value.get());
    for (const auto& link : entry->links) removed_links.push_back(link.get());
  } else {
    std::vector<bool> kept_values(entry->values.size(), false);
    for (auto& value : new_values) {
      size_t i = 0;
      while (i < entry->values.size() && !entry->values[i]->SameValueAs(*value)) {
        ++i;
      }
      if (i == entry->values.size()) {
        added_values.push_back(std::move(value));
        continue;
      }
      // Set even if the value is replaced below; otherwise the loop after this one would list it
      // for removal a second time, after its owner had already erased it.
      kept_values[i] = true;
      Value* stored = entry->values[i].get();
      if (stored->weights == value->weights) {
        // The score is no part of any token key: refresh it in place.
        ix.RefreshValueScore(stored, value->score);
      } else {
        // Tokens carry copies of the weights, so changed weights mean dropping the old value with
        // its tokens and filing the new one.
        removed_values.push_back(stored);
        added_values.push_back(std::move(value));
      }
    }
    for (size_t i = 0; i < entry->values.size(); ++i) {
      if (!kept_values[i]) removed_values.push_back(entry->values[i].get());
    }
    std::vector<bool> kept_links(entry->links.size(), false);
    for (auto& link : new_links) {
      size_t i = 0;
      while (i < entry->links.size() && !entry->links[i]->SameLinkAs(*link)) {
        ++i;
      }
      if (i == entry->links.size()) {
        added_links.push_back(std::move(link));
        continue;
      }
      kept_links[i] = true;
      entry->links[i]->score = link->score;
    }
    for (size_t i = 0; i < entry->links.size(); ++i) {
      if (!kept_links[i]) removed_links.push_back(entry->links[i].get());
    }
  }

  entry->type = types;
  if (entry->title != thread.inbox_record().effective_title()) {
    entry->title = thread.inbox_record().effective_title();
    entry->folded_title = FoldText(entry->title);
  }
  // A full thread update leaves the text of the last fragment in place.
  if (from_fragment) entry->secondary_text = thread.secret_path();
  entry->hidden = hidden;
  // Affinity dominates and recency mostly separates near equals: a time of 1,700,000,000,000,000
  // microseconds adds 0.17, and a day more adds less than 0.00001.
  entry->score = static_cast<double>(thread.updated_usec()) / 1e16 +
                 thread.affinity();
  // Runs after type, title, visibility and score are set, because it works from the entry.
  ix.RefreshThreadFacts(*entry);
  // The user's own times are kept only among the facts, the one place that
  // reads them; a copy without them leaves the last ones.
  if (thread.search_data().has_self_interaction()) {
    ThreadFacts& facts = ix.thread_facts[entry->ordinal];
    facts.self_last_modify_usec =
        thread.search_data().self_interaction().last_modify_usec();
    facts.self_last_opened_usec =
        thread.search_data().self_interaction().last_opened_usec();
  }

  for (Value* value : removed_values) {
    // Tokens go before the value is destroyed, or the index would be left with references to freed
    // memory. The owner is found through value->thread, since the value may belong to the temp
    // entry.
    ix.DropValueTokens(value);
    EraseOwned(value, &value->thread->values);
  }
  for (LinkedEntryValue* link : removed_links) {
    ix.RemoveLink(link);
    EraseOwned(link, &link->thread->links);
  }

  // The added values' words, looked up in one batch.
  std::vector<std::string> folded(added_values.size());
  // Views into `folded`, which is sized up front: growing it later could move short strings and
  // leave these views dangling.
  std::vector<std::string_view> texts;
  std::vector<size_t> ends;  // per value: the end of its words in `texts`
  for (size_t v = 0; v < added_values.size(); ++v) {
    folded[v] = FoldText(added_values[v]->text);
    ForEachFoldedWord(folded[v],
                      [&](std::string_view text) { texts.push_back(text); });
    // For the values "Road map" and "Plan", texts holds road, map, plan and ends holds 2, 3.
    ends.push_back(texts.size());
  }
  std::vector<WordMap::iterator> found;
  found.reserve(texts.size());
  // The code below relies on found[i] being the word for texts[i].
  ix.FindOrAddWords(texts, &found);

  // A value's words, each once, with the sum of their positions' weights.
  struct WordWeight {
    WordMap::iterator word;
    // Stays false when none of the word's positions has a weight, which keeps "no weight" apart
    // from a weight of 0.
    bool weighted = false;
    float weight = 0;
  };
  std::vector<WordWeight> words;
  size_t begin = 0;
  for (size_t v = 0; v < added_values.size(); ++v) {
    Value* value = added_values[v].get();
    // The tokens copy the weights and token count: file them once the whole
    // text is read.
    words.clear();
    for (size_t i = begin; i < ends[v]; ++i) {
      const WordMap::iterator word = found[i];
      auto it = std::find_if(words.begin(), words.end(),
                             [&](const WordWeight& w) { return w.word == word; });
      if (it == words.end()) it = words.insert(words.end(), WordWeight{word});
      const size_t position = i - begin;
      // Positions count from the value's own first word, and words past the end of the weights
      // stay unweighted. "to be to" with weights 0.25, 1, 0.5 gives "to" 0.75 and "be" 1.
      if (position < value->weights.size()) {
        const float weight = value->weights[position];
        it->weight = it->weighted ? it->weight + weight : weight;
        it->weighted = true;
      }
    }
    // Counts repeated words too: 3 for "to be to", although just two tokens are filed.
    value->token_count = static_cast<int32_t>(ends[v] - begin);
    begin = ends[v];
    value->words.reserve(words.size());
    for (const WordWeight& w : words) {
      ix.AddValueToken(value, w.word, w.weighted, w.weight);
    }
    // Moving the unique_ptr leaves the value at the same address, so pointers handed out while
    // filing its tokens remain valid.
    entry->values.push_back(std::move(added_values[v]));
  }
  for (auto& owned : added_links) {
    ix.AddLink(owned.get());
    entry->links.push_back(std::move(owned));
  }

  entry->updated_usec = updated_usec;
}

// Handles two fragment types and ignores the rest. `source` names the holder that keeps the object
// offered, so several holders can reference one object independently.
void Autocomplete::Update(const proto::fragments::Fragment& fragment,
                          const std::string& source) {
  const proto::id::Type type = ID::Type(fragment.id());
  if (type == proto::id::ORRIMANTLE_RECORD) {
    // Called ahead of the MutexLock below because it locks mu_ on its own.
    UpdateObjectRefs(fragment.id(), fragment.deleted(), source);
    MutexLock lock(&mu_);
    UpdateLocked(kOrrimantleRecord, fragment.orrimantle_record().id(),
                 fragment.orrimantle_record().name(), fragment.deleted(),
                 std::string(), 0);
    return;
  }
  if (type != proto::id::THREAD) return;

  const proto::fragments::Fragment::Thread& from = fragment.thread();
  // Recasts the fragment as a Thread so that both kinds of update share one path. No search data
  // is set, so the user's own times among the facts stay as they were.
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
  // Has to come before Update, which reads the sources to decide on visibility: a thread first
  // seen through a fragment would otherwise have none and be indexed as hidden.
  UpdateObjectRefs(fragment.id(), fragment.deleted(), source);
  Update(thread, true);
}

// Recovers the collection id from a record key. With a stored collection "a/b" whose extra id is
// "x", the key "fragment/a/b/x>t1" is cut to "a/b/x" and yields "a/b".
std::string Autocomplete::FragmentSourceForRecordKey(
    std::string_view record_key,
    const std::vector<proto::fragments::CollectionData>& collections) {
  std::string_view rest = record_key;
  if (StartsWith(rest, kFragmentKeyPrefix)) {
    rest.remove_prefix(kFragmentKeyPrefix.size());
  }
  // Without a '>' find returns npos, and substr then keeps the whole rest.
  std::string_view path = rest.substr(0, rest.find('>'));
  // The extra id follows the collection id after a '/', and collection ids
  // contain '/' themselves: only the stored records tell where one ends.
  for (const proto::fragments::CollectionData& collection : collections) {
    const std::string& collection_id = collection.fragment_collection_id();
    if (!StartsWith(path, collection_id)) continue;
    std::string_view extra = path.substr(collection_id.size());
    // An exact match counts just for collections without an extra id; those with one need the '/'
    // form below.
    if (extra.empty() && !collection.has_collection_extra_id()) {
      return collection_id;
    }
    // The '/' must be there, so "a/bx" is not taken for collection "a/b" with extra id "x".
    if (collection.has_collection_extra_id() && StartsWith(extra, "/") &&
        extra.substr(1) == collection.collection_extra_id()) {
      return collection_id;
    }
  }
  // No stored collection fits, so the whole path serves as the source, including any extra id in
  // it.
  return std::string(path);
}

}  // namespace syncer
