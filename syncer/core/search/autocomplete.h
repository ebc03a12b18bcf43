// The per-account search index that answers every prefix the user types:
// people, threads and documents, folders, workgroups, live-app configs,
// commands, emoji and CRM records. It lives only in memory: the store fills it
// at start from the stored objects and fragments, and the per-type write hooks
// keep it current through the Update overloads. Queries match every typed word
// against the beginnings of indexed words and rank what matches by a fixed
// weighted sum of features; the same object answers exact id lookups (secret
// paths, URL slugs, contacts, company members, folder trees, tables).
//
// Thread contract: any thread may call any public method. One mutex (mu_)
// guards all state, the scratch of searches included (so its size follows
// the index, not the threads that searched); every public method holds it
// from start to end and calls nothing outside the index while holding it, so
// callers may hold their own locks when they call in (never take one of
// theirs from inside the index).
// The thread and fragment updates record the object reference first and do
// the rest of their work under the same hold of the mutex.

#ifndef SYNCER_CORE_SEARCH_AUTOCOMPLETE_H_
#define SYNCER_CORE_SEARCH_AUTOCOMPLETE_H_

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "syncer/core/base/mutex.h"

namespace proto::autocomplete {
class Results;
enum Match_Type : int;
}  // namespace proto::autocomplete
namespace proto::fragments {
class CollectionData;
class Fragment;
}  // namespace proto::fragments
namespace proto::handlers {
class AutocompleteFindMatches_Response;
}  // namespace proto::handlers
namespace proto::rollouts {
class RolloutState;
}  // namespace proto::rollouts
namespace proto::threads {
class ThreadQuery;
}  // namespace proto::threads
namespace proto::users {
class AddressBookContact;
}  // namespace proto::users

namespace syncer {
namespace autocomplete_internal {
class ThreadMatcher;
class TypeFilter;
struct QueryPlan;
struct SearchScratch;
struct TermKey;
struct ThreadCandidate;
struct ThreadChanges;
struct WordPostings;
}  // namespace autocomplete_internal

class Clock;
class CompanyMember;
class Contact;
class Document;
class ElementConfig;
class Folder;
class InvitedCompanyMember;
class Thread;
class User;
class Workgroup;

// A command offered by autocomplete: its number and display text.
struct AutocompleteCommand {
  int32_t number = 0;
  std::string text;
};

class Autocomplete {
 public:
  // The index's records; defined in autocomplete_indexes.h.
  struct Entry;
  struct ThreadEntry;
  struct Value;
  struct LinkedEntryValue;
  struct Indexes;

  // Copies both; the index starts with the emoji entries. Searches read the
  // time from `clock` (the wall clock when not given), which must outlive
  // the index.
  Autocomplete(const proto::rollouts::RolloutState& rollouts,
               const std::string& user_id);
  Autocomplete(const proto::rollouts::RolloutState& rollouts,
               const std::string& user_id, const Clock* clock);
  ~Autocomplete();

  Autocomplete(const Autocomplete&) = delete;
  Autocomplete& operator=(const Autocomplete&) = delete;

  // The word splitter shared by indexing and queries: folds `text`, splits it
  // at every single space, strips one leading run of punctuation from each
  // piece and passes the non-empty pieces in order, repeats included.
  static void Tokenize(std::string_view text,
                       const std::function<void(std::string_view)>& callback);

  // The fragment source name for a stored fragment's record key
  // ("fragment/" + collection id [+ "/" + extra id] + ">/" + fragment id):
  // the collection id alone, the name that fragment writes and tombstones
  // pass, found among the stored collection records. Without a matching
  // record, the text after "fragment/" up to the first ">".
  static std::string FragmentSourceForRecordKey(
      std::string_view record_key,
      const std::vector<proto::fragments::CollectionData>& collections);

  // Per-kind updates. Entries are never removed: an object that goes away is
  // indexed again as hidden.
  void Update(const User& user, const Contact& contact);
  void Update(const User& user);
  void Update(const User& user, int32_t types, double score);
  void Update(const Contact& contact);
  void Update(const CompanyMember& member);
  void Update(const InvitedCompanyMember& member);
  void Update(const Folder& folder);
  void Update(const Document& document);
  void Update(const ElementConfig& config);
  void Update(const Workgroup& workgroup);
  void Update(const proto::users::AddressBookContact& contact);
  void Update(const AutocompleteCommand& command);
  // `from_fragment` is set when the thread was built from a fragment.
  void Update(const Thread& thread, bool from_fragment);
  // `source` is the name of the fragment's collection.
  void Update(const proto::fragments::Fragment& fragment,
              const std::string& source);

  // Adds `source` to the sources that reference `id`, or removes it.
  void UpdateObjectRefs(const std::string& id, bool removed,
                        const std::string& source);

  // Drops every word of each temp id among the keys; the entries stay.
  void RemoveTempIds(const std::map<std::string, std::string>& temp_to_real);

  // Appends one ranked group to `out` when anything matches. `limit` above 0
  // caps the entries; `thread_query` and `match_types` may be null.
  void Search(
      const std::string& query, proto::autocomplete::Results* out,
      int32_t types, int32_t limit,
      const proto::threads::ThreadQuery* thread_query = nullptr,
      const std::vector<proto::autocomplete::Match_Type>* match_types =
          nullptr);
  // The number of entries Search would report without a limit.
  int32_t CountSearchResults(const std::string& query, int32_t types);
  // Appends to the response every word of `text` that an indexed entry of a
  // wanted type has exactly.
  void FindMatches(const std::string& text,
                   proto::handlers::AutocompleteFindMatches_Response* response,
                   int32_t types);

  // Id lookups. Out-parameters are written only when the call returns true.
  bool GetIdForSecretPath(const std::string& secret_path,
                          std::string* id) const;
  bool GetThreadIdForUrlSlug(const std::string& url_slug,
                             std::string* thread_id) const;
  bool GetFolderIdForUrlSlug(const std::string& url_slug,
                             std::string* folder_id) const;
  bool GetContactIdByUserId(const std::string& user_id,
                            std::string* contact_id) const;
  bool GetContactIdByChatThreadId(const std::string& thread_id,
                                  std::string* contact_id) const;
  bool GetCompanyMemberIdByUserId(const std::string& user_id,
                                  std::string* company_member_id) const;
  // Appends the folders under the root in ascending byte order.
  bool GetFolderIdsByRootFolderId(const std::string& root_folder_id,
                                  std::vector<std::string>* folder_ids) const;
  // Appends, in input order and as often as listed, each id with a table.
  bool GetThreadIdsWithTablesFromList(const std::vector<std::string>& ids,
                                      std::vector<std::string>* out) const;
  bool GetNameForId(const std::string& id, std::string* name) const;
  bool GetScoreForId(const std::string& id, double* score) const;

  // The web base host, set by the store when it opens.
  void set_web_base_url(const std::string& url);

 private:
  struct Query;

  void InitializeEmoji();
  // The core entry update; mu_ held.
  void UpdateLocked(int32_t types, const std::string& id,
                    const std::string& text, bool hidden,
                    const std::string& secondary_text, double score);
  // User indexing; mu_ held.
  void UpdateLocked(const User& user, int32_t types, double score);
  void UpdateContactMapsLocked(const Contact& contact);
  void UpdateObjectRefsLocked(const std::string& id, bool removed,
                              std::string_view source);
  // Thread indexing (autocomplete_thread_index.cc), in its steps; mu_ held.
  using ThreadChanges = autocomplete_internal::ThreadChanges;
  // Also records a synced thread (not one from a fragment) as its own source.
  void UpdateThreadLocked(const Thread& thread, bool from_fragment);
  void RecordThreadPathsLocked(const Thread& thread);
  // Schedules the values and links of the entry made under the thread's temp
  // id for removal; returns that entry, or null.
  ThreadEntry* TempEntryTakenOverLocked(const Thread& thread,
                                        const ThreadEntry* entry,
                                        ThreadChanges* changes);
  void SetThreadFieldsLocked(const Thread& thread, bool from_fragment,
                             bool hidden, ThreadEntry* entry);
  // Files the values' words and hands the values to the entry.
  void FileValuesLocked(std::vector<std::unique_ptr<Value>> added,
                        ThreadEntry* entry);
  // Files the words of the thread's `index`th value, places [begin, end) of
  // the filing scratch.
  void FileValueWords(size_t begin, size_t end, uint32_t index, Value* value);
  // Files the words of folded text under the entry; returns how many words
  // the text has, repeats included.
  int32_t AddEntryWordsLocked(int32_t types, Entry* entry,
                              std::string_view folded);
  Entry* FindEntryLocked(const std::string& id) const;

  // Query side (autocomplete_query.cc); mu_ held. Candidates go to the
  // scratch, the plan holds the query's terms and limits.
  using QueryPlan = autocomplete_internal::QueryPlan;
  using TermKey = autocomplete_internal::TermKey;
  using WordIterator =
      std::list<std::pair<const std::string,
                          autocomplete_internal::WordPostings>>::iterator;
  void FindCandidatesLocked(const std::string& query, int32_t types,
                            const proto::threads::ThreadQuery* thread_query,
                            const std::vector<proto::autocomplete::Match_Type>*
                                match_types,
                            QueryPlan* plan);
  void ListEverythingLocked(int32_t types);
  // About how many tokens the term's words hold.
  uint64_t EstimateTokensLocked(const TermKey& term);
  void CollectWordsLocked(const std::string& term,
                          std::vector<WordIterator>* words);
  // Makes candidates of everything the term's words name.
  void WalkTermLocked(const std::string& term, const QueryPlan& plan,
                      const autocomplete_internal::TypeFilter& filter);
  // Keeps the candidates that the term matches too.
  void KeepMatchingEntriesLocked(const TermKey& term);
  void KeepMatchingThreadsLocked(const TermKey& term, const QueryPlan& plan);
  // The same by walking the term's words: keeps the candidates its tokens
  // name.
  void KeepThreadsReachedLocked(const std::string& term, const QueryPlan& plan);
  // Whether the term begins a word of the thread's values or of an entry
  // it links to (noted in the candidate).
  bool ThreadHasTermLocked(const TermKey& term, const QueryPlan& plan,
                           autocomplete_internal::ThreadCandidate* candidate) const;

  // The time of this search; `now` holds INT64_MIN until first read.
  int64_t NowLocked(int64_t* now) const;
  void RankLocked(const std::string& folded_query, const QueryPlan& plan,
                  int32_t limit, int64_t* now);
  void ReportLocked(const std::string& folded_query, const QueryPlan& plan,
                    int64_t* now, proto::autocomplete::Results* out);

  mutable Mutex mu_;
  const std::unique_ptr<proto::rollouts::RolloutState> rollouts_;
  const std::string user_id_;
  const Clock* const clock_;
  std::unique_ptr<Indexes> indexes_;  // guarded by mu_
  // The scratch of searches, kept for the next one; guarded by mu_.
  std::unique_ptr<autocomplete_internal::SearchScratch> scratch_;
  std::unique_ptr<autocomplete_internal::ThreadMatcher> matcher_;
  std::string web_base_url_;  // guarded by mu_
};

}  // namespace syncer

#endif  // SYNCER_CORE_SEARCH_AUTOCOMPLETE_H_
