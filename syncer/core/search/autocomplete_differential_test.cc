// The index against the plain reference model (autocomplete_reference.h):
// seeded random updates of every kind of object, with hidden and deleted
// forms, temp ids, weighted phrases, authors, modifiers and fragments, each
// followed by random queries (prefixes of one to three words, type masks,
// limits, match types); ranked results, scores, counts and matches must be
// the same byte for byte.
//
// CI runs a short round; AUTOCOMPLETE_DIFFERENTIAL_ROUNDS=N runs N seeds.

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "syncer/core/base/testing/fake_clock.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/search/testing/autocomplete_reference.h"
#include "syncer/core/search/testing/autocomplete_testing.h"
#include "threads_common.pb.h"
#include "users_common.pb.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using namespace testing_autocomplete;

// Words that share beginnings, with case, accents and punctuation to fold.
const char* const kWords[] = {
    "alpha", "Alps",  "alto",   "album", "amber",  "beta", "bets",  "Bravo",
    "brick", "cargo", "card",   "cast",  "delta",  "dell", "echo",  "Écru",
    "jo",    "John",  "jones",  "x",     "(alpha", "al-to", "beta!", "a"};

// These addresses begin with words that also occur in kWords ("alpha", "beta", "jo"), so one query
// prefix can hit a name and an address. The empty entry yields records with a blank address.
const char* const kEmails[] = {"alpha@corp", "beta@corp", "jo@corp", ""};

// One week in microseconds: 7 × 86,400 s × 1,000,000.
constexpr int64_t kWeek = 604800000000;

// Source of the random input. The draws share one engine, so a seed fixes the whole run: an added,
// removed or reordered draw changes everything after it. Distribution results and argument
// evaluation order depend on the toolchain, so a seed number names the same run only between
// builds of one compiler and library.
class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  // Gives 0 to n - 1. n must be at least 1, since n - 1 would wrap around for 0.
  size_t Pick(size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random_);
  }
  bool OneIn(size_t n) { return Pick(n) == 0; }

  // Gives 0 to max_words words, so with the default of 3 one text in four is empty.
  std::string Text(int max_words = 3) {
    std::string text;
    const int n = static_cast<int>(Pick(max_words + 1));
    for (int i = 0; i < n; ++i) {
      // A double space makes the word splitter see an empty piece, which it must drop.
      if (i > 0) text += OneIn(8) ? "  " : " ";
      text += kWords[Pick(std::size(kWords))];
    }
    return text;
  }

  // The pool is small on purpose of collisions: self, two temp ids and six plain ids. Updates of
  // different kinds therefore keep meeting on the same user.
  std::string UserId() {
    if (OneIn(8)) return kSelfId;
    if (OneIn(10)) return "temp:C000" + std::to_string(Pick(2));
    return "user000000" + std::to_string(Pick(6));
  }
  // Three temp ids and ten real ones. The temp ids are the same that MakeThreadUpdate sets as
  // temp_id and that RemoveTempIds receives.
  std::string ThreadIdOf() {
    if (OneIn(6)) return "temp:A000" + std::to_string(Pick(3));
    return ThreadId("t" + std::to_string(Pick(10)));
  }

  // Mixes ordinary times with hostile ones: zero, slightly negative, both ends of int64_t (where a
  // plain subtraction from now would overflow), and up to 99 weeks ahead. The default goes back in
  // hundredths of a week, at most 9.99 weeks.
  int64_t Time(int64_t now) {
    switch (Pick(8)) {
      case 0:
        return 0;
      case 1:
        return -static_cast<int64_t>(Pick(1000));
      case 2:
        return std::numeric_limits<int64_t>::min();
      case 3:
        return std::numeric_limits<int64_t>::max();
      case 4:
        return now + static_cast<int64_t>(Pick(100)) * kWeek;
      default:
        return now - static_cast<int64_t>(Pick(1000)) * kWeek / 100;
    }
  }

  // Includes zero and a negative weight. Each value is exact in binary, so no rounding enters at
  // the input.
  float Weight() {
    const float weights[] = {0, 0.25f, 0.5f, 1, -0.5f};
    return weights[Pick(std::size(weights))];
  }

  Thread MakeThreadUpdate(int64_t now) {
    Thread thread;
    thread.set_id(ThreadIdOf());
    // Class 0 fills three of the eight places, so it comes up more often than the others.
    const int classes[] = {0, 0, 0, 1, 2, 3, 4, -10};
    thread.set_thread_class(
        static_cast<proto::threads::ThreadEnum::Class>(classes[Pick(8)]));
    thread.mutable_inbox_record()->set_effective_title(Text());
    // Normally the time rises with each thread, starting at 11. One in five gets 0, 1 or 2
    // instead, which is below any counted step, so it looks older than an earlier update of the
    // same thread.
    thread.set_updated_usec(OneIn(5) ? static_cast<int64_t>(Pick(3))
                                     : ++clock_steps_);
    thread.set_deleted(OneIn(6));
    // Three cases: author not set, set to an empty string, or set to a user id.
    if (!OneIn(3)) thread.set_author_id(OneIn(5) ? "" : UserId());
    if (OneIn(4)) thread.set_affinity(OneIn(6) ? -3.0 : 0.5 * Pick(4));
    if (OneIn(5)) {
      // Drawn separately from the thread's own id, so the temp id may belong to an entry indexed
      // earlier, to none, or be the thread's own id.
      thread.set_temp_id("temp:A000" + std::to_string(Pick(3)));
    }
    // With three paths for all threads, several threads can claim the same one.
    if (OneIn(4)) thread.set_secret_path("path" + std::to_string(Pick(3)));
    if (!OneIn(3)) {
      auto* search = thread.mutable_search_data();
      // Either time may be missing while the message itself is present, which is a different case
      // from no message at all.
      if (OneIn(2)) {
        auto* self = search->mutable_self_interaction();
        if (!OneIn(3)) self->set_last_modify_usec(Time(now));
        if (!OneIn(3)) self->set_last_opened_usec(Time(now));
      }
      // Up to three editors, drawn with repeats; one may also be the author.
      for (int n = static_cast<int>(Pick(4)); n > 0; --n) {
        search->add_top_document_editors()->set_user_id(UserId());
      }
      for (int n = static_cast<int>(Pick(4)); n > 0; --n) {
        auto* phrase = search->add_phrases();
        phrase->set_phrase(Text());
        const float scores[] = {0, 0.5f, 1, 2, -1};
        phrase->set_score(scores[Pick(std::size(scores))]);
        if (OneIn(2)) {
          // The number of weights is independent of the number of words: a phrase of three words
          // may carry one weight, and an empty phrase may carry three.
          for (int w = static_cast<int>(Pick(4)); w > 0; --w) {
            phrase->add_weights(Weight());
          }
        }
      }
    }
    return thread;
  }

  std::mt19937& random() { return random_; }

 private:
  std::mt19937 random_;
  // Must start above the 0 to 2 used for stale threads, or those could pass for new ones.
  int64_t clock_steps_ = 10;
};

// The index and the reference, fed alike.
struct Pair {
  explicit Pair(const proto::rollouts::RolloutState& rollouts)
      : index(rollouts, kSelfId, &clock), reference(rollouts, kSelfId, &clock) {}

  // For the Update overloads only. Calls with other names, such as UpdateObjectRefs, must be made
  // on both sides by hand, or the two drift apart.
  template <typename... Args>
  void Update(const Args&... args) {
    index.Update(args...);
    reference.Update(args...);
  }

  // Shared by both sides, so they read the same time. It is declared first and thus destroyed
  // last, because the index keeps a pointer to it.
  testing::FakeClock clock;
  Autocomplete index;
  ReferenceIndex reference;
};

// Applies one random step to both sides. Of 16 draws, two go to users, two to threads (the default
// case) and one to each other case.
void ApplyRandomUpdate(Generator& g, Pair& p) {
  const int64_t now = p.clock.NowMicros();
  switch (g.Pick(16)) {
    case 0:
    case 1: {
      User user = MakeUser(g.UserId(), g.Text(), g.OneIn(2) ? g.Text(1) : "");
      user.set_deleted(g.OneIn(8));
      user.set_disabled(g.OneIn(6));
      user.set_robot(g.OneIn(12));
      switch (g.Pick(3)) {
        case 0: {
          // The contact id is derived from the user id, so a user updated again here meets its own
          // earlier contact.
          Contact contact = MakeContact("cont" + user.id(), user.id(),
                                        0.5 * static_cast<double>(g.Pick(4)));
          // Contacts that get a thread all share this one, so a lookup by chat thread has several
          // claimants.
          if (g.OneIn(3)) contact.set_thread_id(ThreadId("t1"));
          p.Update(user, contact);
          break;
        }
        case 1:
          p.Update(user);
          break;
        default: {
          const int32_t bits[] = {Type::CONTACT, Type::COMPANY_MEMBER,
                                  Type::CONTACT | Type::COMPANY_MEMBER};
          p.Update(user, bits[g.Pick(3)], 0.25 * static_cast<double>(g.Pick(5)));
        }
      }
      break;
    }
    case 2:
      // One fixed contact id whose user changes between updates, so links to the former user are
      // exercised. One in five scores is negative.
      p.Update(MakeContact("cont0", g.UserId(),
                           g.OneIn(5) ? -2.0 : 0.5 * static_cast<double>(g.Pick(4))));
      break;
    case 3: {
      CompanyMember member;
      member.set_id("memb000000" + std::to_string(g.Pick(4)));
      // The user is drawn apart from the member id: two members can name one user, and a member
      // can move to another user.
      member.set_user_id(g.UserId());
      member.set_name(g.Text());
      member.set_email_address(kEmails[g.Pick(std::size(kEmails))]);
      member.set_deleted(g.OneIn(6));
      if (g.OneIn(6)) member.set_level(proto::teams::CompanyMemberEnum::REMOVED);
      p.Update(member);
      break;
    }
    case 4: {
      InvitedCompanyMember member;
      member.set_id("invt000000" + std::to_string(g.Pick(3)));
      member.set_is_lightweight_user(!g.OneIn(4));
      member.set_deleted(g.OneIn(6));
      member.set_has_been_provisioned(g.OneIn(6));
      member.mutable_provisioning_data()->set_name(g.Text());
      // Up to two addresses, which may be equal or empty.
      for (int n = static_cast<int>(g.Pick(3)); n > 0; --n) {
        member.mutable_provisioning_data()->add_emails(
            kEmails[g.Pick(std::size(kEmails))]);
      }
      p.Update(member);
      break;
    }
    case 5: {
      Folder folder;
      folder.set_id("fold000000" + std::to_string(g.Pick(4)));
      folder.set_title(g.Text());
      const proto::folders::FolderEnum::Class classes[] = {
          proto::folders::FolderEnum::STANDARD,
          proto::folders::FolderEnum::PERSONAL,
          proto::folders::FolderEnum::TRASH,
          proto::folders::FolderEnum::DESKTOP};
      folder.set_folder_class(classes[g.Pick(4)]);
      folder.set_deleted(g.OneIn(6));
      folder.set_inaccessible(g.OneIn(8));
      p.Update(folder);
      break;
    }
    case 6: {
      Document document;
      // Shares the thread id pool, so a document can arrive before its thread, after it, or
      // without one.
      document.set_thread_id(g.ThreadIdOf());
      for (int n = static_cast<int>(g.Pick(3)); n > 0; --n) {
        document.mutable_table_metadatas()->add_metadatas()->set_deleted(
            g.OneIn(2));
      }
      p.Update(document);
      break;
    }
    case 7: {
      ElementConfig config;
      config.set_id("conf000000" + std::to_string(g.Pick(2)));
      config.set_name(g.Text());
      config.set_deleted(g.OneIn(5));
      config.set_disabled(g.OneIn(5));
      p.Update(config);
      Workgroup workgroup;
      workgroup.set_id("wgrp000000" + std::to_string(g.Pick(3)));
      workgroup.set_name(g.Text());
      workgroup.set_deleted(g.OneIn(6));
      // A third of the workgroups leave the level unset, which is tested apart from an explicit
      // REMOVED.
      if (!g.OneIn(3)) {
        workgroup.set_member_level(
            g.OneIn(2) ? proto::teams::WorkgroupMemberEnum::MEMBER
                       : proto::teams::WorkgroupMemberEnum::REMOVED);
      }
      p.Update(workgroup);
      break;
    }
    case 8: {
      proto::users::AddressBookContact contact;
      contact.set_id("abc-" + std::to_string(g.Pick(3)));
      contact.set_name(g.Text());
      contact.set_affinity(0.5 * static_cast<double>(g.Pick(3)));
      p.Update(contact);
      p.Update(AutocompleteCommand{static_cast<int32_t>(g.Pick(3)), g.Text(2)});
      break;
    }
    case 9: {
      proto::fragments::Fragment fragment =
          MakeThreadFragment(ThreadId("t" + std::to_string(g.Pick(10))),
                             g.Text(), static_cast<int64_t>(g.Pick(40)),
                             g.OneIn(4));
      fragment.mutable_thread()->set_thread_class(
          static_cast<proto::threads::ThreadEnum::Class>(g.Pick(4)));
      fragment.mutable_thread()->set_author_id(g.UserId());
      fragment.mutable_thread()->set_secret_path("frag" + std::to_string(g.Pick(2)));
      fragment.mutable_thread()->set_score(0.5 * static_cast<double>(g.Pick(3)));
      // Two source names, so a thread can be referenced by one collection, by both, or dropped by
      // one while the other still holds it.
      p.Update(fragment, g.OneIn(2) ? "Thread/all" : "Workgroup/thread/all");
      break;
    }
    case 10: {
      proto::fragments::Fragment fragment;
      fragment.set_id("ozr:001000000" + std::to_string(g.Pick(3)));
      fragment.set_deleted(g.OneIn(4));
      // The record is chosen independently of the fragment id, so one fragment can name different
      // records over time.
      fragment.mutable_orrimantle_record()->set_id(
          "0010000000AA" + std::to_string(g.Pick(3)));
      fragment.mutable_orrimantle_record()->set_name(g.Text());
      p.Update(fragment, "OrrimantleRecord/all");
      break;
    }
    case 11: {
      const std::string id = g.OneIn(2) ? g.ThreadIdOf() : g.UserId();
      const bool removed = g.OneIn(2);
      // "Thread/all" is also the source the fragment step uses, so removals here can hit
      // references made there.
      const std::string source = g.OneIn(2) ? "Thread" : "Thread/all";
      p.index.UpdateObjectRefs(id, removed, source);
      p.reference.UpdateObjectRefs(id, removed, source);
      break;
    }
    case 12: {
      // One time in four the map stays empty, which must change nothing.
      std::map<std::string, std::string> temps;
      if (g.OneIn(2)) temps["temp:C000" + std::to_string(g.Pick(2))] = "user0000001";
      if (g.OneIn(2)) temps["temp:A000" + std::to_string(g.Pick(3))] = ThreadId("t1");
      p.index.RemoveTempIds(temps);
      p.reference.RemoveTempIds(temps);
      break;
    }
    case 13:
      // Moves the shared clock by 0, 1 or 2 days (kWeek / 7 is one day). No object changes, so the
      // queries that follow show the effect of time alone.
      p.clock.AdvanceMicros(static_cast<int64_t>(g.Pick(3)) * kWeek / 7);
      break;
    default:
      p.Update(g.MakeThreadUpdate(now), g.OneIn(8));
  }
}

std::string RandomQuery(Generator& g) {
  if (g.OneIn(12)) return "";
  // A query that is not empty yet holds no word, as the splitter strips the punctuation and drops
  // what is left.
  if (g.OneIn(30)) return " ..! ";
  std::string query;
  const int terms = 1 + static_cast<int>(g.Pick(3));
  for (int t = 0; t < terms; ++t) {
    std::string word = kWords[g.Pick(std::size(kWords))];
    // Cuts the word to a random beginning, at least one byte long. The loop then moves past UTF-8
    // continuation bytes so that no character is split: "É" takes two bytes, so a cut at 1 becomes
    // 2.
    size_t size = 1 + g.Pick(word.size());
    while (size < word.size() && (word[size] & 0xC0) == 0x80) ++size;
    word.resize(size);
    if (t > 0) query += " ";
    query += word;
  }
  // Leading punctuation is stripped from a piece, so "-al be" should search for the same words as
  // "al be".
  if (g.OneIn(10)) query = "-" + query;
  return query;
}

int32_t RandomTypes(Generator& g) {
  const int32_t bits[] = {
      Type::SELF,           Type::CONTACT,          Type::FOLDER,
      Type::DOCUMENT,       Type::COMPANY_MEMBER,   Type::GROUP_CHAT,
      Type::ADDRESS_BOOK_CONTACT, Type::COMMAND,    Type::CHANNEL,
      Type::WORKGROUP,      Type::FRAGMENT,         Type::INVITED_COMPANY_MEMBER,
      Type::ELEMENT_CONFIG, Type::WITH_TABLES,      Type::TWO_PERSON_CHAT,
      Type::NON_MEMBER_WORKGROUPS, Type::ORRIMANTLE_RECORD, Type::EMOJI};
  // Each bit is drawn on its own, so the mask can also be 0, a search for no type.
  int32_t types = 0;
  for (int32_t bit : bits) {
    // Emoji are many; ask for them rarely.
    if (g.OneIn(bit == Type::EMOJI ? 12 : bit == Type::WITH_TABLES ? 8 : 2)) {
      types |= bit;
    }
  }
  return types;
}

// Results are a lite message: a readable form for failure messages.
std::string Describe(const proto::autocomplete::Results& results) {
  std::ostringstream out;
  // Nine significant digits tell any two different floats apart.
  out.precision(9);
  for (const auto& group : results.results()) {
    for (const auto& entry : group.entries()) {
      out << entry.id() << " type " << entry.type() << " score "
          << entry.score() << " features";
      // Reading the bytes as unsigned char keeps those above 7f at two hex digits instead of
      // sign-extending them. std::dec then restores decimal for the numbers that follow.
      for (unsigned char byte : entry.match_vector().SerializeAsString()) {
        out << ' ' << std::hex << static_cast<int>(byte) << std::dec;
      }
      out << "\n";
      for (const auto& match : entry.matches()) {
        out << "  match " << match.type() << " \"" << match.value() << "\" "
            << match.score() << " " << match.query_token_match_fraction();
        for (const std::string& term : match.query_matches()) {
          out << " " << term;
        }
        out << "\n";
      }
    }
  }
  return out.str();
}

// Compares one random query on both; false (with a message) on a difference.
::testing::AssertionResult SameAnswers(Generator& g, Pair& p) {
  // All random draws happen before the first search, so the sequence never depends on what either
  // side answers.
  const std::string query = RandomQuery(g);
  const int32_t types = RandomTypes(g);
  // 0 and -1 both mean no cap. The small limits make the order of closely ranked entries decide
  // which are reported.
  const int32_t limits[] = {0, -1, 1, 2, 3, 5};
  const int32_t limit = limits[g.Pick(std::size(limits))];
  const std::vector<std::vector<MatchType>> match_type_lists = {
      {},
      {proto::autocomplete::Match::TITLE},
      {proto::autocomplete::Match::AUTHOR},
      {proto::autocomplete::Match::MODIFIER},
      {proto::autocomplete::Match::PHRASE},
      {proto::autocomplete::Match::MODIFIER, proto::autocomplete::Match::TITLE}};
  // One more than the number of lists: the extra value, 6, stands for a null pointer, which is
  // tested apart from the empty list at 0.
  const size_t list = g.Pick(match_type_lists.size() + 1);
  const std::vector<MatchType>* match_types =
      list < match_type_lists.size() ? &match_type_lists[list] : nullptr;
  proto::threads::ThreadQuery children;
  children.add_has_child_contents();
  const proto::threads::ThreadQuery* thread_query =
      g.OneIn(4) ? &children : nullptr;

  proto::autocomplete::Results ours;
  proto::autocomplete::Results expected;
  p.index.Search(query, &ours, types, limit, thread_query, match_types);
  p.reference.Search(query, &expected, types, limit, thread_query, match_types);
  const std::string where = "query \"" + query + "\" types " +
                            std::to_string(types) + " limit " +
                            std::to_string(limit);
  // Comparing serialized bytes makes the order of entries and the last bit of each score count.
  // Describe only serves the message.
  if (ours.SerializeAsString() != expected.SerializeAsString()) {
    return ::testing::AssertionFailure()
           << where << "\nindex:\n" << Describe(ours) << "reference:\n"
           << Describe(expected);
  }
  // The count takes no limit, so it also checks the matches that a limited search leaves out.
  const int32_t count = p.index.CountSearchResults(query, types);
  const int32_t expected_count = p.reference.CountSearchResults(query, types);
  if (count != expected_count) {
    return ::testing::AssertionFailure() << where << ": count " << count
                                         << " vs " << expected_count;
  }
  proto::handlers::AutocompleteFindMatches::Response matches;
  proto::handlers::AutocompleteFindMatches::Response expected_matches;
  // Here the query serves as plain text and only whole words count: "a" matches the indexed word
  // "a", but not "alpha".
  p.index.FindMatches(query, &matches, types);
  p.reference.FindMatches(query, &expected_matches, types);
  if (matches.SerializeAsString() != expected_matches.SerializeAsString()) {
    return ::testing::AssertionFailure()
           << where << ": matches " << matches.matches_size() << " vs "
           << expected_matches.matches_size();
  }
  return ::testing::AssertionSuccess();
}

void RunSeed(uint32_t seed, int updates) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  Generator g(seed);
  proto::rollouts::RolloutState rollouts;
  // Drawn before the pair is built, because the index copies the rollout state in its constructor
  // and would not see a later change.
  rollouts.set_company_member_autocomplete_drux(g.OneIn(6));
  Pair p(rollouts);
  for (int step = 0; step < updates; ++step) {
    ApplyRandomUpdate(g, p);
    // State builds up over the steps, and three queries may miss a difference at first. The step
    // reported is where it showed, which can be later than the update that caused it.
    for (int q = 0; q < 3; ++q) {
      ASSERT_TRUE(SameAnswers(g, p)) << "after update " << step;
    }
  }
}

TEST(AutocompleteDifferentialTest, IndexAnswersAsTheReference) {
  int seeds = 4;
  if (const char* rounds = std::getenv("AUTOCOMPLETE_DIFFERENTIAL_ROUNDS")) {
    seeds = std::atoi(rounds);
  }
  // Seeds count from 1, so to repeat a failure of seed 7 the round count must be at least 7. The
  // default round makes 4 × 300 updates with 3 queries each, 3,600 comparisons.
  for (int seed = 1; seed <= seeds; ++seed) {
    RunSeed(static_cast<uint32_t>(seed), 300);
    // A failed ASSERT_TRUE only leaves RunSeed, so without this check the remaining seeds would
    // still run.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
