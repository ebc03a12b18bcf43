// The records of the search index (autocomplete.h), shared by its .cc files
// only. Everything here is guarded by Autocomplete::mu_.
//
// Words: one vocabulary, ordered by word byte by byte, holds every indexed
// word once, so a prefix is a walk from its lower bound (or, for two bytes
// or more, a range of one list of words by their first two bytes). Under
// each word sit the tokens that carry it: entry tokens (the entry and the
// type bits of the token) and thread tokens (one per thread value that has
// the word). Each entry and each value files its own words with their places
// in those lists, so that its tokens can be dropped again without a scan.
//
// Thread tokens are held by the value's identity (thread id, match type,
// text): each value keeps and removes only its own tokens. No score takes
// part in any key or order; a token's copy of its value's score is refreshed
// in place.
//
// Threads and entries have dense ordinals: what a query reads of them per
// token or candidate sits in arrays by ordinal, so that the walk over tens
// of thousands of tokens does not chase a record per token.

#ifndef SYNCER_CORE_AUTOCOMPLETE_INDEXES_H_
#define SYNCER_CORE_AUTOCOMPLETE_INDEXES_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "syncer/core/autocomplete.h"
#include "syncer/core/autocomplete_word_table.h"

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
using WordMap = std::map<std::string, WordPostings, std::less<>>;

// An entry token: (type, entry); the word is the vocabulary key above it.
// The entry's ordinal and id head spare a first query term reading the entry.
struct Token {
  Autocomplete::Entry* entry = nullptr;
  int32_t type = 0;  // carried, never compared
  uint32_t entry_ordinal = 0;
  // The entry id's first and last bytes (0 when empty): they tell most ids
  // from the user's without reading the entry.
  char entry_id_head = 0;
  char entry_id_tail = 0;
  bool entry_has_links = false;  // links by entry holds the entry's id
};

// A thread token: (value, word), with copies of what a query reads of the
// value, so that walking a word's tokens reads no value or thread record.
// The copies are refreshed with the value (Indexes::RefreshValueScore).
struct ValueToken {
  Autocomplete::Value* value = nullptr;
  double score = 0;           // the value's score
  int32_t thread_type = 0;    // the owning thread's type bits
  int32_t token_count = 0;    // the value's
  float weight = 0;           // the word's weight in the value, if weighted
  uint8_t match_type = 0;     // the value's
  char thread_id_head = 0;    // the owning thread id's first byte
  bool weighted = false;      // the value weighs this word
  bool has_weights = false;   // the value weighs its words at all
};

// Tokens are unique per (entry, word) and per (value, word). Their order
// under a word is no part of any result, so removal swaps the last one in.
// The owning threads' ordinals of the value tokens sit in an array of their
// own, in the same order: a later query term reads only those.
struct WordPostings {
  std::vector<Token> entries;
  std::vector<ValueToken> values;
  std::vector<uint32_t> value_threads;
};

// An id's first 16 bytes, zero-padded. Compared as bytes, two prefixes that
// differ order their ids as the ids compare; equal ones leave it open.
using IdPrefix = std::array<char, 16>;
IdPrefix MakeIdPrefix(std::string_view id);

// What a query reads of a thread entry, held densely by the thread's
// ordinal: a short prefix reaches tens of thousands of threads, and their
// records scattered over the heap would cost a cache miss each. One cache
// line a thread: the walk that marks a candidate brings in the facts its
// scoring reads next.
struct alignas(64) ThreadFacts {
  int32_t type = 0;
  char title_head = 0;       // the folded title's first byte, 0 when empty
  uint32_t title_size = 0;   // the folded title's length in bytes
  float score_log1p = 0;     // log1p of the entry's score, as the feature
  int64_t self_last_modify_usec = 0;
  int64_t self_last_opened_usec = 0;
  // Scratch of the running search (the index mutex makes it exclusive): the
  // term stamp that last reached the thread and its candidate slot.
  uint64_t query_stamp = 0;
  uint32_t query_slot = 0;
  // The id's first bytes, zero-padded: they order most ties in scores.
  IdPrefix id_prefix{};
};

// The same per entry ordinal: the term stamp that last reached the entry and
// the token type it came with, so that a walk skips repeats without a set.
struct EntryMark {
  uint64_t stamp = 0;
  int32_t type = 0;
};

// A word an entry or value is filed under, and its place in that word's list.
struct Filing {
  WordMap::iterator word;
  uint32_t position = 0;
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

// Folds `text` with Normalize.
std::string FoldText(std::string_view text);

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

inline bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace autocomplete_internal

struct Autocomplete::Entry {
  int32_t type = 0;
  // Place in Indexes::entry_marks; entries are never erased.
  uint32_t ordinal = 0;
  std::string id;  // never reassigned: word postings key on it
  std::string text;
  std::string secondary_text;
  bool hidden = false;
  double score = 0;
  int32_t token_count = 0;

  std::string folded_text;  // `text` folded, for the prefix features
  // The words under this id, each once: text words and transferred words.
  std::vector<autocomplete_internal::Filing> words;
};

struct Autocomplete::Value {
  ThreadEntry* thread = nullptr;  // owner
  std::string id;                 // thread id
  int match_type = 0;
  std::string text;
  double score = 0;
  int32_t token_count = 0;
  std::vector<float> weights;
  // This value's own thread tokens: the words it is filed under, each once.
  std::vector<autocomplete_internal::Filing> words;

  // Same value: same thread, match type and text.
  bool SameValueAs(const Value& other) const {
    return match_type == other.match_type && id == other.id &&
           text == other.text;
  }
};

struct Autocomplete::LinkedEntryValue {
  ThreadEntry* thread = nullptr;  // owner
  std::string id;                 // thread id
  int match_type = 0;
  std::string entry_id;
  double score = 0;

  bool SameLinkAs(const LinkedEntryValue& other) const {
    return match_type == other.match_type && id == other.id &&
           entry_id == other.entry_id;
  }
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

  std::string folded_title;
};

struct Autocomplete::Indexes {
  autocomplete_internal::WordMap words;
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries;
  std::vector<autocomplete_internal::EntryMark> entry_marks;  // by ordinal

  std::unordered_map<std::string, std::unique_ptr<ThreadEntry>> thread_entries;
  // By ordinal: every thread entry ever made, and what queries read of it.
  std::vector<ThreadEntry*> threads;
  std::vector<autocomplete_internal::ThreadFacts> thread_facts;
  std::unordered_map<std::string, std::unordered_set<LinkedEntryValue*>>
      links_by_entry;
  std::unordered_map<std::string, std::set<std::string>> object_refs;
  std::unordered_map<std::string, std::string> chat_slugs;

  std::unordered_map<std::string, std::string> contact_by_user;
  std::unordered_map<std::string, std::string> contact_by_chat_thread;
  std::unordered_map<std::string, std::string> company_member_by_user;
  std::unordered_map<std::string, std::set<std::string>> folders_by_root;
  std::unordered_map<std::string, bool> thread_has_table;
  std::unordered_map<std::string, bool> non_member_workgroup;
  std::unordered_map<std::string, std::string> secret_paths;
  std::unordered_map<std::string, std::string> folder_slugs;

  // Exact lookups of vocabulary words, cheaper than the ordered walk.
  autocomplete_internal::WordTable word_lookup;
  // The words of two bytes or more by their first two bytes, each list in
  // word order: a term of two bytes or more reads its words from one list,
  // where the ordered map would chase a node per step.
  std::unordered_map<uint16_t, std::vector<autocomplete_internal::HeadWord>>
      words_by_head;
  uint64_t query_stamps = 0;

  autocomplete_internal::WordMap::iterator FindOrAddWord(std::string_view word);
  // The list of words_by_head for `text`'s first two bytes (two at least).
  static uint16_t HeadOf(std::string_view text) {
    return static_cast<uint16_t>(static_cast<uint8_t>(text[0]) << 8 |
                                 static_cast<uint8_t>(text[1]));
  }
  // FindOrAddWord for each word in order, appended to `out`; the lookups
  // overlap their cache misses.
  void FindOrAddWords(const std::vector<std::string_view>& words,
                      std::vector<autocomplete_internal::WordMap::iterator>* out);
  // Adds a new word to the vocabulary and its lookups.
  autocomplete_internal::WordMap::iterator AddWord(std::string_view word);
  // Erases the word from the vocabulary once no token carries it.
  void EraseWordIfUnused(autocomplete_internal::WordMap::iterator it);
  // Files a link under its entry id, and drops it again; the entry's tokens
  // learn whether links name it.
  void AddLink(LinkedEntryValue* link);
  void RemoveLink(LinkedEntryValue* link);
  void SetEntryHasLinks(const std::string& entry_id, bool has_links);
  // Makes a new entry and gives it its ordinal.
  Entry* AddEntry(const std::string& id);
  // Files an entry token unless the entry has the word already.
  void AddEntryToken(int32_t types, Entry* entry,
                     autocomplete_internal::WordMap::iterator word);
  void DropEntryTokens(Entry* entry);
  // Makes the entry of a new thread and gives it its ordinal.
  ThreadEntry* AddThreadEntry(const std::string& id);
  // Copies the entry's fields into its facts and its values' tokens (the
  // user's own times live in the facts alone).
  void RefreshThreadFacts(const ThreadEntry& entry);
  // Files a thread token for a word the value does not have yet, with the
  // sum of the weights of the word's positions when `weighted`; the value's
  // score and token count are set.
  void AddValueToken(Value* value, autocomplete_internal::WordMap::iterator word,
                     bool weighted, float weight);
  void DropValueTokens(Value* value);
  // Sets the value's score and the copies in its tokens.
  void RefreshValueScore(Value* value, double score);
};

}  // namespace syncer

#endif  // SYNCER_CORE_AUTOCOMPLETE_INDEXES_H_
