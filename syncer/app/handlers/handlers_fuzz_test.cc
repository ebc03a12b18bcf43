// Replays the handler fuzz target's seed corpus, and a fixed-seed random
// sweep of every handler number, under the test build's sanitizers, with
// the fuzz world's invariants checked after every input; and shows that
// those invariants see the faults they are there for.

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/edit_builders.h"
#include "syncer/app/handlers/testing/call_invariants.h"
#include "syncer/app/handlers/testing/handlers_fixture.h"
#include "syncer/app/handlers/testing/handlers_fuzz_world.h"
#include "syncer/core/base/random.h"
#include "syncer/core/base/testing/log_capture.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/index.h"
#include "syncer/core/store/storage.h"
#include "syncer/core/store/type.h"

namespace syncer {
namespace {
namespace DRUX_UNITY_ID {

using testing::HandlersFuzzWorld;

// Paths of the corpus files, sorted because readdir promises no order and the seeds share a world,
// so a failure has to come up at the same point each run. A directory that cannot be opened gives
// an empty list, which SeedCorpus turns into a failure.
std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  DIR* dir = opendir(DRUX_FUZZ_CORPUS_DIR);
  if (dir == nullptr) return files;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // The length test leaves out a file named just ".bin"; "." and ".." fall to the suffix test.
    if (name.size() > 4 && name.ends_with(".bin")) {
      files.push_back(std::string(DRUX_FUZZ_CORPUS_DIR) + "/" + name);
    }
  }
  closedir(dir);
  std::sort(files.begin(), files.end());
  return files;
}

// The bytes are read unchanged in binary mode. A file that cannot be opened reads as an empty
// string, not as an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs one input with logging captured until the call returns. The outcome is handed back
// unjudged, so callers can either check it with ExpectSound or compare results.
HandlersFuzzWorld::Outcome RunInput(HandlersFuzzWorld* world,
                                    const std::string& input) {
  testing::ScopedLogCapture quiet;
  return world->Run(reinterpret_cast<const uint8_t*>(input.data()),
                    input.size());
}

// Asks that the input reached a handler and broke no rule. The handler's own result is left out on
// purpose: refusing a random request is a fine answer. EXPECT rather than ASSERT lets one input
// report all three parts.
void ExpectSound(const HandlersFuzzWorld::Outcome& outcome) {
  EXPECT_TRUE(outcome.called);
  EXPECT_EQ(outcome.contract_violation, "");
  EXPECT_EQ(outcome.invariant_violation, "");
}

// Protocol-buffer bytes built from random fields whose strings are mostly
// ids of the fuzz world's store, so that requests and answers parse and
// reach the handlers' paths rather than their parse errors.
class RandomMessage {
 public:
  // Writes zero to six fields straight in wire format, with no schema. `depth` bounds the
  // recursion: at 0 the switch draws from 0 to 2 and cannot reach the nested case, so Next(3) goes
  // at most three messages down.
  std::string Next(int depth) {
    std::string out;
    const int fields = Below(7);
    for (int i = 0; i < fields; ++i) {
      // Numbers 1 to 14 keep each tag to one byte: the largest, 14 << 3 | 2, is 114, below the 128
      // where a varint grows.
      const int number = 1 + Below(14);
      switch (Below(depth > 0 ? 4 : 3)) {
        case 0:  // varint
          Varint(static_cast<uint64_t>(number) << 3, &out);
          // Three values in four are 0 to 5, likely to be valid as enums, flags or small counts;
          // the rest span 32 bits to try the extremes.
          Varint(Below(4) == 0 ? rand_uint32() : Below(6), &out);
          break;
        case 1:  // an id
        // Two labels share this body to weight the draw: ids are half of the fields where nesting
        // is allowed and two thirds at depth 0.
        case 2: {
          // Wire type 2 means a length and then that many bytes, so field 3 gets the tag 3 << 3 |
          // 2 = 26.
          Varint((static_cast<uint64_t>(number) << 3) | 2, &out);
          const std::string id = Id();
          Varint(id.size(), &out);
          out += id;
          break;
        }
        default: {  // a nested message
          Varint((static_cast<uint64_t>(number) << 3) | 2, &out);
          // Built in full before anything of it is appended, since its length has to come first.
          const std::string nested = Next(depth - 1);
          Varint(nested.size(), &out);
          out += nested;
          break;
        }
      }
    }
    // Now and then, bytes that do not parse.
    if (Below(8) == 0) out += rand_str(1 + Below(5));
    return out;
  }

 private:
  // A number from 0 to n - 1. `n` must be positive: zero would divide by zero.
  static int Below(int n) { return static_cast<int>(rand_uint32() % n); }

  // Base-128 encoding, lowest seven bits first, with the high bit set on every byte but the last.
  // 300 gives 0xAC (44 with the high bit) and then 0x02 (300 >> 7); 0 still gives one byte.
  static void Varint(uint64_t value, std::string* out) {
    while (value >= 0x80) {
      out->push_back(static_cast<char>((value & 0x7f) | 0x80));
      value >>= 7;
    }
    out->push_back(static_cast<char>(value));
  }

  // Mixes ids of records with index list names, compound ids, a bare "temp:" and the empty string,
  // so that handlers also meet well-formed strings of the wrong kind.
  static std::string Id() {
    static const char* const kIds[] = {
        HandlersFuzzWorld::kUserId,      HandlersFuzzWorld::kFolderA,
        HandlersFuzzWorld::kFolderB,     HandlersFuzzWorld::kThread,
        HandlersFuzzWorld::kDocument,    HandlersFuzzWorld::kOrphanThread,
        HandlersFuzzWorld::kChannel,     HandlersFuzzWorld::kTempThread,
        HandlersFuzzWorld::kTempToFolder, HandlersFuzzWorld::kTempToThread,
        HandlersFuzzWorld::kRoot,        HandlersFuzzWorld::kChild,
        HandlersFuzzWorld::kGrandchild,  HandlersFuzzWorld::kCrowd,
        "fuzAQ000003",                   "fuzAQ000004",
        "fuzAD000013",
        "fuzAC000002",                   "s:fuzAC000002;fuzAC000003",
        "Section/fuzAB000001",           "Section/fuzAB000002",
        "FolderObject/folder/fuzAO000001", "Message/fuzAA000003",
        "temp:",                         "",
        "ozr-v:a00000000000001/a00000000000002/fuzAEuser01"};
    // The two picks past the end of the table stand for a random string of 0 to 11 characters.
    // With 26 entries, picks 26 and 27 do so.
    const int pick = Below(std::size(kIds) + 2);
    if (pick < static_cast<int>(std::size(kIds))) return kIds[pick];
    return rand_str(Below(12));
  }
};

TEST(HandlersFuzzReplay, SeedCorpus) {
  const std::vector<std::string> files = CorpusFiles();
  // Without this an absent or empty corpus would pass, as the loop below would check nothing.
  ASSERT_FALSE(files.empty()) << "no seeds in " << DRUX_FUZZ_CORPUS_DIR;
  // One world serves the whole corpus, so the seeds also run in the wake of each other.
  HandlersFuzzWorld world;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    ExpectSound(RunInput(&world, ReadFile(file)));
  }
}

// A store is shared by inputs only while they change nothing, so what came
// before never shows: the seeds answer alike run forwards and backwards.
TEST(HandlersFuzzReplay, NoInputSeesAnother) {
  const std::vector<std::string> files = CorpusFiles();
  std::vector<std::string> inputs;
  for (const std::string& file : files) inputs.push_back(ReadFile(file));
  // Two worlds, so that the backward run starts from a fresh store and not from what the forward
  // run left.
  HandlersFuzzWorld forwards, backwards;
  std::vector<bool> forward_results(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    forward_results[i] = RunInput(&forwards, inputs[i]).result;
  }
  // The test comes before the decrement, so three inputs run as 2, 1, 0 and an empty list does not
  // enter the loop; an unsigned `i >= 0` would never end.
  for (size_t i = inputs.size(); i-- > 0;) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(RunInput(&backwards, inputs[i]).result, forward_results[i]);
  }
}

TEST(HandlersFuzzReplay, RandomSweepOfEveryNumber) {
  // Seeded before the world is built, so that all draws after it repeat. An extra draw anywhere
  // changes every input that follows.
  SeedRandomForTesting(18);
  HandlersFuzzWorld world;
  RandomMessage random;
  for (int number = 0; number <= 200; ++number) {
    for (int round = 0; round < 2; ++round) {
      // Draws modes 0 to 3; a mode with a higher value would not be reached by this modulus.
      const auto mode = static_cast<HandlersFuzzWorld::ServerMode>(
          rand_uint32() % 4);
      // Drawn in statements of their own: as arguments of Encode their order would be up to the
      // compiler, and the same seed could give different inputs.
      const std::string answer = random.Next(3);
      const std::string request = random.Next(3);
      SCOPED_TRACE(::testing::Message()
                   << "handler " << number << " round " << round);
      ExpectSound(RunInput(
          &world, HandlersFuzzWorld::Encode(number, mode, answer, request)));
    }
  }
}

// Moves a record to the heap behind its base type, so that one list can hold links, members and
// folders.
template <typename Record>
std::unique_ptr<Object> Own(Record record) {
  return std::make_unique<Record>(std::move(record));
}

// The invariants see each fault they are there for, written straight into
// a store as a faulty handler would.
class CallInvariantsTest : public testing::HandlersFixture {
 protected:
  // A link with a fixed position, so that cases differ only in which folder and object they name.
  static FolderObject NewLink(const std::string& folder_id,
                              const std::string& object_id) {
    FolderObject link = CreateFolderObject(
        folder_id, object_id, proto::access::ThreadAccess::OWN);
    link.set_position("m");
    return link;
  }
};

// Each case writes its records through storage, past the handlers' own checks, and looks for its
// message in what Check returns. The store is not reset between cases, so what one case writes is
// still there for the next; the case that expects no violation runs first, on the seeds alone.
TEST_F(CallInvariantsTest, SeeWhatAFaultyCallWrites) {
  const std::string kParent = ServerId('O', 1), kChild = ServerId('O', 2);
  const std::string kGrandchild = ServerId('O', 3);
  const std::string kThread = ServerId('A', 1);
  // Has the "O" of the folder ids used here, but is mapped below to a thread, so its look and its
  // target disagree.
  const std::string kTempToThread = "temp:O" + std::string(31, '7');
  Folder parent = MakeFolder(kParent, "parent");
  Folder child = MakeFolder(kChild, "child");
  child.set_parent_id(kParent);
  Folder grandchild = MakeFolder(kGrandchild, "grandchild");
  grandchild.set_parent_id(kChild);
  Thread thread = MakeThread(kThread, "t");
  Seed({&parent, &child, &grandchild, &thread});
  ASSERT_TRUE(database_->db()
                  ->Put(db::WriteOptions(), "tempid/" + kTempToThread, kThread)
                  .ok());

  // The initializers below must name the fields in this order. `also` has a default so that most
  // cases can leave it out; an empty function tests false in the loop.
  struct Case {
    const char* name;
    std::function<void(std::vector<std::unique_ptr<Object>>*)> records;
    std::function<void(Changes*)> also = {};  // more, past the store
    std::string violation;                    // a part of it; "" for none
  } cases[] = {
      {.name = "a link into a folder",
       .records = [&](auto* out) {
         out->push_back(Own(NewLink(kChild, kThread)));
       },
       .violation = ""},
      {.name = "a link into a thread",
       .records = [&](auto* out) {
         out->push_back(Own(NewLink(kThread, kThread)));
       },
       .violation = "names no FOLDER"},
      {.name = "a link into a temp folder id that resolves to a thread",
       .records = [&](auto* out) {
         out->push_back(Own(NewLink(kTempToThread, kThread)));
       },
       .violation = "resolves to " + kThread},
      {.name = "a thread member of a folder",
       .records = [&](auto* out) {
         out->push_back(Own(AddThreadMember(
             kParent, kUserId, proto::access::ThreadAccess::OWN, 1)));
       },
       .violation = "names no THREAD"},
      {.name = "a folder filed into its own grandchild",
       .records = [&](auto* out) {
         // The parent chain runs grandchild, child, parent, so this link closes a loop that
         // neither record shows alone.
         out->push_back(Own(NewLink(kGrandchild, kParent)));
       },
       .violation = "its own ancestor"},
      {.name = "a folder under its own child",
       .records = [&](auto* out) {
         // A copy, since `parent` is shared by the cases. With the child's parent already this
         // folder, the two now name each other.
         auto moved = std::make_unique<Folder>(parent);
         moved->set_parent_id(kChild);
         out->push_back(std::move(moved));
       },
       .violation = "its own ancestor"},
      {.name = "one object linked twice into one folder",
       .records = [&](auto* out) {
         out->push_back(Own(NewLink(kChild, kThread)));
         out->push_back(Own(NewLink(kChild, kThread)));
       },
       .violation = "twice"},
      {.name = "a list holding an id twice",
       .records = [](auto*) {},
       .also = [&](Changes* changes) {
         // The two entries differ in position, "a" and "b", so they are separate keys holding the
         // same id. They go in beneath the storage layer, and AddIndexId then puts the list in the
         // change set. A failed ASSERT here leaves only the lambda, not the test.
         const std::string list = "FolderObject/folder/" + kParent;
         ASSERT_TRUE(database_->db()
                         ->Put(db::WriteOptions(), IndexKey(list, "a", kThread),
                               kThread)
                         .ok());
         ASSERT_TRUE(database_->db()
                         ->Put(db::WriteOptions(), IndexKey(list, "b", kThread),
                               kThread)
                         .ok());
         changes->AddIndexId(list);
       },
       .violation = "holds " + kThread + " twice"},
      {.name = "a change set holding what the store does not",
       .records = [](auto*) {},
       .also = [&](Changes* changes) {
         // Added to the change set without a Write, so the store has no such record.
         const FolderObject unwritten = NewLink(kChild, kThread);
         changes->AddObject(*Type::Get(proto::id::FOLDER_OBJECT), unwritten,
                            false);
       },
       .violation = "not stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::CallInvariants invariants(database_.get());
    std::vector<std::unique_ptr<Object>> records;
    c.records(&records);
    // Borrowed pointers: `records` owns the objects and has to outlive the Write.
    std::vector<const Object*> written;
    for (const auto& record : records) written.push_back(record.get());
    Changes changes(Changes::Source::CLIENT, &clock_);
    changes.set_payload_mode(Changes::PayloadMode::ALL);
    ASSERT_TRUE(database_->storage()->Write(written, &changes));
    if (c.also) c.also(&changes);
    const std::string violation = invariants.Check(changes);
    // An empty expectation needs its own branch: find("") matches at 0 in any string, so the
    // search below would accept every violation.
    if (c.violation.empty()) {
      EXPECT_EQ(violation, "");
    } else {
      EXPECT_NE(violation.find(c.violation), std::string::npos) << violation;
    }
  }
}

}  // namespace DRUX_UNITY_ID
}  // namespace
}  // namespace syncer
