// The records of the search index (autocomplete.h), shared by its .cc files
// only. Everything here is guarded by Autocomplete::mu_.
//
// Words: one vocabulary holds every indexed word once, in no order; a hash
// table finds a word exactly, and the words of two bytes or more sit in
// lists by their first two bytes, each in word order, so that a prefix is a
// range of one list (a one-byte prefix: its word and the lists of its
// byte). Under
// each word sit the tokens that carry it: entry tokens (the entry and the
// type bits of the token) and thread tokens (one per thread value that has
// the word). Each entry and each thread files its own words with their places
// in those lists, so that its tokens can be dropped again without a scan.
//
// Thread tokens are held by the value's identity (thread id, match type,
// text): each value keeps and removes only its own tokens. No score takes
// part in any key or order, so a value's score changes in place.
//
// Threads and entries have dense ordinals: what a query reads of a thread
// candidate sits in ThreadFacts by ordinal, and a thread's words (all its
// values') sit in one array beside it, so that testing a candidate against
// a term reads a few lines, not a record per value.
//
// Copies: a fact kept in more than one place says where it is declared who
// refreshes the copy (Token, ValueToken, ThreadWord, ThreadFacts,
// LinkedEntryValue::entry).

#ifndef SYNCER_CORE_SEARCH_AUTOCOMPLETE_INDEXES_H_
#define SYNCER_CORE_SEARCH_AUTOCOMPLETE_INDEXES_H_

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "syncer/core/search/autocomplete.h"
#include "syncer/core/search/autocomplete_word_table.h"

namespace syncer {
namespace autocomplete_internal {

// Bits of proto.autocomplete.Type.
enum : int32_t {
  kSelf = 1,
  kContact = 2,
  kFolder = 8,
  kDocument = 16,
  kCompanyMember = 32,
  kGroupChat = 64,
  kAddressBookContact = 128,
  kCommand = 256,
  kEmoji = 512,
  kChannel = 2048,
  kWorkgroup = 4096,
  kFragment = 16384,
  kInvitedCompanyMember = 32768,
  kElementConfig = 524288,
  kWithTables = 2097152,
  kTwoPersonChat = 4194304,
  kNonMemberWorkgroups = 8388608,
  kOrrimantleRecord = 16777216,
};

// proto.autocomplete.Match.Type.
enum : int {
  kTitleMatch = 1,
  kAuthorMatch = 2,
  kModifierMatch = 3,
  kPhraseMatch = 4,
};

struct WordPostings;
using WordMap = std::list<std::pair<const std::string, WordPostings>>;

// An entry token: (type, entry); the word is the vocabulary key above it.
// Copies of entry facts spare the walk of a prefix reading the entry:
// - entry_ordinal, entry_id_head, entry_id_tail: set when filed (ordinals
//   and ids never change);
// - entry_has_links: refreshed by Indexes::SetEntryHasLinks when the first
//   link to the entry comes or the last one goes.
struct Token {
  Autocomplete::Entry* entry = nullptr;
  int32_t type = 0;      // carried, never compared
  uint32_t filing = 0;   // place of this word in entry->words
  uint32_t entry_ordinal = 0;
  // The entry id's first and last bytes (0 when empty): they tell most ids
  // from the user's without reading the entry.
  char entry_id_head = 0;
  char entry_id_tail = 0;
  bool entry_has_links = false;  // links by entry holds the entry's id
};

// A thread token: (value, word), the value being one of the thread's. The
// owning thread's type bits are copied in (refreshed by
// Indexes::RefreshThreadFacts when they change), as are its ordinal and id
// ends (set when filed), so that walking a word's tokens reads no value or
// thread record.
struct ValueToken {
  // Place of this word in the thread's words; refreshed by
  // Indexes::RebuildThreadWords when it moves them.
  uint32_t filing = 0;
  uint32_t thread_ordinal = 0;
  int32_t thread_type = 0;
  uint8_t match_type = 0;     // the value's (never changes)
  char thread_id_head = 0;
  char thread_id_tail = 0;
};

// Tokens are unique per (entry, word) and per (value, word). Their order
// under a word is no part of any result, so removal swaps the last one in
// and tells the moved token's owner its new place.
struct WordPostings {
  std::vector<Token> entries;
  std::vector<ValueToken> values;
};

// An id's first 8 bytes, zero-padded. Compared as bytes, two prefixes that
// differ order their ids as the ids compare; equal ones leave it open.
using IdPrefix = std::array<char, 12>;
IdPrefix MakeIdPrefix(std::string_view id);

// One word of one of a thread's stored values (title and phrases): the
// value's token under the word, and what the word adds to the value's match.
// A thread keeps these of all its values in one array (ThreadEntry::words),
// each value's words together and in word order, and their head keys in
// another (ThreadEntry::word_keys). Whenever the values change,
// Indexes::RebuildThreadWords drops the removed values' words, puts the
// title's words first and makes the keys again: testing a candidate thread
// against a term reads one short run of keys.
struct ThreadWord {
  WordMap::iterator word;
  uint32_t position = 0;  // place of the token in word->second.values
  float weight = 0;       // the weights of the word's places in the value, summed
  uint32_t value = 0;     // index in ThreadEntry::values, or kRemovedValue
  uint8_t match_type = 0;

  const std::string& text() const { return word->first; }
};
// ThreadWord::value of a removed value's word, until the words are rebuilt.
inline constexpr uint32_t kRemovedValue = 0xFFFFFFFF;

// What a query reads of a thread entry, held densely by the thread's
// ordinal: a short prefix reaches tens of thousands of threads, and their
// records scattered over the heap would cost a cache miss each. One cache
// line a thread. Copies of the entry's facts, all refreshed by
// Indexes::RefreshThreadFacts (called by the thread update) except where
// said.
struct alignas(64) ThreadFacts {
  int32_t type = 0;
  uint32_t title_size = 0;   // the folded title's length in bytes
  float score_log1p = 0;     // log1p of the entry's score, as the feature
  // The most a phrase match can give feature 8 per query term (see
  // PhraseBound); refreshed with the words.
  float phrase_bound = 0;
  // The user's own times: kept here only, set by the thread update.
  int64_t self_last_modify_usec = 0;
  int64_t self_last_opened_usec = 0;
  // The head keys of ThreadEntry::words (past the title word count that
  // ThreadEntry::word_keys starts with).
  const uint64_t* word_keys = nullptr;
  uint32_t word_count : 31 = 0;
  // Some link of the thread names an existing entry; also refreshed by
  // Indexes::AddEntry when a linked entry comes into being.
  uint32_t has_linked_entries : 1 = false;
  // The folded title's first eight bytes (HeadKey), in two halves so that
  // the line holds them: whether a query of up to eight bytes begins the
  // title, without reading it.
  uint32_t title_key_high = 0;
  uint32_t title_key_low = 0;
  // The id's first bytes, zero-padded: they order most ties in scores.
  IdPrefix id_prefix{};

  uint64_t title_key() const {
    return uint64_t{title_key_high} << 32 | title_key_low;
  }
  // How many of the words are the title's (they come first).
  uint32_t title_word_count() const {
    return static_cast<uint32_t>(word_keys[-1]);
  }
};
static_assert(sizeof(ThreadFacts) == 64, "one cache line a thread");

// What ranking reads of an entry, held densely by the entry's ordinal, for
// the same reason as ThreadFacts: a one-letter prefix reaches thousands of
// entries. Copies of the entry's facts, refreshed by
// Indexes::RefreshEntryFacts wherever the entry's text or score changes
// (the entry update and the contact update).
struct EntryFacts {
  double score = 0;
  uint64_t text_key = 0;   // HeadKey of the folded text
  uint32_t text_size = 0;  // the folded text's length in bytes
  bool is_user = false;    // the signed-in user's entry; set when made
};

// The slot of each distinct key, in the order the keys came: a scan while
// they are few (the common case, and no allocation), a hash map once they
// are many, so that long texts stay linear.
template <typename Key, typename Hash = std::hash<Key>>
class KeySlots {
 public:
  // The slot of `key`; a new key gets size() (and size() grows by one).
  size_t SlotOf(const Key& key) {
    if (hashed_.empty()) {
      for (size_t i = 0; i < size_ && i < kFew; ++i) {
        if (few_[i] == key) return i;
      }
      if (size_ < kFew) {
        few_[size_] = key;
        return size_++;
      }
      for (size_t i = 0; i < kFew; ++i) hashed_.emplace(few_[i], i);
    }
    auto [it, is_new] = hashed_.emplace(key, size_);
    if (is_new) ++size_;
    return it->second;
  }
  // False when `key` came before.
  bool Insert(const Key& key) {
    const size_t before = size_;
    return SlotOf(key) == before;
  }

 private:
  static constexpr size_t kFew = 16;
  std::array<Key, kFew> few_{};
  size_t size_ = 0;
  std::unordered_map<Key, size_t, Hash> hashed_;
};

// A word an entry is filed under, its place in that word's list of entry
// tokens, the type bits of the token and the word's head key (queries test
// an entry's words by it).
struct Filing {
  WordMap::iterator word;
  uint32_t position = 0;
  int32_t type = 0;
  uint64_t key = 0;
};

// The scratch of filing the words of one text or one thread's values, kept
// from update to update so that building the index makes few small
// allocations; given back after a text much longer than usual.
struct FilingScratch {
  std::vector<std::string> folded;  // the values' texts folded
  size_t folded_used = 0;           // of `folded`, by this filing
  std::vector<std::string_view> texts;  // every word, in text order
  std::vector<size_t> ends;  // per value: the end of its words in `texts`
  std::vector<uint64_t> hashes;  // of the words looked up in a batch
  std::vector<WordMap::iterator> found;  // each word's vocabulary node
  // One value's words, each once, with the weights of their places summed,
  // and their places in word order.
  std::vector<WordMap::iterator> unique;
  std::vector<float> weights;
  std::vector<uint32_t> order;
  // A thread's words in their new order, and per value a place: where its
  // words start in that order, or its index once removed values are gone.
  std::vector<ThreadWord> thread_words;
  std::vector<uint32_t> value_places;

  // A folded copy of `text`, valid until the next Clear.
  std::string_view Fold(std::string_view text);
  void Clear();
  void Trim();
};

// A word in a list of words_by_head (below): its first eight bytes,
// zero-padded, as a big-endian number, and its vocabulary node. Keys that
// differ order their words as the words compare, so a search of the list
// reads a word's text only when the keys are equal.
struct HeadWord {
  uint64_t key = 0;
  WordMap::iterator word;
};
uint64_t HeadKey(std::string_view text);
// Orders a list of words_by_head against a text.
bool HeadWordBefore(const HeadWord& word, std::string_view text);

// The most a phrase match of the thread's values can give feature 8 per
// query term: each phrase's weight (its score, or 1 when 0) times the larger
// of 1 and its positive word weights. Infinite when that is not a finite
// number. The thread's words must be rebuilt.
float PhraseBound(const Autocomplete::ThreadEntry& thread);

// Folds `text` with Normalize.
std::string FoldText(std::string_view text);
// The same into `out`, whose memory is reused.
void FoldText(std::string_view text, std::string* out);

// Tokenize on text that is already folded.
template <typename F>
void ForEachFoldedWord(std::string_view folded, F&& fn);
std::string_view StripLeadingPunctuation(std::string_view piece);

template <typename F>
void ForEachFoldedWord(std::string_view folded, F&& fn) {
  size_t start = 0;
  while (true) {
    size_t end = folded.find(' ', start);
    std::string_view piece = folded.substr(
        start, end == std::string_view::npos ? std::string_view::npos
                                             : end - start);
    piece = StripLeadingPunctuation(piece);
    if (!piece.empty()) fn(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// The sources that reference an object, by number (Indexes::source_numbers),
// in no order. An object has one or two: those are held without an
// allocation.
class SourceSet {
 public:
  bool empty() const { return few_size_ == 0; }
  void Insert(uint32_t source);
  void Erase(uint32_t source);

 private:
  // Where `source` is: below few_size_ in few_, past it in more_ (offset
  // by kFew); npos when absent.
  size_t PlaceOf(uint32_t source) const;

  static constexpr size_t kFew = 2;
  static constexpr size_t npos = static_cast<size_t>(-1);
  std::array<uint32_t, kFew> few_{};
  uint32_t few_size_ = 0;
  std::vector<uint32_t> more_;  // only while few_ is full
};

inline bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace autocomplete_internal

struct Autocomplete::Entry {
  int32_t type = 0;
  // Place in Indexes::entries_by_ordinal and entry_facts; entries are never
  // erased.
  uint32_t ordinal = 0;
  std::string id;  // never reassigned: word postings key on it
  std::string text;
  std::string secondary_text;
  bool hidden = false;
  double score = 0;
  int32_t token_count = 0;

  // `text` folded, for the prefix features; refreshed by the entry update
  // whenever the text changes.
  std::string folded_text;
  // The words under this id, each once: text words and transferred words.
  std::vector<autocomplete_internal::Filing> words;
};

struct Autocomplete::Value {
  ThreadEntry* thread = nullptr;  // owner
  int match_type = 0;
  std::string text;
  double score = 0;
  int32_t token_count = 0;
  std::vector<float> weights;
  // The words it is filed under sit with its thread's (ThreadEntry::words).
};

struct Autocomplete::LinkedEntryValue {
  ThreadEntry* thread = nullptr;  // owner
  int match_type = 0;
  std::string entry_id;
  double score = 0;
  // The entry named by entry_id, once it exists: set when the link is filed
  // or by Indexes::AddEntry.
  Entry* entry = nullptr;
  // Place in links_by_entry[entry_id]; a removal moves the last link there.
  uint32_t place = 0;
};

struct Autocomplete::ThreadEntry {
  int32_t type = 0;
  // Place in Indexes::thread_facts and threads; entries are never erased.
  uint32_t ordinal = 0;
  std::string id;
  std::string title;
  std::string secondary_text;
  bool hidden = false;
  double score = 0;
  std::vector<std::unique_ptr<Value>> values;
  std::vector<std::unique_ptr<LinkedEntryValue>> links;
  uint64_t updated_usec = 0;  // of the copy last applied

  // `title` folded; refreshed with it by the thread update
  // (SetThreadFieldsLocked), before the values are filed.
  std::string folded_title;
  // The words of `values`, each value's once (see ThreadWord); word_keys
  // starts with the number of title words, then each word's HeadKey in
  // order.
  std::vector<autocomplete_internal::ThreadWord> words;
  std::vector<uint64_t> word_keys;
};

struct Autocomplete::Indexes {
  autocomplete_internal::WordMap words;
  // Entries by id; never erased, so pointers to them stay valid.
  std::unordered_map<std::string, Entry> entries;
  // By ordinal: every entry ever made, and what queries read of it.
  std::vector<Entry*> entries_by_ordinal;
  std::vector<autocomplete_internal::EntryFacts> entry_facts;

  // What the index knows of an object id: the sources that reference it
  // and, once the id has been a thread, its entry. Records are never erased,
  // so pointers to their entries stay valid.
  struct ObjectRecord {
    autocomplete_internal::SourceSet sources;
    std::optional<ThreadEntry> thread;
  };
  std::unordered_map<std::string, ObjectRecord> objects;
  // Source names and their numbers, made on first use.
  std::map<std::string, uint32_t, std::less<>> source_numbers;
  // By ordinal: every thread entry ever made, and what queries read of it.
  std::vector<ThreadEntry*> threads;
  std::vector<autocomplete_internal::ThreadFacts> thread_facts;
  // Entry id -> the links that name it, in no order (see
  // LinkedEntryValue::place).
  std::unordered_map<std::string, std::vector<LinkedEntryValue*>>
      links_by_entry;
  std::unordered_map<std::string, std::string> chat_slugs;

  std::unordered_map<std::string, std::string> contact_by_user;
  std::unordered_map<std::string, std::string> contact_by_chat_thread;
  std::unordered_map<std::string, std::string> company_member_by_user;
  std::unordered_map<std::string, std::set<std::string>> folders_by_root;
  std::unordered_map<std::string, bool> thread_has_table;
  std::unordered_map<std::string, bool> non_member_workgroup;
  std::unordered_map<std::string, std::string> secret_paths;
  std::unordered_map<std::string, std::string> folder_slugs;

  // Scratch of the updates that file words; no index data.
  autocomplete_internal::FilingScratch filing;

  // Exact lookups of vocabulary words.
  autocomplete_internal::WordTable word_lookup;
  // The words of two bytes or more by their first two bytes, each list in
  // word order: the order of the vocabulary, where a term reads its words
  // from one list (or, of one byte, from the lists of its byte). New words are
  // appended and a list is sorted again when next read (WordsByHead), so
  // that filing many new words does not move a list's tail each time.
  struct HeadList {
    std::vector<autocomplete_internal::HeadWord> words;
    bool sorted = true;
  };
  std::unordered_map<uint16_t, HeadList> words_by_head;
  // Tokens (entry and value) under the words of each first byte and of each
  // first two bytes: what a term of one or two bytes would walk, so that a
  // query starts from its rarest term.
  std::vector<uint32_t> tokens_by_first_byte = std::vector<uint32_t>(256);
  std::vector<uint32_t> tokens_by_head = std::vector<uint32_t>(65536);

  autocomplete_internal::WordMap::iterator FindOrAddWord(std::string_view word);
  // The sorted list of words_by_head for `head`; null when there is none.
  const std::vector<autocomplete_internal::HeadWord>* WordsByHead(uint16_t head);
  // The list of words_by_head for `text`'s first two bytes (two at least).
  static uint16_t HeadOf(std::string_view text) {
    return static_cast<uint16_t>(static_cast<uint8_t>(text[0]) << 8 |
                                 static_cast<uint8_t>(text[1]));
  }
  // FindOrAddWord for each word of filing.texts in order, into filing.found;
  // the lookups overlap their cache misses.
  void FindOrAddFilingWords();
  // Adds a new word to the vocabulary and its lookups.
  autocomplete_internal::WordMap::iterator AddWord(std::string_view word);
  // Erases the word from the vocabulary once no token carries it.
  void EraseWordIfUnused(autocomplete_internal::WordMap::iterator it);
  // Files a link under its entry id, and drops it again; the entry's tokens
  // learn whether links name it.
  void AddLink(LinkedEntryValue* link);
  void RemoveLink(LinkedEntryValue* link);
  void SetEntryHasLinks(const std::string& entry_id, bool has_links);
  // Makes a new entry and gives it its ordinal; `is_user` when the id is
  // the signed-in user's.
  Entry* AddEntry(const std::string& id, bool is_user);
  // Copies the entry's score and folded text into its facts.
  void RefreshEntryFacts(const Entry& entry);
  // Files an entry token for each word the entry does not have yet.
  void AddEntryTokens(int32_t types, Entry* entry,
                      const std::vector<autocomplete_internal::WordMap::iterator>& words);
  void DropEntryTokens(Entry* entry);
  // Adds `source` to the record's sources, or removes it.
  void UpdateSources(ObjectRecord* record, bool removed,
                     std::string_view source);
  // The thread entry of `id`; null when there is none.
  ThreadEntry* FindThread(const std::string& id);
  // Makes the entry of a new thread in its record and gives it its ordinal.
  ThreadEntry* AddThreadEntry(const std::string& id, ObjectRecord* record);
  // Copies the entry's fields into its facts and its values' tokens (the
  // user's own times live in the facts alone).
  void RefreshThreadFacts(const ThreadEntry& entry);
  // Puts entry.words in their order after its values changed (see
  // ThreadWord), and makes the keys and facts that point at them.
  void RebuildThreadWords(ThreadEntry* entry);
  void SortThreadWords(ThreadEntry* entry);
  // Files a thread token for a word the value (the thread's `index`th) does
  // not have yet, with the sum of the weights of the word's places.
  void AddValueToken(const Value& value, uint32_t index,
                     autocomplete_internal::WordMap::iterator word,
                     float weight);
  // Drops the values' tokens and the values themselves from their threads
  // (the updated thread and its temp entry); their words stay, marked
  // kRemovedValue, until the threads' words are rebuilt.
  void RemoveValues(std::vector<Value*> removed);
  void DropValueToken(const autocomplete_internal::ThreadWord& word);
  // Counts of tokens by the beginnings of their word.
  void CountToken(std::string_view word, int delta);
};

}  // namespace syncer

#endif  // SYNCER_CORE_SEARCH_AUTOCOMPLETE_INDEXES_H_
