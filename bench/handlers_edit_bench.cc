// The round trip of two edit handlers through Handlers::Call on a store of
// 100,000 objects: SEND_MESSAGE (a message into a thread of six) and
// START_THREAD (two users and a first message), each against a
// Storage::Write of the same records built by hand, in the same run,
// alternating which goes first. The counters give the medians in
// microseconds (handler_us, write_us) and ratio = handler / write.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api.pb.h"
#include "bench/bench_stats.h"
#include "bench/bench_store.h"
#include "benchmark/benchmark.h"
#include "handlers.pb.h"
#include "handlers_enum.pb.h"
#include "id.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/id.h"
#include "syncer/core/base/log.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/database.h"
#include "syncer/core/store/storage.h"
#include "threads_common.pb.h"

namespace syncer {
namespace {

namespace ph = proto::handlers;

// Fills one store, then hands Compare two callables per case: one builds a request and sends it
// through the handlers, the other assembles records and passes them straight to the storage. The
// round number is the one input both receive. They derive their ids from it with Id, the function
// that also named the filled objects, so the lookups find stored records. The cases share the
// store from SharedStore, and what one writes stays there for the next. Requests and records are
// built inside the timed calls, so the medians include that work.
constexpr char kUser[] = "abcAEuser01";
constexpr char kApi[] = "https://api.drux.example";
constexpr int kThreads = 10000;

std::string Id(char type, int i) {
  // Twelve bytes hold the eleven characters and the terminating zero. Id('A', 27) gives
  // "bbcAA000027": 27 % 26 = 1 picks 'b', then come "bcA", the type and the padded number. The
  // modulo below keeps the number at six digits, so ids would repeat from i = 1,000,000 on.
  char id[12];
  // Six digits: an id is eleven characters.
  snprintf(id, sizeof(id), "%cbcA%c%06u", 'a' + i % 26, type,
           static_cast<unsigned>(i) % 1000000);
  return id;
}

// 100,000 objects: 10,000 threads with 60,000 messages, 10,000 documents,
// 10,000 users with their contacts.
void Fill(Database* database) {
  // Each chunk is one update of 10,000 objects: 1,000 threads, each with a document, six messages,
  // a user and a contact. Ten chunks make the 100,000.
  for (int chunk = 0; chunk < 10; ++chunk) {
    proto::api::SyncerResponse response;
    Payload* payload = response.mutable_payloads();
    for (int t = chunk * 1000; t < (chunk + 1) * 1000; ++t) {
      const std::string thread_id = Id('A', t);
      Thread* thread = payload->add_threads();
      thread->set_id(thread_id);
      thread->set_sequence(1);
      thread->set_inbox_position(t + 1);
      thread->set_thread_class(proto::threads::ThreadEnum::GROUP_CHAT);
      thread->mutable_inbox_record()->set_effective_title(
          "Planning notes " + std::to_string(t));
      Document* document = payload->add_documents();
      document->set_id(Id('B', t));
      document->set_thread_id(thread_id);
      document->set_root_id(thread_id);
      document->set_sequence(1);
      for (int m = 0; m < 6; ++m) {
        Message* message = payload->add_messages();
        // Numbers the messages across threads without gaps or clashes: thread 2 gets 12 to 17,
        // thread 3 starts at 18.
        message->set_id(Id('D', t * 6 + m));
        message->set_thread_id(thread_id);
        message->set_root_id(thread_id);
        message->set_sequence(m + 1);
        message->set_created_usec(m + 1);
        message->set_text("Budget, hiring and the report for next quarter.");
      }
      User* user = payload->add_users();
      user->set_id(Id('E', t));
      user->set_sequence(1);
      user->set_name("Person " + std::to_string(t));
      // GCC 12 reports an overlap in the copy of a literal into a string: there is none.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
      user->set_first_name("P" + std::to_string(t));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
      Contact* contact = payload->add_contacts();
      contact->set_id(Id('J', t));
      // The contact points at the user added just above, but its root is kUser, whereas documents
      // and messages have their thread as root.
      contact->set_user_id(user->id());
      contact->set_root_id(kUser);
      contact->set_sequence(1);
    }
    Changes changes(Changes::Source::SYNC);
    // A chunk that fails to apply stops the run here, so no case measures a partly filled store.
    CHECK(database->UpdateFromNetwork(response, &changes, Source::PARTIAL));
  }
}

double Micros(std::chrono::steady_clock::time_point start) {
  // The steady clock never goes backwards, and the double keeps fractions: 1,500 ns comes out as
  // 1.5.
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now() - start)
      .count();
}

using bench::Median;

// The store, shared by the cases; built once.
struct Store {
  Store() {
    // The members are already initialized when this body runs, so the database is open and gets
    // filled before the handlers are created on it.
    Fill(database);
    handlers = std::make_unique<Handlers>(database, nullptr);
  }

  // Must stay above `database`, whose initializer calls it; members are initialized in the order
  // of declaration.
  BenchStore bench_store{"handlers_edit_bench", kUser, kApi};
  Database* const database = bench_store.database();
  std::unique_ptr<Handlers> handlers;
};

Store& SharedStore() {
  // Built on the first call, which both cases make before their timed loop. The pointer is never
  // deleted, so no destructor runs at exit.
  static Store* store = new Store();
  return *store;
}

// Runs `handler` and `by_hand` alternately, one of each per iteration.
template <typename Handler, typename ByHand>
void Compare(benchmark::State& state, Handler handler, ByHand by_hand) {
  std::vector<double> handler_us, write_us;
  int round = 0;
  for (auto _ : state) {
    // Both callables get the same number in a round, so they must choose their own ids if they are
    // not to touch the same records.
    const int i = round++;
    const auto run_handler = [&] {
      const auto begin = std::chrono::steady_clock::now();
      handler(i);
      handler_us.push_back(Micros(begin));
    };
    const auto run_by_hand = [&] {
      const auto begin = std::chrono::steady_clock::now();
      by_hand(i);
      write_us.push_back(Micros(begin));
    };
    // Even rounds start with the handler, odd ones with the hand-written side, so neither always
    // gains from running second on a warmed cache.
    if (i % 2 == 0) {
      run_handler();
      run_by_hand();
    } else {
      run_by_hand();
      run_handler();
    }
  }
  // A few slow writes barely move a median, while they would pull a mean up. Medians of 60 and 40
  // give a ratio of 1.5.
  const double handler_median = Median(handler_us);
  const double write_median = Median(write_us);
  state.counters["handler_us"] = handler_median;
  state.counters["write_us"] = write_median;
  state.counters["ratio"] = handler_median / write_median;
}

void BM_SendMessage(benchmark::State& state) {
  Store& store = SharedStore();
  Storage* storage = store.database->storage();
  Compare(
      state,
      [&](int i) {
        ph::SendMessage::Request request;
        // The two sides use threads half the range apart: round 0 sends to thread 0 here and
        // writes thread 5,000 by hand. Over 2,000 rounds that is 0 to 1,999 against 5,000 to
        // 6,999, so they never share a thread.
        request.mutable_message()->set_thread_id(Id('A', i % kThreads));
        request.mutable_message()->set_text("On my way.");
        std::string response;
        Changes changes(Changes::Source::CLIENT);
        CHECK(store.handlers->Call(ph::SEND_MESSAGE,
                                   request.SerializeAsString(), &response,
                                   &changes));
      },
      [&](int i) {
        // The same records: the new message and its thread.
        const std::string thread_id = Id('A', (i + kThreads / 2) % kThreads);
        Message message;
        message.set_id(ID::TempId(proto::id::MESSAGE));
        message.set_thread_id(thread_id);
        message.set_root_id(thread_id);
        message.set_text("On my way.");
        message.set_author_id(kUser);
        message.set_created_usec(i + 100);
        message.add_dirty(1);
        Thread thread;
        // Starting from the stored thread keeps its title, class and sequence in the record that
        // is written back.
        CHECK(storage->Read(thread_id, &thread, true));
        thread.set_sending_messages(true);
        *thread.mutable_inbox_record()->mutable_snippet_message() = message;
        // The thread's position follows the new message's time, so the two agree: both are 103 in
        // round 3.
        thread.set_inbox_position(message.created_usec());
        thread.add_dirty(201);
        Changes changes(Changes::Source::CLIENT);
        changes.set_payload_mode(Changes::PayloadMode::ALL);
        CHECK(storage->Write({&message, &thread}, &changes));
      });
}

void BM_StartThread(benchmark::State& state) {
  Store& store = SharedStore();
  Storage* storage = store.database->storage();
  Compare(
      state,
      [&](int i) {
        ph::StartThread::Request request;
        // Neighbouring users, wrapping at the end: round 7 takes users 7 and 8, round 9,999 would
        // take 9,999 and 0. The hand-written side uses the same pair.
        request.add_user_ids(Id('E', i % kThreads));
        request.add_user_ids(Id('E', (i + 1) % kThreads));
        request.mutable_message()->set_text("Kick-off");
        std::string response;
        Changes changes(Changes::Source::CLIENT);
        CHECK(store.handlers->Call(ph::START_THREAD,
                                   request.SerializeAsString(), &response,
                                   &changes));
      },
      [&](int i) {
        // The same records: thread, three members and the message.
        Thread thread;
        // The thread needs its id first, because the members and the message below copy it as
        // their thread and root.
        thread.set_id(ID::TempId(proto::id::THREAD));
        thread.add_dirty(1);
        thread.set_inbox_position(i + 100);
        thread.set_thread_class(proto::threads::ThreadEnum::GROUP_CHAT);
        std::vector<std::unique_ptr<ThreadMember>> members;
        for (const std::string& user :
             {std::string(kUser), Id('E', i % kThreads),
              Id('E', (i + 1) % kThreads)}) {
          auto member = std::make_unique<ThreadMember>();
          member->set_id(ID::TempId(proto::id::THREAD_MEMBER));
          member->add_dirty(1);
          member->set_thread_id(thread.id());
          member->set_root_id(thread.id());
          member->set_user_id(user);
          User read;
          // Nothing uses the record that is read; the call adds one lookup per member to the timed
          // work. Its result is not checked, and Fill adds no user with the id kUser.
          storage->Read(user, &read, true);
          thread.mutable_inbox_record()->add_snippet_picture_user_ids(user);
          members.push_back(std::move(member));
        }
        Message message;
        message.set_id(ID::TempId(proto::id::MESSAGE));
        message.add_dirty(1);
        message.set_thread_id(thread.id());
        message.set_root_id(thread.id());
        message.set_text("Kick-off");
        *thread.mutable_inbox_record()->mutable_snippet_message() = message;
        // Five plain pointers in the end: thread, three members, message. The objects stay owned
        // by this function and must live until Write returns.
        std::vector<const Object*> records = {&thread};
        for (const auto& member : members) records.push_back(member.get());
        records.push_back(&message);
        Changes changes(Changes::Source::CLIENT);
        changes.set_payload_mode(Changes::PayloadMode::ALL);
        CHECK(storage->Write(records, &changes));
      });
}

// The fixed count limits how much the shared store grows and keeps the thread ranges of the two
// sides apart; beyond 5,000 rounds they would overlap.
BENCHMARK(BM_SendMessage)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StartThread)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace syncer
