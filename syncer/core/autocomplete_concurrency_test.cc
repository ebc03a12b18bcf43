// Indexing and searching from several threads at once. Run under the
// sanitizers, a missing lock or a token left behind shows as a fault here.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "syncer/core/autocomplete.h"
#include "syncer/core/autocomplete_testing.h"

namespace syncer {
namespace {

using namespace testing_autocomplete;

// Each writer uses names of its own, so the final state of a name depends only on its writer's
// last round, however the threads interleave.
TEST_F(AutocompleteTest, ConcurrentUpdatesAndSearchesStayConsistent) {
  constexpr int kWriters = 3;
  constexpr int kRounds = 150;
  std::atomic<bool> writing{true};
  std::atomic<int> searches{0};

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([this, w] {
      for (int i = 0; i < kRounds; ++i) {
        // Twenty names per writer are reused over 150 rounds, so later rounds replace earlier
        // words. The closing "y" keeps one name from being a prefix of another: "0x1" would also
        // match "0x10".
        const std::string n =
            std::to_string(w) + "x" + std::to_string(i % 20) + "y";
        index_.Update(MakeUser("user" + n, "Person " + n + " round" +
                                               std::to_string(i)));
        Thread thread = MakeThread(ThreadId(n), "Doc " + n, i);
        AddPhrase(&thread, "phrase " + std::to_string(i), 1.0f, {1.0f, 1.0f});
        thread.set_deleted(i % 7 == 0);
        index_.Update(thread, false);
        index_.Update(MakeThreadFragment(ThreadId(n), "Doc " + n, i,
                                         i % 3 == 0),
                      "Thread/all");
      }
    });
  }
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      const std::vector<MatchType> phrases = {
          proto::autocomplete::Match::PHRASE};
      const char* queries[] = {"p", "pe", "doc", "phrase 1", "round", ""};
      int i = 0;
      while (writing.load()) {
        proto::autocomplete::Results results;
        index_.Search(queries[i++ % 6], &results,
                      Type::CONTACT | Type::DOCUMENT | Type::FRAGMENT, 10,
                      nullptr, &phrases);
        index_.CountSearchResults("person", Type::CONTACT);
        proto::handlers::AutocompleteFindMatches::Response response;
        index_.FindMatches("person doc", &response, Type::CONTACT);
        searches.fetch_add(1);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  // Set only after the writers are joined, so that searches overlap the whole of the writing, and
  // before the readers are joined, since they loop until they see it.
  writing.store(false);
  for (std::thread& reader : readers) reader.join();
  EXPECT_GT(searches.load(), 0);

  // Each user keeps exactly the words of its last name, and each thread is
  // offered while its last round left it a source.
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < 20; ++k) {
      const std::string n =
          std::to_string(w) + "x" + std::to_string(k) + "y";
      // The last round below 150 that used name k. For k = 9 it is 140 / 20 * 20 + 9 = 149; for k
      // = 10 it is 139 / 20 * 20 + 10 = 130.
      const int last = (kRounds - 1 - k) / 20 * 20 + k;
      EXPECT_EQ(SearchIds("person " + n, Type::CONTACT),
                std::vector<std::string>{"user" + n});
      EXPECT_EQ(SearchIds("round" + std::to_string(last) + " " + n,
                          Type::CONTACT),
                std::vector<std::string>{"user" + n});
      // The two flags coincide in rounds divisible by both 7 and 3. Round 147 (k = 7) leaves
      // nothing to offer, while in round 140 only the thread is deleted and the fragment still
      // offers it.
      const bool offered = last % 21 != 0;
      EXPECT_EQ(SearchIds("doc " + n, Type::DOCUMENT | Type::FRAGMENT),
                offered ? std::vector<std::string>{ThreadId(n)}
                        : std::vector<std::string>{})
          << n << " last round " << last;
    }
  }
}

}  // namespace
}  // namespace syncer
