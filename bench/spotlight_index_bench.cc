// The first indexing of an account with 20,000 documents: the indexer's way
// (planned, chunks of 50 on its queue thread, one transaction each, with
// each document's thumbnail read) against inserting the same rows with one
// plain SQLite transaction, on the same schema and journal settings.

#include <sqlite3.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "bench/bench_dir.h"
#include "desktop/mac/Desktop/Spotlight/drux_spotlight.h"
#include "desktop/mac/Desktop/Spotlight/spotlight_source.h"
#include "desktop/mac/Desktop/Spotlight/sqlite_spotlight_index.h"
#include "platform/linux/thread_operation_queue.h"
#include "syncer.pb.h"
#include "syncer/core/base/clock.h"
#include "syncer/core/base/log.h"

namespace {

constexpr int kDocuments = 20000;
constexpr char kUser[] = "abcAEuser01";
constexpr char kContentType[] = "org.example.document";

std::string ThreadId(int i) {
  // Three letters, eight digits and the terminator fill the twelve bytes exactly: 42 gives
  // "thr00000042".
  char id[12];
  std::snprintf(id, sizeof(id), "thr%08d", i);
  return id;
}

std::string Title(int i) { return "Quarterly planning notes " + std::to_string(i); }

std::string Thumbnail(int i) {
  // Both benchmarks call this for each row, so the cost of building the text falls on both sides,
  // inside the timed part.
  return "<div class='thumb'><h1>" + Title(i) +
         "</h1><p>" + std::string(400, 'x') + "</p></div>";
}

// Every document has its thumbnail.
class BenchSource : public SpotlightSource {
 public:
  bool DebugEnabled() override { return false; }
  std::optional<syncer::Document> LoadDocument(const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> ThumbnailData(const std::string& document_id) override {
    // Undoes the numbering of Primed(): "doc00000042" loses its prefix and parses as decimal 42,
    // leading zeros included.
    return Thumbnail(std::stoi(document_id.substr(3)));
  }
};

// What the store loads at start-up: one document thread per document.
syncer::ChangesData Primed() {
  syncer::ChangesData changes;
  for (int i = 0; i < kDocuments; ++i) {
    syncer::Thread* thread = changes.mutable_data()->add_threads();
    thread->set_id(ThreadId(i));
    // Reuses the eight digits of the thread id, so thread "thr00000042" has document
    // "doc00000042". BenchSource relies on the three-letter prefix to find the number again.
    thread->set_document_id("doc" + ThreadId(i).substr(3));
    thread->mutable_inbox_record()->set_effective_title(Title(i));
  }
  return changes;
}

// Each iteration builds a new directory, index and indexer with the clock paused, then times the
// wipe, the update and the wait for the queue. The changes are built once and shared by all
// iterations.
void BM_FirstIndexingThroughTheIndexer(benchmark::State& state) {
  const syncer::ChangesData primed = Primed();
  for (auto _ : state) {
    state.PauseTiming();
    syncer::BenchDir dir("spotlight_index_bench");
    std::unique_ptr<SqliteSpotlightIndex> index = SqliteSpotlightIndex::Open(dir.path());
    CHECK(index != nullptr);
    DruxSpotlight::Parts parts;
    // Only a plain pointer is handed over; the local unique_ptr keeps the index. It is declared
    // before the indexer, so it is destroyed after it.
    parts.index = index.get();
    parts.source = std::make_unique<BenchSource>();
    parts.queue = std::make_unique<platform::ThreadOperationQueue>(
        DruxSpotlight::kQueueName, platform::QueueKind::kSerial);
    // Returns each key as its own translation, so no string table is needed.
    parts.translate = [](std::string_view key) { return std::string(key); };
    parts.clock = syncer::Clock::Monotonic();
    parts.content_type = kContentType;
    DruxSpotlight spotlight(kUser, std::move(parts));
    state.ResumeTiming();

    std::promise<void> done;
    // The update is started from the wipe's completion, so the new rows can't be asked for before
    // the wipe has reported back.
    spotlight.WipeSpotlightData([&] {
      spotlight.UpdateSpotlightFromChanges(primed);
      // Fulfils the promise from a block submitted after the update, which is what ends the wait
      // below.
      spotlight.PerformBlock([&done] { done.set_value(); });
    });
    // Blocks this thread until the promise is set. The callbacks hold references to locals of this
    // iteration, so leaving the scope earlier would leave them dangling.
    done.get_future().wait();
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
// Real time is needed because the work runs on the queue's thread, and the CPU time of the waiting
// main thread would not show it.
BENCHMARK(BM_FirstIndexingThroughTheIndexer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rows, built from the same data, in one transaction.
void BM_PlainSqliteOneTransaction(benchmark::State& state) {
  const syncer::ChangesData primed = Primed();
  for (auto _ : state) {
    state.PauseTiming();
    syncer::BenchDir dir("spotlight_plain_bench");
    const std::string path = dir.path() + "/index.sqlite";
    sqlite3* db = nullptr;
    CHECK(sqlite3_open(path.c_str(), &db) == SQLITE_OK);
    // The primary key brings its own index, so each insert updates the table and three indexes. In
    // WAL mode with synchronous=NORMAL, a commit doesn't wait for a sync of the log.
    CHECK(sqlite3_exec(db,
                       "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                       "CREATE TABLE items (unique_id TEXT PRIMARY KEY NOT NULL,"
                       " domain TEXT NOT NULL, identifier TEXT NOT NULL,"
                       " title TEXT NOT NULL, content_description TEXT,"
                       " kind TEXT NOT NULL, content_type TEXT NOT NULL);"
                       "CREATE INDEX items_domain ON items (domain);"
                       "CREATE INDEX items_identifier ON items (identifier);",
                       nullptr, nullptr, nullptr) == SQLITE_OK);
    state.ResumeTiming();

    CHECK(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    // Prepared once and reset for each row, so parsing the SQL is paid a single time per
    // iteration.
    CHECK(sqlite3_prepare_v2(db,
                             "INSERT INTO items VALUES (?, ?, ?, ?, ?, ?, ?)", -1,
                             &insert, nullptr) == SQLITE_OK);
    const std::string domain = std::string(kUser) + "/thread";
    for (int i = 0; i < kDocuments; ++i) {
      const syncer::Thread& thread = primed.data().threads(i);
      const std::string id = std::string(kUser) + "/" + thread.id();
      const std::string thumbnail = Thumbnail(i);
      const std::string& title = thread.inbox_record().effective_title();
      // SQLITE_TRANSIENT makes SQLite copy the bytes during the bind. The same id, such as
      // "abcAEuser01/thr00000042", fills both unique_id and identifier.
      sqlite3_bind_text(insert, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, domain.data(), static_cast<int>(domain.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, title.data(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 5, thumbnail.data(), static_cast<int>(thumbnail.size()), SQLITE_TRANSIENT);
      // Literals and constants outlive the statement, so SQLITE_STATIC spares the copy; -1 means
      // the text ends at its terminator.
      sqlite3_bind_text(insert, 6, "Drux Document", -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 7, kContentType, -1, SQLITE_STATIC);
      CHECK(sqlite3_step(insert) == SQLITE_DONE);
      // A stepped statement must be reset before it can be bound again. Old bindings survive a
      // reset, but all seven are replaced for the next row.
      sqlite3_reset(insert);
    }
    // The statement has to go before the connection, since sqlite3_close refuses to close while
    // one is still open.
    sqlite3_finalize(insert);
    CHECK(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK);

    state.PauseTiming();
    // Closing the last connection checkpoints the WAL into the database file, so it is kept off
    // the clock.
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}
BENCHMARK(BM_PlainSqliteOneTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
