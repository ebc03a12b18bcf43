// Thread indexing: values, links, staleness, sources and fragments.

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fragments.pb.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/search/testing/autocomplete_testing.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using namespace testing_autocomplete;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Holds PHRASE alone, yet the tests that pass it also expect words of titles and of document
// authors' names to match. A search given no match types finds neither phrases nor authors.
const std::vector<MatchType> kAllMatches = {
    proto::autocomplete::Match::PHRASE};
// Needed for a thread to be found through the people who edited it; a plain search for their names
// leaves it out.
const std::vector<MatchType> kModifierMatches = {
    proto::autocomplete::Match::MODIFIER};

// Uses float, as the collected matches do, so ElementsAre compares scores exactly and not within a
// tolerance. Expected values must therefore be written as the same float arithmetic the index
// does.
std::pair<std::string, float> Listed(const std::string& value, float score) {
  return {value, score};
}

// Adds to the base fixture's index_ a reader for match scores and one shared thread id. Googletest
// builds a new fixture object for each test, so no test depends on threads indexed by another.
class AutocompleteThreadTest : public AutocompleteTest {
 protected:
  // The reported matches of the one thread result for `query`.
  std::vector<std::pair<std::string, float>> MatchesFor(
      const std::string& query, const std::vector<MatchType>& match_types) {
    std::vector<std::pair<std::string, float>> matches;
    // Both type bits are asked for, so the helper works whether the thread is at that moment
    // reported as a document or as a fragment.
    proto::autocomplete::Results results =
        Search(query, Type::DOCUMENT | Type::FRAGMENT, 0, &match_types);
    EXPECT_EQ(results.results_size(), 1);
    // The ASSERT macros return without a value and can't be used in a function that returns a
    // vector. The count is therefore tested again here, so that a failed expectation ends in an
    // empty list and not in an out-of-range results(0).
    if (results.results_size() != 1) return matches;
    EXPECT_EQ(results.results(0).entries_size(), 1);
    for (const auto& match : results.results(0).entries(0).matches()) {
      matches.emplace_back(match.value(), match.score());
    }
    return matches;
  }

  const std::string doc_ = ThreadId("doc1");
};

TEST_F(AutocompleteThreadTest, TitleIsSearchableAndNamesTheThread) {
  index_.Update(MakeThread(doc_, "Quarterly Planning", 100), false);
  EXPECT_THAT(SearchIds("plan", Type::DOCUMENT), ElementsAre(doc_));
  EXPECT_THAT(SearchIds("plan", Type::GROUP_CHAT), IsEmpty());
  EXPECT_EQ(NameOf(doc_), "Quarterly Planning");
  double score = 0;
  ASSERT_TRUE(index_.GetScoreForId(doc_, &score));
  // With no affinity set, the score is the update time alone divided by 1e16, here 1e-14. That is
  // tiny beside a score such as 2.0, so recency mostly separates entries that are otherwise equal.
  EXPECT_DOUBLE_EQ(score, 100 / 1e16);

  // The update time is again 100; the retitling works because a copy with an equal time is still
  // applied.
  index_.Update(MakeThread(doc_, "Annual Review", 100), false);
  EXPECT_THAT(SearchIds("plan", Type::DOCUMENT), IsEmpty());
  EXPECT_THAT(SearchIds("review", Type::DOCUMENT), ElementsAre(doc_));

  // The title prefix features follow the new title, including queries that
  // share only the first letter with it.
  struct {
    std::string query;
    // Is 1 only if the whole query, ignoring case, begins the title. "an review" finds the thread
    // through its two words but gets 0, since the title goes on with "n" where the query has a
    // space.
    float prefix;
    // Query length over title length in characters, spaces included. "Annual Review" has 13, so
    // "Annual re" gives 9/13.
    float fraction;
  } const cases[] = {
      {"ann", 1.0f, 3.0f / 13.0f},
      {"Annual re", 1.0f, 9.0f / 13.0f},
      {"review", 0, 0},
      {"an review", 0, 0},
      {"quar", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    proto::autocomplete::Results results = Search(c.query, Type::DOCUMENT);
    // "quar" begins only the old title, so a result for it would mean that the first title's words
    // were left behind.
    ASSERT_EQ(results.results_size(), c.query == "quar" ? 0 : 1);
    if (results.results_size() == 0) continue;
    ASSERT_EQ(results.results(0).entries_size(), 1);
    const auto& vector = results.results(0).entries(0).match_vector();
    EXPECT_EQ(vector.query_matches_title_prefix(), c.prefix);
    EXPECT_EQ(vector.query_matches_title_prefix_fraction(), c.fraction);
  }
}

TEST_F(AutocompleteThreadTest, ClassesOutsideTheFourAreNotIndexed) {
  const proto::threads::ThreadEnum::Class classes[] = {
      proto::threads::ThreadEnum::DEPRECATED_ISSUE,
      proto::threads::ThreadEnum::NONE};
  for (auto thread_class : classes) {
    index_.Update(MakeThread(doc_, "Issue", 1, thread_class), false);
    EXPECT_EQ(NameOf(doc_), "<none>");
  }
  const std::pair<proto::threads::ThreadEnum::Class, Type> bits[] = {
      {proto::threads::ThreadEnum::DOCUMENT, Type::DOCUMENT},
      {proto::threads::ThreadEnum::TWO_PERSON_CHAT, Type::TWO_PERSON_CHAT},
      {proto::threads::ThreadEnum::GROUP_CHAT, Type::GROUP_CHAT},
      {proto::threads::ThreadEnum::CHANNEL, Type::CHANNEL}};
  int n = 0;
  for (const auto& [thread_class, type] : bits) {
    // Each class gets its own id and all the threads stay indexed under one title. Finding exactly
    // one of them per search shows that the type bit alone separates them.
    const std::string id = ThreadId("c" + std::to_string(n++));
    index_.Update(MakeThread(id, "Standup", 1, thread_class), false);
    EXPECT_THAT(SearchIds("standup", type), ElementsAre(id));
  }
}

TEST_F(AutocompleteThreadTest, OlderCopiesAreIgnoredEqualOnesApplied) {
  index_.Update(MakeThread(doc_, "Newest", 200), false);
  // A time of 199 is below the stored 200, so the whole copy is dropped, title included. The next
  // update has exactly 200 and is applied, which lets a thread change without its time moving.
  index_.Update(MakeThread(doc_, "Older", 199), false);
  EXPECT_EQ(NameOf(doc_), "Newest");
  index_.Update(MakeThread(doc_, "Same time", 200), false);
  EXPECT_EQ(NameOf(doc_), "Same time");
  // Applying the equal copy must also take away the words of the title it replaces, not just
  // change the stored name.
  EXPECT_THAT(SearchIds("newest", Type::DOCUMENT), IsEmpty());
}

TEST_F(AutocompleteThreadTest, AuthorMatchesOnlyWhenAuthorMatchesAreAllowed) {
  // The user is known before the thread that names them as author. The randomized test below also
  // covers users who arrive after their threads.
  index_.Update(MakeUser("user0000001", "Katherine Johnson"));
  Thread thread = MakeThread(doc_, "Trajectories", 1);
  thread.set_author_id("user0000001");
  index_.Update(thread, false);

  EXPECT_THAT(SearchIds("katherine", Type::DOCUMENT), IsEmpty());
  const std::vector<MatchType> author = {proto::autocomplete::Match::AUTHOR};
  EXPECT_THAT(SearchIds("katherine", Type::DOCUMENT, 0, &author),
              ElementsAre(doc_));
  proto::threads::ThreadQuery children;
  // Asking for child contents in the thread query opens author matches too, even though no match
  // types are passed.
  children.add_has_child_contents();
  proto::autocomplete::Results results =
      Search("katherine", Type::DOCUMENT, 0, nullptr, &children);
  ASSERT_EQ(results.results_size(), 1);
  EXPECT_EQ(results.results(0).entries(0).id(), doc_);
  // A word of the title and one of the author combine.
  EXPECT_THAT(SearchIds("traj johnson", Type::DOCUMENT, 0, &author),
              ElementsAre(doc_));

  // Chats have no author link.
  Thread chat = MakeThread(ThreadId("chat"), "Lunch", 1,
                           proto::threads::ThreadEnum::GROUP_CHAT);
  // The author id is set on the chat as well, so the empty result comes from the thread's class
  // and not from a missing author.
  chat.set_author_id("user0000001");
  index_.Update(chat, false);
  EXPECT_THAT(SearchIds("katherine", Type::GROUP_CHAT, 0, &author), IsEmpty());
}

TEST_F(AutocompleteThreadTest, ModifierLinksScoreByRank) {
  index_.Update(MakeUser(kSelfId, "Selfname"));
  index_.Update(MakeUser("user0000001", "Editorone"));
  index_.Update(MakeUser("user0000002", "Editortwo"));
  Thread thread = MakeThread(doc_, "Budget", 1);
  auto* search = thread.mutable_search_data();
  // A nonzero modify time puts the user themselves at the head of the modifiers, before the listed
  // editors.
  search->mutable_self_interaction()->set_last_modify_usec(5);
  // The order of these calls is the rank. With n links, the one at position i scores (n - i) / n,
  // so the three here get 3/3, 2/3 and 1/3.
  search->add_top_document_editors()->set_user_id("user0000001");
  search->add_top_document_editors()->set_user_id("user0000002");
  index_.Update(thread, false);

  // One-word names: the match score is the link's score.
  EXPECT_THAT(MatchesFor("selfname", kModifierMatches),
              ElementsAre(Listed("Selfname", 1.0f)));
  EXPECT_THAT(MatchesFor("editorone", kModifierMatches),
              ElementsAre(Listed("Editorone", 2.0f / 3.0f)));
  EXPECT_THAT(MatchesFor("editortwo", kModifierMatches),
              ElementsAre(Listed("Editortwo", 1.0f / 3.0f)));
  EXPECT_THAT(SearchIds("editor", Type::DOCUMENT), IsEmpty());

  // Without a modify time of its own the user is no modifier.
  search->mutable_self_interaction()->set_last_modify_usec(0);
  // The user's link is gone and two remain, so the scores are spread anew: the first editor rises
  // from 2/3 to 2/2. Links that don't change themselves still need their scores updated when one
  // before them goes.
  index_.Update(thread, false);
  EXPECT_THAT(SearchIds("selfname", Type::DOCUMENT, 0, &kModifierMatches),
              IsEmpty());
  EXPECT_THAT(MatchesFor("editorone", kModifierMatches),
              ElementsAre(Listed("Editorone", 1.0f)));
}

TEST_F(AutocompleteThreadTest, PhraseWordWeightsSumOverPositions) {
  Thread thread = MakeThread(doc_, "Notes", 1);
  // "alpha" stands at positions 0 and 2, so its weight is 0.25 + 0.125 = 0.375, and the phrase
  // score 0.5 makes that 0.1875.
  AddPhrase(&thread, "alpha beta alpha", 0.5f, {0.25f, 0.5f, 0.125f});
  AddPhrase(&thread, "gamma delta", 2.0f);  // no weights: term fraction
  index_.Update(thread, false);
  EXPECT_THAT(SearchIds("alpha", Type::DOCUMENT), IsEmpty());
  EXPECT_THAT(MatchesFor("alpha", kAllMatches),
              ElementsAre(Listed("alpha beta alpha", 0.5f * 0.375f)));
  // One of the two words matches, so the fraction 1/2 stands in for the weight and the match
  // scores 2.0 * 0.5 = 1. The weights and scores in this test are exact in binary, so exact
  // comparison holds.
  EXPECT_THAT(MatchesFor("gamma", kAllMatches),
              ElementsAre(Listed("gamma delta", 2.0f * 0.5f)));
}

TEST_F(AutocompleteThreadTest, PhrasesAreReplacedRefreshedAndRemoved) {
  Thread thread = MakeThread(doc_, "Notes", 1);
  AddPhrase(&thread, "launch checklist", 0.5f, {1.0f, 1.0f});
  index_.Update(thread, false);

  // Same weights: the stored value only takes the new score.
  thread.mutable_search_data()->mutable_phrases(0)->set_score(0.75f);
  // The thread keeps update time 1 through the whole test, so each step below relies on equal
  // times being applied.
  index_.Update(thread, false);
  EXPECT_THAT(MatchesFor("launch", kAllMatches),
              ElementsAre(Listed("launch checklist", 0.75f)));

  // New weights replace the value.
  thread.mutable_search_data()->mutable_phrases(0)->set_weights(0, 0.5f);
  index_.Update(thread, false);
  EXPECT_THAT(MatchesFor("launch", kAllMatches),
              ElementsAre(Listed("launch checklist", 0.375f)));

  // A phrase no longer listed goes, with all of its words, even after its
  // score changed in place.
  thread.mutable_search_data()->mutable_phrases(0)->set_score(0.25f);
  index_.Update(thread, false);
  thread.mutable_search_data()->clear_phrases();
  index_.Update(thread, false);
  EXPECT_THAT(SearchIds("launch", Type::DOCUMENT, 0, &kAllMatches), IsEmpty());
  EXPECT_THAT(SearchIds("checklist", Type::DOCUMENT, 0, &kAllMatches),
              IsEmpty());
  // The title's words belong to another value of the same thread and must survive the removal of
  // the phrases.
  EXPECT_THAT(SearchIds("notes", Type::DOCUMENT), ElementsAre(doc_));
}

TEST_F(AutocompleteThreadTest, ValuesSharingAWordKeepTheirOwnTokens) {
  Thread thread = MakeThread(doc_, "Fruit", 1);
  AddPhrase(&thread, "red apple", 1.0f);
  AddPhrase(&thread, "green apple", 1.0f);
  index_.Update(thread, false);
  EXPECT_THAT(SearchIds("red", Type::DOCUMENT, 0, &kAllMatches),
              ElementsAre(doc_));

  // Drops "red apple". "apple" has to stay filed for the remaining phrase while "red" goes;
  // removing the word for the whole thread would lose "green apple" too.
  thread.mutable_search_data()->mutable_phrases()->DeleteSubrange(0, 1);
  index_.Update(thread, false);
  // MatchesFor expects the complete list of matches, so a leftover "red apple" would fail here.
  // One word of two at score 1 gives 0.5.
  EXPECT_THAT(MatchesFor("apple", kAllMatches),
              ElementsAre(Listed("green apple", 0.5f)));
  EXPECT_THAT(SearchIds("red", Type::DOCUMENT, 0, &kAllMatches), IsEmpty());
}

TEST_F(AutocompleteThreadTest, SecretPathsAndChatSlugs) {
  Thread thread = MakeThread(doc_, "Shared", 1);
  // The thread's own path takes precedence over the one in its link settings, while the edit path
  // is filed beside it.
  thread.set_secret_path("own-path");
  thread.mutable_link_settings()->set_secret_path("link-path");
  thread.mutable_edit_link_settings()->set_secret_path("edit-path");
  thread.set_url_slug("shared-chat");
  index_.Update(thread, false);
  std::string id;
  for (const char* path : {"own-path", "edit-path"}) {
    // Cleared on each pass, so the id found for one path can't make the check of the next one
    // succeed.
    id.clear();
    ASSERT_TRUE(index_.GetIdForSecretPath(path, &id)) << path;
    EXPECT_EQ(id, doc_);
  }
  // A link path that was passed over must not be filed at all; the second thread below claims the
  // same path and has to be its only owner.
  EXPECT_FALSE(index_.GetIdForSecretPath("link-path", &id));
  ASSERT_TRUE(index_.GetThreadIdForUrlSlug("shared-chat", &id));
  EXPECT_EQ(id, doc_);

  // Without its own path, the link's path names the thread.
  Thread other = MakeThread(ThreadId("doc2"), "Other", 1);
  other.mutable_link_settings()->set_secret_path("link-path");
  index_.Update(other, false);
  ASSERT_TRUE(index_.GetIdForSecretPath("link-path", &id));
  EXPECT_EQ(id, ThreadId("doc2"));
}

TEST_F(AutocompleteThreadTest, DeletedThreadStaysOfferedWhileAFragmentListsIt) {
  // The fragment's source, "Thread/all", is recorded as a reason to keep offering the thread.
  // Deleting the synced copy takes away only that copy's own claim.
  index_.Update(MakeThreadFragment(doc_, "Design doc", 10), "Thread/all");
  Thread thread = MakeThread(doc_, "Design doc", 10);
  thread.set_deleted(true);
  index_.Update(thread, false);
  EXPECT_THAT(SearchIds("design", Type::DOCUMENT), ElementsAre(doc_));

  // The last source goes: the thread is hidden but keeps answering lookups.
  index_.Update(MakeThreadFragment(doc_, "Design doc", 11, true),
                "Thread/all");
  EXPECT_THAT(SearchIds("design", Type::DOCUMENT | Type::FRAGMENT), IsEmpty());
  // An empty query lists entries without matching words, so this shows that the thread itself is
  // hidden and not merely stripped of its words.
  EXPECT_THAT(SearchIds("", Type::DOCUMENT), IsEmpty());
  EXPECT_EQ(NameOf(doc_), "Design doc");
}

TEST_F(AutocompleteThreadTest, FragmentBitLastsUntilTheSyncedThreadCatchesUp) {
  proto::fragments::Fragment fragment =
      MakeThreadFragment(doc_, "Hiring plan", 50);
  fragment.mutable_thread()->set_secret_path("frag-path");
  fragment.mutable_thread()->set_edit_secret_path("frag-edit");
  fragment.mutable_thread()->set_score(2.0);
  index_.Update(fragment, "Thread/all");

  proto::autocomplete::Results results = Search("hiring", Type::FRAGMENT);
  ASSERT_EQ(results.results_size(), 1);
  // Refers into results, so it may be used only until results is assigned again further down.
  const auto& entry = results.results(0).entries(0);
  EXPECT_EQ(entry.type(), Type::FRAGMENT);
  EXPECT_EQ(entry.fragment_type(), Type::DOCUMENT);
  EXPECT_EQ(entry.fragment_title(), "Hiring plan");
  EXPECT_EQ(entry.fragment_mention_path(), "frag-path");
  // The thread features stay unset, not zero, while the entry is reported as a fragment. They
  // appear once the synced thread takes over.
  EXPECT_FALSE(entry.match_vector().has_is_thread());
  EXPECT_FALSE(entry.match_vector().has_is_document());
  std::string id;
  ASSERT_TRUE(index_.GetIdForSecretPath("frag-edit", &id));
  EXPECT_EQ(id, doc_);
  double score = 0;
  ASSERT_TRUE(index_.GetScoreForId(doc_, &score));
  // The fragment's score plus its time term, 5e-15. Doubles near 2 lie about 4.4e-16 apart, so the
  // term is some 11 steps wide, beyond the 4 that EXPECT_DOUBLE_EQ tolerates, and leaving it out
  // would fail.
  EXPECT_DOUBLE_EQ(score, 2.0 + 50 / 1e16);

  // Time 49 is behind the fragment's 50, so the entry keeps the fragment type. The copy with time
  // 50 below has caught up and clears it, after which a search for fragments alone finds nothing.
  index_.Update(MakeThread(doc_, "Hiring plan", 49), false);
  EXPECT_EQ(Search("hiring", Type::DOCUMENT | Type::FRAGMENT)
                .results(0).entries(0).type(),
            Type::FRAGMENT);
  index_.Update(MakeThread(doc_, "Hiring plan", 50), false);
  results = Search("hiring", Type::DOCUMENT | Type::FRAGMENT);
  EXPECT_EQ(results.results(0).entries(0).type(), Type::DOCUMENT);
  EXPECT_EQ(results.results(0).entries(0).match_vector().is_thread(), 1.0f);
  EXPECT_THAT(SearchIds("hiring", Type::FRAGMENT), IsEmpty());
}

// Thread updates change type bits, titles, scores and authors in place, and
// authors come, go and are renamed; searches must answer exactly as an index
// made from the final users and threads alone would.
TEST_F(AutocompleteThreadTest, UpdatedIndexAnswersLikeOneBuiltFromFinalThreads) {
  // Many words share their first two or three letters.
  const std::vector<std::string> words = {
      "alpha", "alps",  "alto",  "album", "alibi", "ally",  "amber", "beta",
      "bets",  "bevel", "bravo", "brave", "brick", "broom", "cargo", "card",
      "cast",  "catch", "delta", "dell",  "demo",  "dent",  "echo",  "ecru"};
  const proto::threads::ThreadEnum::Class classes[] = {
      proto::threads::ThreadEnum::DOCUMENT,
      proto::threads::ThreadEnum::TWO_PERSON_CHAT,
      proto::threads::ThreadEnum::GROUP_CHAT,
      proto::threads::ThreadEnum::CHANNEL};
  // The fixed seed makes a failure repeatable with the same standard library; the standard leaves
  // the exact output of uniform_int_distribution to the implementation.
  std::mt19937 random(7);
  // Gives an index from 0 to n - 1. n must be at least 1, because n - 1 would wrap around for 0.
  auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };
  // Joins n words, at least one, drawn independently. The same word can come up twice in one text,
  // so repeats are exercised too.
  auto text = [&](int n) {
    std::string out = words[pick(words.size())];
    for (int i = 1; i < n; ++i) out += " " + words[pick(words.size())];
    return out;
  };

  std::map<std::string, User> users;
  std::map<std::string, Thread> latest;
  for (int step = 0; step < 400; ++step) {
    if (pick(5) == 0) {
      const std::string user_id = "user" + std::to_string(pick(6));
      User user = MakeUser(user_id, text(2));
      users[user_id] = user;
      index_.Update(user);
      continue;
    }
    const std::string id = ThreadId("r" + std::to_string(pick(30)));
    // Changes build on the thread's last copy. A new thread starts out empty and gets one change
    // per step, so it may have phrases or an author before it has a title.
    Thread thread = latest.count(id) != 0 ? latest[id] : Thread();
    thread.set_id(id);
    // Times rise with each step, so no update is ignored as stale and latest stays equal to what
    // the index should hold.
    thread.set_updated_usec(step + 1);
    switch (pick(5)) {
      case 0:
        thread.mutable_inbox_record()->set_effective_title(text(2));
        break;
      case 4:
        // Authors are drawn from eight ids but only six users can exist, so some threads name an
        // author who is never added. An empty id takes the author away again.
        thread.set_author_id(pick(3) == 0 ? std::string()
                                          : "user" + std::to_string(pick(8)));
        break;
      case 1:
        thread.set_thread_class(classes[pick(4)]);
        break;
      case 2:
        // Just five possible values for up to 30 threads, so many tie and the order among equals
        // is put to the test.
        thread.set_affinity(static_cast<double>(pick(5)));
        break;
      default: {
        auto* phrases = thread.mutable_search_data()->mutable_phrases();
        // With phrases present, half the draws refresh one. Otherwise a list of three loses its
        // oldest and a shorter one grows, so a thread has at most three phrases and all three
        // kinds of change occur.
        if (!phrases->empty() && pick(2) == 0) {
          // Same text and weights, new score: refreshed in place.
          phrases->Mutable(static_cast<int>(pick(phrases->size())))
              ->set_score(0.25f * static_cast<float>(1 + pick(4)));
        } else if (phrases->size() > 2) {
          phrases->DeleteSubrange(0, 1);
        } else {
          AddPhrase(&thread, text(2), 0.5f,
                    pick(2) == 0 ? std::vector<float>{}
                                 : std::vector<float>{0.75f, 0.25f});
        }
      }
    }
    latest[id] = thread;
    index_.Update(thread, false);
  }

  Autocomplete fresh(proto::rollouts::RolloutState(), kSelfId);
  // Threads go in by id and before any user, unlike the mixed order above, so the answers may not
  // depend on the order of arrival.
  for (const auto& [id, thread] : latest) fresh.Update(thread, false);
  for (const auto& [id, user] : users) fresh.Update(user);

  std::vector<std::string> queries;
  for (const std::string& word : words) {
    // The words have at least four letters, so these are real prefixes of one to three letters.
    // Many repeat between words, which only repeats a check.
    for (size_t n = 1; n <= 3; ++n) queries.push_back(word.substr(0, n));
  }
  queries.push_back("al be");
  queries.push_back("br c");
  queries.push_back("a b c");
  const int32_t all = Type::DOCUMENT | Type::TWO_PERSON_CHAT |
                      Type::GROUP_CHAT | Type::CHANNEL;
  // The cast is needed because a braced list in a range-for must have a single element type, and a
  // bare enumerator would not be an int32_t.
  for (int32_t types : {all, static_cast<int32_t>(Type::DOCUMENT),
                        Type::GROUP_CHAT | Type::CHANNEL,
                        Type::DOCUMENT | Type::CONTACT}) {
    for (const std::string& query : queries) {
      proto::autocomplete::Results updated;
      proto::autocomplete::Results built;
      index_.Search(query, &updated, types, 0, nullptr, &kAllMatches);
      fresh.Search(query, &built, types, 0, nullptr, &kAllMatches);
      // Comparing the serialized results covers their order, scores and match features, not just
      // which ids were found.
      EXPECT_EQ(updated.SerializeAsString(), built.SerializeAsString())
          << "query \"" << query << "\" types " << types;
    }
  }

  // And a one-word query finds exactly what has a word with that beginning:
  // a thread through its title, phrases or (documents) author's name, a
  // user through their name.
  auto has_word_starting = [](const std::string& text, const std::string& term) {
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
      // compare cuts the range at the end of the word, so a word shorter than the term simply
      // differs. There is no case folding; words and queries here are all lower case.
      if (word.compare(0, term.size(), term) == 0) return true;
    }
    return false;
  };
  for (const std::string& query : queries) {
    // Words of a longer query may be met by different values of a thread, which this simple model
    // doesn't cover; the comparison with the fresh index does.
    if (query.find(' ') != std::string::npos) continue;
    std::set<std::string> expected;
    for (const auto& [id, thread] : latest) {
      std::string text = thread.inbox_record().effective_title();
      for (const auto& phrase : thread.search_data().phrases()) {
        // The space keeps the last word of one value from fusing with the first of the next.
        text += " " + phrase.phrase();
      }
      // Looked up in the final users, so a renamed author counts under the new name only. An empty
      // or unknown author id finds no one and adds nothing.
      auto author = users.find(thread.author_id());
      if (thread.thread_class() == proto::threads::ThreadEnum::DOCUMENT &&
          author != users.end()) {
        text += " " + author->second.name();
      }
      if (has_word_starting(text, query)) expected.insert(id);
    }
    for (const auto& [id, user] : users) {
      if (has_word_starting(user.name(), query)) expected.insert(id);
    }
    const std::vector<std::string> found =
        SearchIds(query, all | Type::CONTACT, 0, &kAllMatches);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected)
        << "query \"" << query << "\"";
    // The set above swallows duplicates; equal sizes show that no id was returned twice.
    EXPECT_EQ(found.size(), expected.size()) << "query \"" << query << "\"";
  }
}

TEST_F(AutocompleteThreadTest, RealIdTakesOverFromTheTempThread) {
  const std::string temp = "temp:A0123456789abcdef0123456789ab";
  index_.Update(MakeThread(temp, "Brainstorm", 1), false);
  Thread real = MakeThread(doc_, "Brainstorm", 2);
  // Ties the real thread to its temporary one. From then on a search for the shared title must
  // return the real id alone, while lookups by the temporary id go on working.
  real.set_temp_id(temp);
  index_.Update(real, false);
  EXPECT_THAT(SearchIds("brain", Type::DOCUMENT), ElementsAre(doc_));
  EXPECT_EQ(NameOf(temp), "Brainstorm");
  // The temp entry itself stays, and is still listed: only its words went.
  EXPECT_THAT(SearchIds("", Type::DOCUMENT),
              ::testing::UnorderedElementsAre(doc_, temp));
}

// Long texts: every distinct word filed once, repeats counted, the weights
// of a word's places summed, past the few words a scan handles.
TEST_F(AutocompleteThreadTest, LongTextsKeepEachWordOnceWithItsWeights) {
  std::string text;
  std::vector<float> weights;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 40; ++i) {
      text += (text.empty() ? "" : " ") + std::string("w") + std::to_string(i);
      // One weight per place: a word has 0.25 in the first round of 40 and 0.5 in the second.
      weights.push_back(round == 0 ? 0.25f : 0.5f);
    }
  }
  Thread thread = MakeThread(doc_, text, 1);
  AddPhrase(&thread, text, 2.0f, weights);
  index_.Update(thread, false);
  User user = MakeUser("user0000001", text);
  index_.Update(user);
  // Chosen so that none is the beginning of another word in the text. "w1" would also match "w10"
  // to "w19".
  for (const char* word : {"w0", "w17", "w39"}) {
    SCOPED_TRACE(word);
    // The title counts all 80 words; the phrase weighs the word 0.25 + 0.5.
    EXPECT_THAT(MatchesFor(word, kAllMatches),
                ElementsAre(Listed(text, 1.0f / 80)));
    // The phrase's share shows up in the match features and not in the listed match: 2.0 * (0.25 +
    // 0.5) = 1.5.
    EXPECT_EQ(Search(word, Type::DOCUMENT, 0, &kAllMatches)
                  .results(0).entries(0).match_vector()
                  .phrase_score_match_fraction(),
              1.5f);
    EXPECT_THAT(SearchIds(word, Type::CONTACT), ElementsAre("user0000001"));
  }
  // A shorter text drops every word of the longer one.
  index_.Update(MakeThread(doc_, "short", 2), false);
  user.set_name("short");
  index_.Update(user);
  // "w" begins all 40 old words, so a single one left behind for the thread or the user would be
  // found.
  EXPECT_THAT(SearchIds("w", Type::DOCUMENT | Type::CONTACT, 0, &kAllMatches),
              IsEmpty());
}

TEST_F(AutocompleteThreadTest, CrmRecordFragmentsAreEntries) {
  proto::fragments::Fragment fragment;
  fragment.set_id("ozr:0010000001");
  // Differs from the fragment's own id on purpose: the entry is filed under the record's id, as
  // the check below shows.
  fragment.mutable_orrimantle_record()->set_id("0010000001AAA");
  fragment.mutable_orrimantle_record()->set_name("Acme Corp");
  index_.Update(fragment, "OrrimantleRecord/all");
  proto::autocomplete::Results results = Search("acme", Type::ORRIMANTLE_RECORD);
  ASSERT_EQ(results.results_size(), 1);
  const auto& entry = results.results(0).entries(0);
  EXPECT_EQ(entry.id(), "0010000001AAA");
  EXPECT_EQ(entry.fragment_type(), Type::ORRIMANTLE_RECORD);
  EXPECT_EQ(entry.fragment_title(), "Acme Corp");

  // The same fragment marked deleted is enough to hide the record; there is no synced copy that
  // could keep it listed.
  fragment.set_deleted(true);
  index_.Update(fragment, "OrrimantleRecord/all");
  EXPECT_THAT(SearchIds("acme", Type::ORRIMANTLE_RECORD), IsEmpty());

  // Fragments of other kinds are not indexed.
  proto::fragments::Fragment folder;
  folder.set_id("aaaAI000001");
  folder.mutable_folder()->set_title("Acme folder");
  index_.Update(folder, "Thread/all");
  EXPECT_EQ(NameOf("aaaAI000001"), "<none>");
}

TEST(AutocompleteFragmentSourceTest, RecordKeysNameTheirCollection) {
  std::vector<proto::fragments::CollectionData> collections(3);
  collections[0].set_fragment_collection_id("Thread/all");
  collections[1].set_fragment_collection_id("Workgroup/thread/all");
  collections[1].set_collection_extra_id("wgrp0000001");
  collections[2].set_fragment_collection_id("Company/thread/all");
  struct Case {
    // Made of "fragment/", the collection id, a slash and the extra id if there is one, then ">/"
    // and the fragment's id.
    const char* key;
    // The extra id is dropped only if a listed collection has exactly that id and extra id.
    // Otherwise the text up to ">" is kept whole, as for "Workgroup/thread/all/other", and a key
    // without ">" is taken to its end.
    const char* source;
  } cases[] = {
      {"fragment/Thread/all>/aaaAA000001", "Thread/all"},
      {"fragment/Workgroup/thread/all/wgrp0000001>/aaaAA000001",
       "Workgroup/thread/all"},
      {"fragment/Company/thread/all>/aaaAA000001", "Company/thread/all"},
      {"fragment/Unknown/all/extra>/aaaAA000001", "Unknown/all/extra"},
      {"fragment/Workgroup/thread/all/other>/x", "Workgroup/thread/all/other"},
      {"fragment/Thread/all", "Thread/all"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Autocomplete::FragmentSourceForRecordKey(c.key, collections),
              c.source)
        << c.key;
  }
}

TEST_F(AutocompleteThreadTest, FragmentDeletedAfterRestartIsHidden) {
  // Start-up: the stored fragment comes with its record key.
  std::vector<proto::fragments::CollectionData> collections(1);
  collections[0].set_fragment_collection_id("Workgroup/thread/all");
  collections[0].set_collection_extra_id("wgrp0000001");
  const std::string key =
      "fragment/Workgroup/thread/all/wgrp0000001>/" + doc_;
  // The source must come out as "Workgroup/thread/all", without the extra id. Were that id kept,
  // the deletion below would name a different source and the fragment would stay listed.
  index_.Update(MakeThreadFragment(doc_, "Offsite agenda", 5),
                Autocomplete::FragmentSourceForRecordKey(key, collections));
  EXPECT_THAT(SearchIds("offsite", Type::DOCUMENT), ElementsAre(doc_));

  // Later, a tombstone of the collection passes the collection id alone.
  index_.Update(MakeThreadFragment(doc_, "Offsite agenda", 6, true),
                "Workgroup/thread/all");
  EXPECT_THAT(SearchIds("offsite", Type::DOCUMENT | Type::FRAGMENT),
              IsEmpty());
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
