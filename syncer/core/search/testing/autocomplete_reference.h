// A plain model of the search index for its tests, written straight from the
// description of the index with no optimisation: entries and their word
// tokens in ordered maps, threads with their values and links, and a search
// that walks the tokens term by term, scans every thread, builds the feature
// vector, the weighted score, the tie order and the limit. Tests feed it the
// same updates as an Autocomplete and compare what both answer.
//
// Choices the description leaves open, made as the index makes them:
// - a thread's value matches are taken in order of match type, then text
//   (so the modifier scores are summed, and the largest phrase score is
//   kept, in that order);
// - each value keeps its own words (two phrases sharing a word both match
//   it);
// - the time is read once per search;
// - a NaN score sorts after every number, for entries and for matches.
//
// Header only: the library takes every .cc file of this directory.

#ifndef SYNCER_CORE_SEARCH_TESTING_AUTOCOMPLETE_REFERENCE_H_
#define SYNCER_CORE_SEARCH_TESTING_AUTOCOMPLETE_REFERENCE_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "autocomplete.pb.h"
#include "fragments.pb.h"
#include "handlers.pb.h"
#include "id.pb.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/emoji_names.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/normalize.h"
#include "syncer/core/search/autocomplete.h"
#include "threads_common.pb.h"
#include "users_common.pb.h"

namespace syncer::testing_autocomplete {

// Finds matches by brute force. Updates file entry words in tokens_ and store each thread with its
// own values and its links to entries. Search calls FindCandidates, which runs RunTerm once per
// query word and narrows the candidates each time; EntryResult and ThreadResult then turn the
// survivors into feature vectors, which WeightedScore sums before the sort and the limit. Links
// and thread words are resolved during the search, while a thread's visibility is fixed when it is
// updated, so its references must be recorded first.
class ReferenceIndex {
 public:
  ReferenceIndex(const proto::rollouts::RolloutState& rollouts,
                 const std::string& user_id, const Clock* clock)
      : rollouts_(rollouts), user_id_(user_id), clock_(clock) {
    for (const std::string& name : kEmojiNames) {
      // The id keeps the underscored name while the text gets spaces: a_b is stored with the text
      // "a b", so its parts can be matched as separate words.
      std::string text = name;
      std::replace(text.begin(), text.end(), '_', ' ');
      UpdateEntry(P::EMOJI, name, text, false, "", 0);
    }
  }

  // --- Entries --------------------------------------------------------------

  void Update(const User& user, const Contact& contact) {
    UpdateUser(user, P::CONTACT, contact.affinity());
  }
  void Update(const User& user) {
    auto it = entries_.find(user.id());
    if (it == entries_.end()) {
      UpdateUser(user, P::CONTACT, 0);
    } else {
      // The stored type and score are passed back in, so a user update without a contact does not
      // reset an affinity that came earlier.
      UpdateUser(user, it->second.type, it->second.score);
    }
  }
  void Update(const User& user, int32_t types, double score) {
    UpdateUser(user, types, score);
  }
  void Update(const Contact& contact) {
    auto it = entries_.find(contact.user_id());
    if (it != entries_.end()) {
      it->second.score = contact.affinity();
    } else {
      // The contact came before its user. A hidden entry with no text holds the affinity until
      // Update(user) supplies the name, finds this entry and keeps its score.
      UpdateEntry(P::CONTACT, contact.user_id(), "", true, "",
                  contact.affinity());
    }
  }
  void Update(const CompanyMember& member) {
    const bool active = !member.deleted() && member.level() >= 0;
    if (active) {
      // Kept even when the rollout below ends the update early. UpdateUser follows this map only
      // if the member also has an entry, so without one nothing is taken over.
      member_by_user_[member.user_id()] = member.id();
    } else {
      member_by_user_.erase(member.user_id());
    }
    if (rollouts_.company_member_autocomplete_drux()) return;
    auto user = entries_.find(member.user_id());
    const bool user_exists = user != entries_.end();
    // A person with a user entry is not offered a second time as a member; even a hidden user
    // entry, such as one made from a contact alone, hides the member.
    UpdateEntry(P::COMPANY_MEMBER, member.id(), member.name(),
                !active || user_exists, "", 0);
    if (!active || member.email_address().empty()) return;
    // The address words go under the entry that stands for the person. They are filed after
    // UpdateEntry, which drops the id's words when text or visibility changes, and they do not
    // count in token_count.
    if (!user_exists) {
      AddWords(P::COMPANY_MEMBER, member.id(), member.email_address());
    } else if (!user->second.hidden) {
      AddWords(user->second.type, user->first, member.email_address());
    }
  }
  void Update(const InvitedCompanyMember& member) {
    if (!member.is_lightweight_user()) return;
    UpdateEntry(P::INVITED_COMPANY_MEMBER, member.id(),
                member.provisioning_data().name(),
                member.deleted() || member.level() < 0 ||
                    member.has_been_provisioned(),
                "", 0);
    // Read back from the entry rather than from the message, because UpdateEntry also hides an
    // entry whose name is empty.
    if (entries_[member.id()].hidden) return;
    for (const std::string& email : member.provisioning_data().emails()) {
      AddWords(P::INVITED_COMPANY_MEMBER, member.id(), email);
    }
  }
  void Update(const Folder& folder) {
    const int folder_class = folder.folder_class();
    if (folder_class != proto::folders::FolderEnum::STANDARD &&
        folder_class != proto::folders::FolderEnum::PERSONAL &&
        folder_class != proto::folders::FolderEnum::TRASH) {
      return;
    }
    std::string text = folder.title();
    if (folder_class == proto::folders::FolderEnum::PERSONAL && text.empty()) {
      text = "Private";
    }
    UpdateEntry(P::FOLDER, folder.id(), text,
                folder.deleted() || folder.inaccessible(), "", 0);
  }
  void Update(const Document& document) {
    bool has_table = false;
    for (const auto& table : document.table_metadatas().metadatas()) {
      // One table that is not deleted is enough. Each document update replaces the flag, and
      // DoesTypesMatch reads it at search time, so it may arrive before or after the thread.
      has_table = has_table || !table.deleted();
    }
    thread_has_table_[document.thread_id()] = has_table;
  }
  void Update(const ElementConfig& config) {
    UpdateEntry(P::ELEMENT_CONFIG, config.id(), config.name(),
                config.deleted() || config.disabled(), "", 0);
  }
  void Update(const Workgroup& workgroup) {
    non_member_workgroup_[workgroup.id()] =
        !workgroup.has_member_level() || workgroup.member_level() < 0;
    UpdateEntry(P::WORKGROUP, workgroup.id(), workgroup.name(),
                workgroup.deleted() || workgroup.disabled(), "", 0);
  }
  void Update(const proto::users::AddressBookContact& contact) {
    UpdateEntry(P::ADDRESS_BOOK_CONTACT, contact.id(), contact.name(), false,
                "", contact.affinity());
  }
  void Update(const AutocompleteCommand& command) {
    UpdateEntry(P::COMMAND, std::to_string(command.number), command.text,
                false, "", 0);
  }
  void RemoveTempIds(const std::map<std::string, std::string>& temp_to_real) {
    for (const auto& [temp_id, real_id] : temp_to_real) DropWords(temp_id);
  }

  // --- Threads --------------------------------------------------------------

  void UpdateObjectRefs(const std::string& id, bool removed,
                        const std::string& source) {
    // Each object has a set of sources: with "Thread" and another one recorded, removing "Thread"
    // leaves one, and the thread is still shown at its next update. Adding or removing a source
    // twice changes nothing.
    if (removed) {
      object_refs_[id].erase(source);
    } else {
      object_refs_[id].insert(source);
    }
  }

  void Update(const Thread& thread, bool from_fragment) {
    // The cast turns a negative class into a large number, so this one test keeps the index into
    // kClassBits within 0 to 3.
    if (static_cast<uint32_t>(thread.thread_class()) > 3) return;
    const std::string& id = thread.id();
    // Done before the age check, so the reference counts even when the rest of the update is
    // dropped as stale. For a fragment the caller has already recorded its own source.
    if (!from_fragment) UpdateObjectRefs(id, thread.deleted(), "Thread");
    const uint64_t updated = static_cast<uint64_t>(thread.updated_usec());
    // Only a strictly older update is dropped. One with the same time is applied again, which lets
    // a change of references alone show or hide the thread.
    if (thread_updated_.count(id) != 0 && thread_updated_[id] > updated) return;

    const bool hidden = object_refs_[id].empty();
    static const int32_t kClassBits[] = {P::DOCUMENT, P::TWO_PERSON_CHAT,
                                         P::GROUP_CHAT, P::CHANNEL};
    ThreadEntry& entry = threads_[id];
    // The thread may have been stored under its temporary id first. Without values and links that
    // copy matches no query term. The count test keeps operator[] from creating an entry.
    if (thread.has_temp_id() && thread.temp_id() != id &&
        threads_.count(thread.temp_id()) != 0) {
      threads_[thread.temp_id()].values.clear();
      threads_[thread.temp_id()].links.clear();
    }
    entry.values.clear();
    entry.links.clear();
    // A hidden thread gets no values or links, so no term can reach it; an empty query skips it by
    // its flag.
    if (!hidden) AddValuesAndLinks(thread, &entry);
    entry.type = kClassBits[thread.thread_class()] |
                 (from_fragment ? P::FRAGMENT : 0);
    entry.id = id;
    entry.title = thread.inbox_record().effective_title();
    if (from_fragment) entry.secondary_text = thread.secret_path();
    entry.hidden = hidden;
    // Recency is a small part: an updated_usec of 1.7e15 adds 0.17, while affinity is added as it
    // is.
    entry.score = static_cast<double>(thread.updated_usec()) / 1e16 +
                  thread.affinity();
    // An update without self interaction, such as one built from a fragment, keeps the times
    // already stored.
    if (thread.search_data().has_self_interaction()) {
      entry.self_last_modify_usec =
          thread.search_data().self_interaction().last_modify_usec();
      entry.self_last_opened_usec =
          thread.search_data().self_interaction().last_opened_usec();
    }
    thread_updated_[id] = updated;
  }

  void Update(const proto::fragments::Fragment& fragment,
              const std::string& source) {
    const proto::id::Type type = ID::Type(fragment.id());
    if (type == proto::id::ORRIMANTLE_RECORD) {
      UpdateObjectRefs(fragment.id(), fragment.deleted(), source);
      UpdateEntry(P::ORRIMANTLE_RECORD, fragment.orrimantle_record().id(),
                  fragment.orrimantle_record().name(), fragment.deleted(), "",
                  0);
      return;
    }
    if (type != proto::id::THREAD) return;
    const auto& from = fragment.thread();
    Thread thread;
    thread.set_id(fragment.id());
    thread.mutable_inbox_record()->set_effective_title(from.title());
    thread.set_secret_path(from.secret_path());
    thread.set_thread_class(from.thread_class());
    thread.set_updated_usec(fragment.updated_usec());
    thread.set_author_id(from.author_id());
    thread.set_deleted(from.deleted() || fragment.deleted());
    thread.set_affinity(from.score());
    // Must come before Update(thread, true), which decides visibility from the references and
    // records none itself for a fragment.
    UpdateObjectRefs(fragment.id(), fragment.deleted(), source);
    Update(thread, true);
  }

  // --- Queries --------------------------------------------------------------

  void Search(const std::string& query, proto::autocomplete::Results* out,
              int32_t types, int32_t limit,
              const proto::threads::ThreadQuery* thread_query = nullptr,
              const std::vector<proto::autocomplete::Match_Type>*
                  match_types = nullptr) {
    Candidates found = FindCandidates(query, types, thread_query, match_types);
    // With no candidate, out gets no result group at all rather than an empty one.
    if (found.entries.empty() && found.threads.empty()) return;
    const std::string folded_query = Fold(query);
    const int64_t now = clock_->NowMicros();
    std::vector<proto::autocomplete::Results::Result::Entry> results;
    for (const auto& [bits, id] : found.entries) {
      // The lookup cannot fail: words are filed only for ids that UpdateEntry has stored, and
      // entries are never erased. The bits come from the token and may be older than the entry's
      // type.
      results.push_back(EntryResult(entries_.at(id), bits, folded_query));
    }
    for (const auto& [id, values] : found.threads) {
      results.push_back(ThreadResult(threads_.at(id), values, found.terms,
                                     folded_query, now));
    }
    std::sort(results.begin(), results.end(), [](const auto& a, const auto& b) {
      // std::sort needs a strict weak order, which raw NaN comparisons would break. Equal scores
      // go to the lower type and then the lower id.
      const double sa = std::isnan(a.score()) ? -HUGE_VAL : a.score();
      const double sb = std::isnan(b.score()) ? -HUGE_VAL : b.score();
      if (sa != sb) return sa > sb;
      if (a.type() != b.type()) return a.type() < b.type();
      return a.id() < b.id();
    });
    auto* group = out->add_results();
    for (const auto& result : results) {
      if (limit > 0 && group->entries_size() == limit) break;
      *group->add_entries() = result;
    }
  }

  int32_t CountSearchResults(const std::string& query, int32_t types) {
    Candidates found = FindCandidates(query, types, nullptr, nullptr);
    return static_cast<int32_t>(found.entries.size() + found.threads.size());
  }

  void FindMatches(const std::string& text,
                   proto::handlers::AutocompleteFindMatches::Response* response,
                   int32_t types) {
    for (const std::string& word : Words(text)) {
      // An empty id sorts first, so this lands on the first id filed under the word. Words must be
      // equal here, not prefixes, and one id of a wanted type is enough. A word that stands twice
      // in the text is reported twice.
      for (auto it = tokens_.lower_bound({word, ""});
           it != tokens_.end() && it->first.first == word; ++it) {
        if (DoesTypesMatch(types, it->second, it->first.second)) {
          response->add_matches(word);
          break;
        }
      }
    }
  }

  // The weighted score of a feature vector, every term in its fixed order and
  // precision; an absent feature counts 0.
  static float WeightedScore(const proto::autocomplete::MatchFeatureVector& f) {
    float s = 0;
    auto add = [&](float value, float weight) { s += value * weight; };
    // Weights such as 15.8 have no exact binary form. Product and sum are formed in double and
    // narrowed once, which can give another last bit than the float arithmetic of add.
    auto add_wide = [&](float value, double weight) {
      s = static_cast<float>(static_cast<double>(s) +
                             static_cast<double>(value) * weight);
    };
    add(f.title_query_token_match_fraction(), 10);
    add(f.thread_score_log1p(), 5);
    add(f.self_modify_weeks_nexp(), 5);
    add(f.self_last_open_weeks_nexp(), 5);
    add(f.author_score_match_fraction(), 3);
    add(f.modifier_score_match_fraction(), 2);
    add(f.phrase_score_match_fraction(), 1);
    add(f.self_last_open_weeks_nexp(), 5);
    add(f.is_self_contact(), 50);
    add(f.is_contact(), 5);
    add(f.is_folder(), 25);
    add(f.is_thread(), 15);
    add_wide(f.is_nonzero_affinity_contact(), 15.8);
    add(f.query_matches_title_prefix(), 0);
    add(f.query_matches_title_prefix_fraction(), 45);
    add(f.is_workgroup(), 45);
    add(f.is_document(), 1);
    add_wide(f.is_channel(), 0.7);
    add_wide(f.is_group_chat(), 0.5);
    add(f.is_two_person_chat(), 0);
    add_wide(f.address_book_affinity_log1p(), 0.1);
    add(f.contact_affinity_log1p(), 7);
    add(f.folder_score_log1p(), 5);
    add_wide(f.is_company_member(), 0.7);
    add_wide(f.is_invited_company_member(), 0.7);
    add(f.is_element_config(), 5);
    return s;
  }

 private:
  using P = proto::autocomplete::Type;
  using Features = proto::autocomplete::MatchFeatureVector;

  struct Entry {
    int32_t type = 0;
    std::string id;
    std::string text;
    std::string secondary_text;
    bool hidden = false;
    double score = 0;
    // Words in text when it was last filed, repeats included. Matches made through a link divide
    // by it.
    int32_t token_count = 0;
  };
  struct Value {
    int match_type = 0;
    std::string text;
    double score = 0;
    int32_t token_count = 0;
    std::map<std::string, float> word_weights;
  };
  // Names the entry instead of copying its text, so a renamed person is matched under the new name
  // without a new thread update.
  struct Link {
    int match_type = 0;
    std::string entry_id;
    double score = 0;
  };
  struct ThreadEntry {
    int32_t type = 0;
    std::string id;
    std::string title;
    std::string secondary_text;
    bool hidden = false;
    double score = 0;
    std::vector<Value> values;
    std::vector<Link> links;
    int64_t self_last_modify_usec = 0;
    int64_t self_last_opened_usec = 0;
  };
  // One value of a thread candidate and the query terms recorded for it.
  struct ValueMatch {
    const Value* stored = nullptr;  // null for a value made from a link
    std::string text;
    double score = 0;
    int32_t token_count = 0;
    // One item per recording, so a term that is a prefix of two words of the value stands here
    // twice, while words holds each matched word once.
    std::vector<std::string> terms;
    std::set<std::string> words;
  };
  // Value matches by (match type, text).
  using ValueMatches = std::map<std::pair<int, std::string>, ValueMatch>;
  struct Candidates {
    std::vector<std::string> terms;
    std::set<std::pair<int32_t, std::string>> entries;  // (bits, id)
    std::map<std::string, ValueMatches> threads;
  };

  static std::string Fold(const std::string& text) {
    std::ostringstream out;
    Normalize(text, &out);
    return out.str();
  }
  static std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    // Tokenize passes views into a string that dies when it returns, so each word is copied.
    Autocomplete::Tokenize(text, [&](std::string_view w) {
      words.emplace_back(w);
    });
    return words;
  }
  static bool StartsWith(const std::string& word, const std::string& term) {
    return word.compare(0, term.size(), term) == 0;
  }

  void DropWords(const std::string& id) {
    for (auto it = tokens_.begin(); it != tokens_.end();) {
      it = it->first.second == id ? tokens_.erase(it) : std::next(it);
    }
  }
  // Files the words of `text` under `id` (a word the id has keeps its token);
  // returns how many words the text has.
  int32_t AddWords(int32_t types, const std::string& id,
                   const std::string& text) {
    const std::vector<std::string> words = Words(text);
    // An existing token keeps its type bits, since emplace does not overwrite. The returned count
    // includes repeats: "a b a" files two tokens and returns 3.
    for (const std::string& word : words) tokens_.emplace(std::pair(word, id), types);
    return static_cast<int32_t>(words.size());
  }

  void UpdateEntry(int32_t types, const std::string& id,
                   const std::string& text, bool hidden,
                   const std::string& secondary_text, double score) {
    if (text.empty()) hidden = true;
    auto [it, is_new] = entries_.try_emplace(id);
    Entry& entry = it->second;
    const bool unchanged = !is_new && entry.hidden == hidden && entry.text == text;
    entry.type = types;
    entry.id = id;
    entry.text = text;
    entry.secondary_text = secondary_text;
    entry.hidden = hidden;
    entry.score = score;
    // A change of type or score alone ends here. The tokens keep the bits they were filed with,
    // and address words, which refiling the name would not restore, stay too.
    if (unchanged) return;
    DropWords(id);
    if (hidden) return;
    entry.token_count = AddWords(types, id, text);
  }

  void UpdateUser(const User& user, int32_t types, double score) {
    if (user.robot()) return;
    if (user.deleted()) {
      UpdateEntry(types, user.id(), user.name(), true, user.first_name(), score);
      return;
    }
    bool not_offered = false;
    if (!user.disabled()) {
      // Must be read before UpdateEntry changes the flag: the member's words are taken over only
      // when the user was absent or hidden until now.
      auto it = entries_.find(user.id());
      not_offered = it == entries_.end() || it->second.hidden;
    }
    UpdateEntry(types, user.id(), user.name(), user.disabled(),
                user.first_name(), score);
    if (!not_offered) return;
    auto member = member_by_user_.find(user.id());
    if (member == member_by_user_.end() ||
        entries_.count(member->second) == 0) {
      return;
    }
    const std::string member_id = member->second;
    // The member's tokens can include address words, which the user's name would not supply. They
    // are copied before the last call hides the member and drops them.
    std::vector<std::string> words;
    for (const auto& [key, bits] : tokens_) {
      if (key.second == member_id) words.push_back(key.first);
    }
    for (const std::string& word : words) {
      tokens_.emplace(std::pair(word, user.id()), types);
    }
    UpdateEntry(P::COMPANY_MEMBER, member_id, "", true, "", 0);
  }

  void AddValuesAndLinks(const Thread& thread, ThreadEntry* entry) {
    auto add_value = [&](int match_type, const std::string& text, double score,
                         const std::vector<float>& weights) {
      for (const Value& v : entry->values) {
        if (v.match_type == match_type && v.text == text) return;
      }
      Value value{match_type, text, score, 0, {}};
      const std::vector<std::string> words = Words(text);
      value.token_count = static_cast<int32_t>(words.size());
      // Weights pair with words by position, and a surplus on either side is ignored. A repeated
      // word sums its weights: "a b a" with 1, 2, 3 gives a 4 and b 2.
      for (size_t i = 0; i < words.size() && i < weights.size(); ++i) {
        value.word_weights[words[i]] += weights[i];
      }
      entry->values.push_back(value);
    };
    auto add_link = [&](int match_type, const std::string& entry_id,
                        double score) {
      // The first link to an entry wins. Modifiers are added with falling scores, so someone
      // listed twice keeps the higher one.
      for (const Link& l : entry->links) {
        if (l.match_type == match_type && l.entry_id == entry_id) return;
      }
      entry->links.push_back(Link{match_type, entry_id, score});
    };
    add_value(kTitle, thread.inbox_record().effective_title(), 0, {});
    if (thread.thread_class() == proto::threads::ThreadEnum::DOCUMENT) {
      add_link(kAuthor, thread.author_id(), 0);
    }
    if (!thread.has_search_data()) return;
    const auto& search = thread.search_data();
    std::vector<std::string> modifiers;
    if (search.self_interaction().has_last_modify_usec() &&
        search.self_interaction().last_modify_usec() > 0) {
      modifiers.push_back(user_id_);
    }
    for (const auto& editor : search.top_document_editors()) {
      modifiers.push_back(editor.user_id());
    }
    // Scores fall evenly: four modifiers get 1, 0.75, 0.5 and 0.25. A duplicate still uses up its
    // rank, so A, A, B gives A 1 and B 1/3.
    const size_t n = modifiers.size();
    for (size_t i = 0; i < n; ++i) {
      add_link(kModifier, modifiers[i],
               static_cast<float>(n - i) / static_cast<float>(n));
    }
    for (const auto& phrase : search.phrases()) {
      add_value(kPhrase, phrase.phrase(), phrase.score(),
                std::vector<float>(phrase.weights().begin(),
                                   phrase.weights().end()));
    }
  }

  bool DoesTypesMatch(int32_t wanted, int32_t types, const std::string& id) {
    // One shared bit is enough. Three bits of wanted also steer the tests below: SELF lets the
    // user's own id through, while WITH_TABLES and NON_MEMBER_WORKGROUPS refuse ids that lack the
    // recorded property.
    if ((wanted & types) == 0) return false;
    if ((wanted & P::SELF) == 0 && id == user_id_) return false;
    if ((wanted & P::WITH_TABLES) != 0 &&
        !(thread_has_table_.count(id) != 0 && thread_has_table_[id])) {
      return false;
    }
    if ((wanted & P::NON_MEMBER_WORKGROUPS) != 0 &&
        (types & P::WORKGROUP) != 0 &&
        !(non_member_workgroup_.count(id) != 0 && non_member_workgroup_[id])) {
      return false;
    }
    return true;
  }

  Candidates FindCandidates(
      const std::string& query, int32_t types,
      const proto::threads::ThreadQuery* thread_query,
      const std::vector<proto::autocomplete::Match_Type>* match_types) {
    Candidates found;
    if (query.empty()) {
      // Company members are not listed for an empty query. This path checks only the current type
      // bits and the hidden flag and does not call DoesTypesMatch.
      types &= ~P::COMPANY_MEMBER;
      for (const auto& [id, entry] : entries_) {
        if (!entry.hidden && (entry.type & types) != 0) {
          found.entries.insert({entry.type, id});
        }
      }
      for (const auto& [id, thread] : threads_) {
        // Creates the thread with no value matches, so ThreadResult computes no fractions and
        // never divides by the empty term list.
        if (!thread.hidden && (thread.type & types) != 0) found.threads[id];
      }
      return found;
    }
    // Match types are ordered and this is a ceiling, not a filter. A given list overrides the
    // thread query, and only its largest member counts: {1, 3} admits authors, type 2, as well.
    int max_match_type = kTitle;
    if (thread_query != nullptr && thread_query->has_child_contents_size() > 0) {
      max_match_type = kPhrase;
    }
    if (match_types != nullptr && !match_types->empty()) {
      max_match_type = *std::max_element(match_types->begin(), match_types->end());
    }
    found.terms = Words(query);
    for (size_t t = 0; t < found.terms.size(); ++t) {
      RunTerm(found.terms[t], t == 0, types, max_match_type, &found);
    }
    return found;
  }

  // One term: the previous candidates that it also matches, with the value
  // matches it records.
  void RunTerm(const std::string& term, bool first, int32_t types,
               int max_match_type, Candidates* found) {
    // Built afresh and moved into found at the end, so a candidate that this term misses drops
    // out: each word of the query must match.
    std::set<std::pair<int32_t, std::string>> entries;
    std::map<std::string, ValueMatches> threads;
    auto record = [&](const ThreadEntry& thread, int match_type,
                      const std::string& text, const Value* stored,
                      double score, int32_t token_count,
                      const std::string& word) {
      // The type test runs on the first term only; later terms ask whether the thread is still a
      // candidate.
      if (first) {
        if (!DoesTypesMatch(types, thread.type, thread.id)) return;
      } else if (found->threads.count(thread.id) == 0) {
        return;
      }
      if (threads.count(thread.id) == 0) {
        // Carries over the matches of earlier terms, so a value matched only by an earlier word is
        // kept.
        threads[thread.id] = first ? ValueMatches() : found->threads[thread.id];
      }
      // A value already recorded for this type and text keeps its first score and gains a term, so
      // two linked entries with the same text become one match.
      ValueMatch& match =
          threads[thread.id]
              .try_emplace({match_type, text},
                           ValueMatch{stored, text, score, token_count, {}, {}})
              .first->second;
      match.terms.push_back(term);
      match.words.insert(word);
    };
    // Entry words, in (word, id) order: the entries themselves and the
    // threads that link to them.
    for (auto it = tokens_.lower_bound({term, ""});
         it != tokens_.end() && StartsWith(it->first.first, term); ++it) {
      const auto& [word, id] = it->first;
      const int32_t bits = it->second;
      for (const auto& [thread_id, thread] : threads_) {
        for (const Link& link : thread.links) {
          // The linked entry's own type need not be wanted: a search for documents alone can still
          // find them by author if the ceiling allows it.
          if (link.entry_id != id || link.match_type > max_match_type) continue;
          const Entry& linked = entries_.at(id);
          record(thread, link.match_type, linked.text, nullptr, link.score,
                 linked.token_count, word);
        }
      }
      if (first ? DoesTypesMatch(types, bits, id)
                : found->entries.count({bits, id}) != 0) {
        entries.insert({bits, id});
      }
    }
    // The words of every thread value.
    for (const auto& [id, thread] : threads_) {
      for (const Value& value : thread.values) {
        if (value.match_type > max_match_type) continue;
        const std::vector<std::string> words = Words(value.text);
        // The set gives each distinct word once, so a word repeated in the value records the term
        // once.
        for (const std::string& word :
             std::set<std::string>(words.begin(), words.end())) {
          if (!StartsWith(word, term)) continue;
          record(thread, value.match_type, value.text, &value, value.score,
                 value.token_count, word);
        }
      }
    }
    found->entries = std::move(entries);
    found->threads = std::move(threads);
  }

  static void SetTitlePrefix(const std::string& folded_query,
                             const std::string& folded_title, Features* f) {
    // An empty query would be a prefix of every title. Past this test both strings are non-empty,
    // so the division is defined.
    if (folded_query.empty() || !StartsWith(folded_title, folded_query)) return;
    f->set_query_matches_title_prefix(1);
    // For example, "pro" against "project" gives 3/7, about 0.43, which WeightedScore multiplies
    // by 45 for about 19.3 points.
    f->set_query_matches_title_prefix_fraction(
        static_cast<float>(folded_query.size()) /
        static_cast<float>(folded_title.size()));
  }

  proto::autocomplete::Results::Result::Entry EntryResult(
      const Entry& entry, int32_t bits, const std::string& folded_query) {
    proto::autocomplete::Results::Result::Entry result;
    result.set_id(entry.id);
    result.set_type(static_cast<P>(bits));
    if (bits == P::ORRIMANTLE_RECORD) {
      result.set_fragment_type(P::ORRIMANTLE_RECORD);
      result.set_fragment_title(entry.text);
    }
    Features& f = *result.mutable_match_vector();
    SetTitlePrefix(folded_query, Fold(entry.text), &f);
    const float log1p_score = static_cast<float>(std::log1p(entry.score));
    switch (bits) {
      case P::CONTACT:
        f.set_is_contact(1);
        // The user's own entry gets 5 + 50 and no affinity terms; another contact with affinity 1
        // gets 5 + 15.8 + 7 * ln 2, about 25.7.
        if (entry.id == user_id_) {
          f.set_is_self_contact(1);
        } else if (entry.score > 0) {
          f.set_is_nonzero_affinity_contact(1);
          f.set_contact_affinity_log1p(log1p_score);
        }
        break;
      case P::FOLDER:
        f.set_is_folder(1);
        f.set_folder_score_log1p(log1p_score);
        break;
      case P::WORKGROUP:
        f.set_is_workgroup(1);
        break;
      case P::ADDRESS_BOOK_CONTACT:
        if (entry.score > 0) f.set_address_book_affinity_log1p(log1p_score);
        break;
      case P::COMPANY_MEMBER:
        f.set_is_company_member(1);
        break;
      case P::INVITED_COMPANY_MEMBER:
        f.set_is_invited_company_member(1);
        break;
      case P::ELEMENT_CONFIG:
        f.set_is_element_config(1);
        break;
      default:
        break;
    }
    result.set_score(WeightedScore(f));
    return result;
  }

  static float WeeksNexp(int64_t usec, int64_t now) {
    // The divisor is one week in microseconds: the present gives 1, one week ago about 0.37, two
    // weeks ago about 0.14. A time in the future gives more than 1.
    return static_cast<float>(std::exp(
        (static_cast<double>(usec) - static_cast<double>(now)) / 604800000000.0));
  }

  proto::autocomplete::Results::Result::Entry ThreadResult(
      const ThreadEntry& thread, const ValueMatches& values,
      const std::vector<std::string>& terms, const std::string& folded_query,
      int64_t now) {
    proto::autocomplete::Results::Result::Entry result;
    const bool fragment = (thread.type & P::FRAGMENT) != 0;
    result.set_id(thread.id);
    result.set_type(static_cast<P>(fragment ? P::FRAGMENT : thread.type));
    if (fragment) {
      result.set_fragment_type(static_cast<P>(thread.type & ~P::FRAGMENT));
      result.set_fragment_title(thread.title);
      result.set_fragment_mention_path(thread.secondary_text);
    }
    Features& f = *result.mutable_match_vector();
    SetTitlePrefix(folded_query, Fold(thread.title), &f);
    f.set_thread_score_log1p(static_cast<float>(std::log1p(thread.score)));
    // A fragment gets neither a class feature nor is_thread, so it goes without the 15 points that
    // other threads receive.
    if (!fragment) {
      switch (thread.type) {
        case P::DOCUMENT:
          f.set_is_document(1);
          break;
        case P::CHANNEL:
          f.set_is_channel(1);
          break;
        case P::GROUP_CHAT:
          f.set_is_group_chat(1);
          break;
        case P::TWO_PERSON_CHAT:
          f.set_is_two_person_chat(1);
          break;
      }
      f.set_is_thread(1);
    }
    if (thread.self_last_modify_usec != 0) {
      f.set_self_modify_weeks_nexp(WeeksNexp(thread.self_last_modify_usec, now));
    }
    if (thread.self_last_opened_usec != 0) {
      f.set_self_last_open_weeks_nexp(WeeksNexp(thread.self_last_opened_usec, now));
    }

    struct Scored {
      int match_type;
      const ValueMatch* match;
      float fraction;
      float score;
    };
    std::vector<Scored> scored;
    for (const auto& [key, match] : values) {
      // Counts recordings, not distinct terms: the single term "an" on a title with the two words
      // anna and andy is recorded twice, giving a fraction of 2/2 and a token fraction of 2/1.
      const float recorded = static_cast<float>(match.terms.size());
      float weight_sum = 0;
      if (match.stored != nullptr) {
        for (const std::string& word : match.words) {
          auto it = match.stored->word_weights.find(word);
          if (it != match.stored->word_weights.end()) weight_sum += it->second;
        }
      }
      // Weights take precedence over the word count: with weights 0.5, 0.3 and 0.2, matching the
      // first word gives 0.5, where the plain share would be 1/3.
      const float fraction =
          weight_sum > 0 ? weight_sum
                         : recorded / static_cast<float>(match.token_count);
      // A score of 0, as titles and authors have, counts as 1 so that the fraction is not wiped
      // out.
      const double value_score = match.score == 0 ? 1.0 : match.score;
      const float score = static_cast<float>(value_score * fraction);
      const float token_fraction = recorded / static_cast<float>(terms.size());
      scored.push_back({key.first, &match, token_fraction, score});
      // There is one title and at most one author link, so those are set outright; modifier scores
      // add up, and a phrase replaces a smaller one.
      switch (key.first) {
        case kTitle:
          f.set_title_query_token_match_fraction(token_fraction);
          break;
        case kAuthor:
          f.set_author_score_match_fraction(score);
          break;
        case kModifier:
          f.set_modifier_score_match_fraction(
              f.modifier_score_match_fraction() + score);
          break;
        case kPhrase:
          if (!f.has_phrase_score_match_fraction() ||
              f.phrase_score_match_fraction() < score) {
            f.set_phrase_score_match_fraction(score);
          }
          break;
      }
    }
    result.set_score(WeightedScore(f));

    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& a, const Scored& b) {
                       // Titles come first and so claim the terms; a later match that brings no
                       // new term may go unlisted.
                       if (a.match_type != b.match_type) {
                         return a.match_type < b.match_type;
                       }
                       const float sa = std::isnan(a.score) ? -HUGE_VALF : a.score;
                       const float sb = std::isnan(b.score) ? -HUGE_VALF : b.score;
                       if (sa != sb) return sa > sb;
                       return a.match->text < b.match->text;
                     });
    const bool chat = (thread.type & (P::GROUP_CHAT | P::TWO_PERSON_CHAT)) != 0;
    std::set<std::string> seen_terms;
    std::set<std::string> seen_values;
    for (const Scored& s : scored) {
      // Becomes 2 for a term not seen in an earlier match or earlier in this one, and 1 for a seen
      // term. The last term that sets it decides. For phrases, chats and terms of up to two bytes
      // a seen term leaves it as it is.
      int mark = 0;
      for (const std::string& term : s.match->terms) {
        if (seen_terms.insert(term).second) {
          mark = 2;
        } else if (s.match_type != kPhrase && term.size() > 2 && !chat) {
          mark = 1;
        }
      }
      const std::string folded = Fold(s.match->text);
      // With mark 1 a value is listed only if no listed value has the same folded text; with mark
      // 2 it is listed regardless.
      if (mark == 0 || (mark == 1 && seen_values.count(folded) != 0)) continue;
      seen_values.insert(folded);
      auto* listed = result.add_matches();
      listed->set_type(static_cast<proto::autocomplete::Match::Type>(s.match_type));
      listed->set_value(s.match->text);
      for (const std::string& term : s.match->terms) {
        listed->add_query_matches(term);
      }
      listed->set_query_token_match_fraction(s.fraction);
      listed->set_score(s.score);
    }
    return result;
  }

  static constexpr int kTitle = 1;
  static constexpr int kAuthor = 2;
  static constexpr int kModifier = 3;
  static constexpr int kPhrase = 4;

  const proto::rollouts::RolloutState rollouts_;
  const std::string user_id_;
  // Not owned; it must outlive this object.
  const Clock* const clock_;
  // Entries are never erased; removal only sets hidden, so an id found in tokens_ can be looked up
  // here.
  std::map<std::string, Entry> entries_;
  // Word tokens: (word, id) -> the type bits filed with them.
  std::map<std::pair<std::string, std::string>, int32_t> tokens_;
  std::map<std::string, ThreadEntry> threads_;
  std::map<std::string, uint64_t> thread_updated_;
  std::map<std::string, std::set<std::string>> object_refs_;
  std::map<std::string, std::string> member_by_user_;
  std::map<std::string, bool> thread_has_table_;
  std::map<std::string, bool> non_member_workgroup_;
};

}  // namespace syncer::testing_autocomplete

#endif  // SYNCER_CORE_SEARCH_TESTING_AUTOCOMPLETE_REFERENCE_H_
