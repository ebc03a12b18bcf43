// Indexing and searching from several threads at once. Run under the
// sanitizers, a missing lock or a token left behind shows as a fault here.

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator keeps its own count (mallinfo does not see it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "gtest/gtest.h"
#include "handlers.pb.h"
#include "syncer/core/search/autocomplete.h"
#include "syncer/core/search/testing/autocomplete_testing.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using namespace testing_autocomplete;

TEST_F(AutocompleteTest, ConcurrentUpdatesAndSearchesStayConsistent) {
  constexpr int kWriters = 3;
  constexpr int kRounds = 150;
  std::atomic<bool> writing{true};
  std::atomic<int> searches{0};

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([this, w] {
      for (int i = 0; i < kRounds; ++i) {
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
  writing.store(false);
  for (std::thread& reader : readers) reader.join();
  EXPECT_GT(searches.load(), 0);

  // Each user keeps exactly the words of its last name, and each thread is
  // offered while its last round left it a source.
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < 20; ++k) {
      const std::string n =
          std::to_string(w) + "x" + std::to_string(k) + "y";
      const int last = (kRounds - 1 - k) / 20 * 20 + k;
      EXPECT_EQ(SearchIds("person " + n, Type::CONTACT),
                std::vector<std::string>{"user" + n});
      EXPECT_EQ(SearchIds("round" + std::to_string(last) + " " + n,
                          Type::CONTACT),
                std::vector<std::string>{"user" + n});
      const bool offered = last % 21 != 0;
      EXPECT_EQ(SearchIds("doc " + n, Type::DOCUMENT | Type::FRAGMENT),
                offered ? std::vector<std::string>{ThreadId(n)}
                        : std::vector<std::string>{})
          << n << " last round " << last;
    }
  }
}

// Bytes the allocator hands out at this moment.
size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// A search's scratch belongs to the index: threads that have run broad
// searches and stay alive (as workers do) hold no memory of their own.
TEST_F(AutocompleteTest, SearchingThreadsKeepNoScratchOfTheirOwn) {
  constexpr int kTexts = 4000;
  for (int i = 0; i < kTexts; ++i) {
    const std::string n = std::to_string(i);
    index_.Update(MakeUser("user" + n, "Alma Person" + n));
    Thread thread = MakeThread(ThreadId("t" + n), "Alpha plan " + n, i);
    AddPhrase(&thread, "also about " + n, 1.0f, {0.5f, 0.5f});
    index_.Update(thread, false);
  }
  const std::vector<MatchType> phrases = {proto::autocomplete::Match::PHRASE};
  auto search_broadly = [&] {
    for (const char* query : {"", "a", "al"}) {
      proto::autocomplete::Results results;
      index_.Search(query, &results, Type::CONTACT | Type::DOCUMENT, 10,
                    nullptr, &phrases);
      index_.Search(query, &results, Type::CONTACT | Type::DOCUMENT, 0,
                    nullptr, &phrases);
    }
  };
  search_broadly();
  const size_t before = AllocatedBytes();

  constexpr int kThreads = 6;
  std::mutex mu;
  std::condition_variable cv;
  int searched = 0;
  bool release = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      search_broadly();
      std::unique_lock<std::mutex> lock(mu);
      ++searched;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
  }
  size_t during = 0;
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return searched == kThreads; });
    during = AllocatedBytes();
    release = true;
    cv.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  // One search's scratch here is hundreds of kilobytes; a few kilobytes a
  // thread is what creating a thread costs.
  EXPECT_LT(during, before + kThreads * 16 * 1024)
      << "grew by " << during - before << " bytes";
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
