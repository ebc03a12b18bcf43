// The query side's own types (autocomplete_query.cc, autocomplete_ranking.cc):
// query terms, the type filter, candidates, and the scratch of a search.
// Nothing here is index data. The scratch belongs to the index and is
// guarded by its mutex, so its size follows the index, not the number of
// threads that have searched.

#ifndef SYNCER_CORE_SEARCH_AUTOCOMPLETE_QUERY_H_
#define SYNCER_CORE_SEARCH_AUTOCOMPLETE_QUERY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "syncer/core/search/autocomplete_indexes.h"

namespace syncer {
namespace autocomplete_internal {

// A query term, with its first eight bytes as a key and mask, so that most
// words are told from its beginning by their head key alone.
struct TermKey {
  explicit TermKey(std::string_view term);

  // Whether the term begins the word whose head key is `word_key`. The
  // key settles terms of up to eight bytes; only longer ones call
  // `word_text` for the word.
  template <typename WordText>
  bool Begins(uint64_t word_key, WordText&& word_text) const {
    if ((word_key & mask) != key) return false;
    if (text.size() <= 8) return true;
    const std::string& word = word_text();
    return word.size() >= text.size() &&
           word.compare(8, text.size() - 8, text, 8) == 0;
  }
  bool Begins(uint64_t word_key, const std::string& word) const {
    return Begins(word_key, [&word]() -> const std::string& { return word; });
  }

  std::string text;
  uint64_t key = 0;
  uint64_t mask = 0;
};

// An id's first and last bytes (0 when empty), which tell most ids from the
// user's without comparing them.
inline char IdHead(const std::string& id) { return id.empty() ? 0 : id.front(); }
inline char IdTail(const std::string& id) { return id.empty() ? 0 : id.back(); }

// The query's type filter: the wanted bits against a candidate's bits and
// id (the signed-in user only with SELF, tables only with WITH_TABLES,
// workgroups the user is not in only with NON_MEMBER_WORKGROUPS).
class TypeFilter {
 public:
  TypeFilter(int32_t wanted, const std::string& user_id,
             const Autocomplete::Indexes& indexes);

  // `head` and `tail` are the id's first and last bytes: they settle most
  // comparisons with the user's id, so the id (from `id_of()`) is read only
  // when they cannot or when a map must be asked.
  template <typename IdOf>
  bool Passes(int32_t bits, char head, char tail, IdOf&& id_of) const {
    if ((wanted_ & bits) == 0) return false;
    if (reads_no_map_ && (self_allowed_ || head != user_head_ ||
                          tail != user_tail_)) {
      return true;
    }
    return PassesSlowly(bits, id_of());
  }

 private:
  bool PassesSlowly(int32_t bits, const std::string& id) const;

  const int32_t wanted_;
  const std::string& user_id_;
  const Autocomplete::Indexes& indexes_;
  const bool self_allowed_;
  const bool reads_no_map_;
  const char user_head_;
  const char user_tail_;
};

// An entry found under the type bits of its tokens.
struct EntryCandidate {
  const Autocomplete::Entry* entry = nullptr;
  int32_t bits = 0;
  uint32_t ordinal = 0;  // the entry's
};

// A thread found, with what its rank bound needs from the terms' walks:
// how many of its title's words the terms began (feature 1 exactly), and
// whether any term matched through a link (author or modifier).
struct ThreadCandidate {
  uint32_t ordinal = 0;
  uint32_t title_hits = 0;
  bool via_link = false;
  bool hit = false;  // scratch of the term being tested
};

// The plan of one search.
struct QueryPlan {
  int32_t types = 0;
  int max_match_type = kTitleMatch;
  std::vector<TermKey> terms;
  std::vector<std::string> term_texts;  // the same terms, as reported
  // The whole query folded (for the title prefix features), and its first
  // eight bytes as a key.
  std::string folded_query;
  TermKey folded_head{std::string_view()};

  bool links_allowed() const { return max_match_type >= kAuthorMatch; }
};

// A ranked candidate. Kept small, as every match becomes one: features are
// made again for the reported few only, from the same inputs.
struct RankedCandidate {
  double score = 0;
  int32_t type = 0;     // the reported type
  IdPrefix id_prefix;   // of *id, to order ties without reading it
  const std::string* id = nullptr;
  int32_t entry = -1;   // index among the entry candidates, or
  int32_t thread = -1;  // among the thread candidates
};

// The scratch of one search, reused by the next.
struct SearchScratch {
  // Marks by ordinal: the search that last reached an entry or thread and
  // its candidate slot, so that a walk meets each once without a set.
  struct Mark {
    uint32_t stamp = 0;
    uint32_t slot = 0;
  };
  std::vector<Mark> entry_marks;
  std::vector<Mark> thread_marks;
  uint32_t stamp = 0;

  std::vector<EntryCandidate> entries;
  std::vector<ThreadCandidate> threads;
  std::vector<WordMap::iterator> words;  // a term's words
  std::vector<RankedCandidate> ranked;
  std::vector<std::pair<float, uint32_t>> bounds;  // (bound, thread slot)

  // Starts a search over this many entries and threads.
  void Begin(size_t entry_count, size_t thread_count);
  // A stamp no mark carries yet.
  uint32_t NextStamp();
  // Gives memory back after a search much broader than usual.
  void Trim();
};

}  // namespace autocomplete_internal
}  // namespace syncer

#endif  // SYNCER_CORE_SEARCH_AUTOCOMPLETE_QUERY_H_
