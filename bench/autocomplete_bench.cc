// The search index against SQLite FTS5 on the same texts: index build for
// about 100,000 entries (people, threads with phrases, folders), and the
// per-keystroke queries (1-, 2- and 3-letter prefixes, two-word queries)
// ranked with the same limit. FTS5 uses an in-memory database, a prefix index
// 'prefix=1 2 3' and bm25 order.
//
// Each query shape reports the median time of one query of ours (median_us)
// and of FTS5 (fts5_median_us), and ratio = our median / FTS5's median; the
// time column is the pair's mean.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "autocomplete.pb.h"
#include "benchmark/benchmark.h"
#include "rollouts.pb.h"
#include "syncer.pb.h"
#include "syncer/core/autocomplete.h"

namespace syncer {
namespace {

constexpr int kPeople = 40000;
constexpr int kThreads = 50000;
constexpr int kFolders = 10000;
constexpr int kPhrasesPerThread = 3;
constexpr int kVocabulary = 20000;
constexpr int kLimit = 10;
constexpr int kQueriesPerShape = 64;

constexpr int32_t kTypes = proto::autocomplete::CONTACT |
                           proto::autocomplete::FOLDER |
                           proto::autocomplete::DOCUMENT;

// Deterministic texts: words of 3 to 9 random letters, drawn with a skew so
// that some words are common, as in real titles and names.
class Corpus {
 public:
  Corpus() : random_(20240611) {
    std::uniform_int_distribution<int> length(3, 9);
    std::uniform_int_distribution<int> letter('a', 'z');
    for (int i = 0; i < kVocabulary; ++i) {
      std::string word;
      for (int n = length(random_); n > 0; --n) {
        word.push_back(static_cast<char>(letter(random_)));
      }
      words_.push_back(word);
    }
    for (int i = 0; i < kPeople; ++i) {
      User user;
      user.set_id(Id("user", i));
      std::string first = Capitalized(Word());
      user.set_first_name(first);
      user.set_name(first + " " + Capitalized(Word()));
      users_.push_back(user);
      texts_.push_back(user.name());
    }
    for (int i = 0; i < kThreads; ++i) {
      Thread thread;
      thread.set_id(Id("aaaA", i));
      thread.set_thread_class(proto::threads::ThreadEnum::DOCUMENT);
      thread.set_updated_usec(1600000000000000 + i);
      thread.mutable_inbox_record()->set_effective_title(Words(3));
      std::string text = thread.inbox_record().effective_title();
      for (int p = 0; p < kPhrasesPerThread; ++p) {
        auto* phrase = thread.mutable_search_data()->add_phrases();
        phrase->set_phrase(Words(4));
        phrase->set_score(1.0f / (p + 1));
        for (int w = 0; w < 4; ++w) phrase->add_weights(0.25f);
        text += " " + phrase->phrase();
      }
      threads_.push_back(thread);
      texts_.push_back(text);
    }
    for (int i = 0; i < kFolders; ++i) {
      Folder folder;
      folder.set_id(Id("fold", i));
      folder.set_title(Words(2));
      folders_.push_back(folder);
      texts_.push_back(folder.title());
    }
  }

  void BuildIndex(Autocomplete* index) const {
    for (const User& user : users_) index->Update(user);
    for (const Thread& thread : threads_) index->Update(thread, false);
    for (const Folder& folder : folders_) index->Update(folder);
  }

  const std::vector<std::string>& texts() const { return texts_; }

  // Queries of one shape: prefixes of words that occur in the texts.
  std::vector<std::string> Queries(int shape) {
    std::vector<std::string> queries;
    std::uniform_int_distribution<size_t> pick(0, texts_.size() - 1);
    while (queries.size() < kQueriesPerShape) {
      std::vector<std::string> words = Split(texts_[pick(random_)]);
      if (words.size() < 2) continue;
      if (shape <= 3) {
        queries.push_back(words[0].substr(0, shape));
      } else {
        queries.push_back(words[0].substr(0, 3) + " " + words[1].substr(0, 2));
      }
    }
    return queries;
  }

 private:
  static std::string Id(const std::string& prefix, int n) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%s%07d", prefix.c_str(), n);
    return buffer;
  }
  static std::string Capitalized(std::string word) {
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
  }
  static std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
      if (c == ' ') {
        words.push_back(word);
        word.clear();
      } else {
        word.push_back(static_cast<char>(c | 0x20));
      }
    }
    words.push_back(word);
    return words;
  }
  const std::string& Word() {
    // Skewed: low indexes come up far more often.
    std::uniform_real_distribution<double> u(0, 1);
    double x = u(random_);
    return words_[static_cast<size_t>(x * x * x * kVocabulary)];
  }
  std::string Words(int n) {
    std::string text = Word();
    for (int i = 1; i < n; ++i) text += " " + Word();
    return text;
  }

  std::mt19937 random_;
  std::vector<std::string> words_;
  std::vector<User> users_;
  std::vector<Thread> threads_;
  std::vector<Folder> folders_;
  std::vector<std::string> texts_;
};

Corpus& TheCorpus() {
  static Corpus* corpus = new Corpus();
  return *corpus;
}

std::unique_ptr<Autocomplete> NewIndex() {
  return std::make_unique<Autocomplete>(proto::rollouts::RolloutState(),
                                        "user0000000");
}

Autocomplete& TheIndex() {
  static Autocomplete* index = [] {
    Autocomplete* built = NewIndex().release();
    TheCorpus().BuildIndex(built);
    return built;
  }();
  return *index;
}

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}

sqlite3* NewFts5() {
  sqlite3* db = nullptr;
  Check(sqlite3_open(":memory:", &db), db);
  Check(sqlite3_exec(db,
                     "CREATE VIRTUAL TABLE docs USING fts5(body, "
                     "prefix='1 2 3');",
                     nullptr, nullptr, nullptr),
        db);
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO docs(body) VALUES (?)", -1,
                           &insert, nullptr),
        db);
  for (const std::string& text : TheCorpus().texts()) {
    sqlite3_bind_text(insert, 1, text.data(), static_cast<int>(text.size()),
                      SQLITE_STATIC);
    Check(sqlite3_step(insert), db);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  return db;
}

sqlite3* TheFts5() {
  static sqlite3* db = NewFts5();
  return db;
}

// "ab cd" -> "ab* cd*": every term a prefix, all terms required.
std::string Fts5Query(const std::string& query) {
  std::string out;
  for (char c : query) {
    if (c == ' ') out += "* ";
    else out.push_back(c);
  }
  return out + "*";
}

const std::vector<std::string>& QueriesFor(int shape) {
  static auto* queries = new std::map<int, std::vector<std::string>>();
  auto it = queries->find(shape);
  if (it == queries->end()) {
    it = queries->emplace(shape, TheCorpus().Queries(shape)).first;
  }
  return it->second;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double ElapsedUs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now() - start)
      .count();
}

const char* ShapeName(int shape) {
  switch (shape) {
    case 1:
      return "1-letter";
    case 2:
      return "2-letter";
    case 3:
      return "3-letter";
    default:
      return "two-word";
  }
}

void BM_AutocompleteBuild(benchmark::State& state) {
  TheCorpus();
  for (auto _ : state) {
    std::unique_ptr<Autocomplete> index = NewIndex();
    TheCorpus().BuildIndex(index.get());
    benchmark::DoNotOptimize(index.get());
    state.PauseTiming();
    index.reset();
    state.ResumeTiming();
  }
  state.counters["entries"] = kPeople + kThreads + kFolders;
}
BENCHMARK(BM_AutocompleteBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Fts5Build(benchmark::State& state) {
  TheCorpus();
  for (auto _ : state) {
    sqlite3* db = NewFts5();
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Fts5Build)->Unit(benchmark::kMillisecond)->Iterations(3);

// Each iteration runs every query of the shape on one engine, then on the
// other, the first engine alternating: each engine answers a run of queries
// with its own data warm, as a user typing would meet it, and both meet the
// same machine, whose speed drifts by half within seconds here.
void BM_Query(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const std::vector<std::string>& queries = QueriesFor(shape);
  Autocomplete& index = TheIndex();
  // Phrases take part, as the body column does for FTS5.
  const std::vector<proto::autocomplete::Match_Type> match_types = {
      proto::autocomplete::Match::PHRASE};
  sqlite3* db = TheFts5();
  sqlite3_stmt* select = nullptr;
  Check(sqlite3_prepare_v2(db,
                           "SELECT rowid FROM docs WHERE docs MATCH ? "
                           "ORDER BY bm25(docs) LIMIT ?",
                           -1, &select, nullptr),
        db);
  std::vector<std::string> fts_queries;
  for (const std::string& query : queries) {
    fts_queries.push_back(Fts5Query(query));
  }

  auto run_ours = [&](size_t q, int64_t* rows) {
    auto start = std::chrono::steady_clock::now();
    proto::autocomplete::Results results;
    index.Search(queries[q], &results, kTypes, kLimit, nullptr, &match_types);
    if (results.results_size() > 0) *rows += results.results(0).entries_size();
    return ElapsedUs(start);
  };
  auto run_fts = [&](size_t q, int64_t* rows) {
    auto start = std::chrono::steady_clock::now();
    const std::string& query = fts_queries[q];
    sqlite3_bind_text(select, 1, query.data(), static_cast<int>(query.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int(select, 2, kLimit);
    while (sqlite3_step(select) == SQLITE_ROW) ++*rows;
    sqlite3_reset(select);
    return ElapsedUs(start);
  };

  std::vector<double> ours;
  std::vector<double> fts;
  int64_t our_rows = 0;
  int64_t fts_rows = 0;
  auto run_all_ours = [&] {
    for (size_t q = 0; q < queries.size(); ++q) {
      ours.push_back(run_ours(q, &our_rows));
    }
  };
  auto run_all_fts = [&] {
    for (size_t q = 0; q < queries.size(); ++q) {
      fts.push_back(run_fts(q, &fts_rows));
    }
  };
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) {
      run_all_ours();
      run_all_fts();
    } else {
      run_all_fts();
      run_all_ours();
    }
    ours_first = !ours_first;
  }
  sqlite3_finalize(select);
  const double our_median = Median(ours);
  const double fts_median = Median(fts);
  const double n = static_cast<double>(ours.size());
  state.counters["median_us"] = our_median;
  state.counters["fts5_median_us"] = fts_median;
  if (fts_median > 0) state.counters["ratio"] = our_median / fts_median;
  state.counters["rows"] = static_cast<double>(our_rows) / n;
  state.counters["fts5_rows"] = static_cast<double>(fts_rows) / n;
  state.SetLabel(ShapeName(shape));
}
BENCHMARK(BM_Query)->DenseRange(1, 4)->MinTime(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace syncer
