// Builders and a fixture shared by the search index tests. Header only: the
// library takes every .cc file of this directory.

#ifndef SYNCER_CORE_SEARCH_TESTING_AUTOCOMPLETE_TESTING_H_
#define SYNCER_CORE_SEARCH_TESTING_AUTOCOMPLETE_TESTING_H_

#include <string>
#include <vector>

#include "autocomplete.pb.h"
#include "fragments.pb.h"
#include "gtest/gtest.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/base/testing/fake_clock.h"
#include "syncer/core/search/autocomplete.h"

namespace syncer::testing_autocomplete {

using Type = proto::autocomplete::Type;
using MatchType = proto::autocomplete::Match::Type;

// The signed-in user of the index that AutocompleteTest builds. A test that needs this user's own
// record should give MakeUser the same id.
inline constexpr char kSelfId[] = "selfUser001";

// An 11-character server id whose type character is 'A' (THREAD).
inline std::string ThreadId(const std::string& suffix) {
  // The prefix takes five of the eleven characters, so six are left for the suffix. A shorter
  // suffix is padded with '0' and a longer one is cut: "1" gives "aaaAA100000", and so does "10",
  // so suffixes that differ only in trailing zeros name the same thread.
  std::string id = "aaaAA" + suffix;
  id.resize(11, '0');
  return id;
}

inline User MakeUser(const std::string& id, const std::string& name,
                     const std::string& first_name = "") {
  User user;
  user.set_id(id);
  user.set_name(name);
  // An empty first name leaves the field unset instead of storing an empty string.
  if (!first_name.empty()) user.set_first_name(first_name);
  return user;
}

inline Contact MakeContact(const std::string& id, const std::string& user_id,
                           double affinity) {
  Contact contact;
  contact.set_id(id);
  contact.set_user_id(user_id);
  contact.set_affinity(affinity);
  return contact;
}

// The title goes into the inbox record's effective title, while MakeThreadFragment puts it
// directly on the fragment's thread.
inline Thread MakeThread(const std::string& id, const std::string& title,
                         int64_t updated_usec,
                         proto::threads::ThreadEnum::Class thread_class =
                             proto::threads::ThreadEnum::DOCUMENT) {
  Thread thread;
  thread.set_id(id);
  thread.mutable_inbox_record()->set_effective_title(title);
  thread.set_updated_usec(updated_usec);
  thread.set_thread_class(thread_class);
  return thread;
}

// Appends one phrase per call, so repeated calls build up a list in call order. Without weights
// the phrase's weight list stays empty.
inline void AddPhrase(Thread* thread, const std::string& text, float score,
                      const std::vector<float>& weights = {}) {
  auto* phrase = thread->mutable_search_data()->add_phrases();
  phrase->set_phrase(text);
  phrase->set_score(score);
  for (float weight : weights) phrase->add_weights(weight);
}

inline proto::fragments::Fragment MakeThreadFragment(
    const std::string& id, const std::string& title, int64_t updated_usec,
    bool deleted = false) {
  proto::fragments::Fragment fragment;
  fragment.set_id(id);
  fragment.set_updated_usec(updated_usec);
  // A live fragment leaves the flag unset.
  if (deleted) fragment.set_deleted(true);
  fragment.mutable_thread()->set_title(title);
  fragment.mutable_thread()->set_thread_class(
      proto::threads::ThreadEnum::DOCUMENT);
  return fragment;
}

class AutocompleteTest : public ::testing::Test {
 protected:
  // The index starts from a default rollout state and keeps to the fake clock, so a test controls
  // the time it sees.
  AutocompleteTest()
      : index_(proto::rollouts::RolloutState(), kSelfId, &clock_) {}

  proto::autocomplete::Results Search(
      const std::string& query, int32_t types, int32_t limit = 0,
      const std::vector<MatchType>* match_types = nullptr,
      const proto::threads::ThreadQuery* thread_query = nullptr) {
    proto::autocomplete::Results results;
    // The index takes the thread query before the match types, the reverse of this helper's own
    // parameters.
    index_.Search(query, &results, types, limit, thread_query, match_types);
    return results;
  }

  // The ids of every reported entry, in order.
  std::vector<std::string> SearchIds(
      const std::string& query, int32_t types, int32_t limit = 0,
      const std::vector<MatchType>* match_types = nullptr) {
    std::vector<std::string> ids;
    // Held in a named variable because the loop below walks a reference into it; a temporary could
    // be gone before the first entry is read.
    const proto::autocomplete::Results results =
        Search(query, types, limit, match_types);
    for (const auto& group : results.results()) {
      for (const auto& entry : group.entries()) ids.push_back(entry.id());
    }
    return ids;
  }

  std::string NameOf(const std::string& id) {
    std::string name;
    // The marker keeps an id without a name apart from an id whose name is empty.
    return index_.GetNameForId(id, &name) ? name : "<none>";
  }

  // Declared before index_, which receives its address: members are built in this order and
  // destroyed in reverse, so the clock outlives the index.
  syncer::testing::FakeClock clock_;  // the index's time
  Autocomplete index_;
};

}  // namespace syncer::testing_autocomplete

#endif  // SYNCER_CORE_SEARCH_TESTING_AUTOCOMPLETE_TESTING_H_
