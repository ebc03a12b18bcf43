// The world the handler fuzz target and its replay test run in: an account
// store seeded with the awkward shapes real stores reach (a folder parent
// cycle, records under client-made ids, temp-id mappings to ids of another
// type, a thread whose document is missing, a thread of many members), and
// an engine whose server answers every call from the input.
//
// The store is built and seeded once, in an in-memory file system. Inputs
// run on a store opened on a copy of those files, one after another while
// they change nothing; after an input that wrote to the store, or that
// changed what the store keeps only in memory, the next input gets a fresh
// copy. So no input sees another's changes, and a failure replays from its
// input alone, while most inputs cost no more than their call.
//
// After every input the world checks what the call left, not only that
// nothing crashed:
//   - every folder link, member, invitation and folder parent the call
//     wrote names an object of the type its field expects, by its own text
//     and by what it resolves to through a temp-id mapping (or nothing
//     stored);
//   - no folder became its own ancestor, by parents or folder links, through
//     an edge the call wrote;
//   - no list the call changed holds an id twice, and no two records the
//     call made are one membership or one link twice;
//   - every object in the call's change set is held by the store;
//   - LOAD_DATA, called as the bridge calls it, answers true and writes
//     nothing.
//
// An input is: byte 0 the handler number; byte 1 the server's mode (0 fails
// every call with status 500, 1 answers the answer bytes, 2 answers an empty
// body, 3 fails with no response); bytes 2-3 the answer's length, little
// endian; then the answer bytes; the rest is the request, of any length.
//
// Thread contract: one world per thread; the engine's loops are not started.

#ifndef SYNCER_APP_HANDLERS_TESTING_HANDLERS_FUZZ_WORLD_H_
#define SYNCER_APP_HANDLERS_TESTING_HANDLERS_FUZZ_WORLD_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace syncer::testing {

class HandlersFuzzWorld {
 public:
  enum ServerMode : uint8_t {
    kFail = 0,
    kAnswer = 1,
    kEmptyAnswer = 2,
    kNoResponse = 3,
  };

  // What a run saw; a broken contract or invariant is reported, never
  // hidden.
  struct Outcome {
    bool called = false;  // the input held a whole header
    bool result = false;  // Handlers::Call's answer
    // Set when LOAD_DATA broke its contract: true on every input, nothing
    // written.
    std::string contract_violation;
    // Set when the store broke an invariant above: what and which ids.
    std::string invariant_violation;
  };

  HandlersFuzzWorld();
  ~HandlersFuzzWorld();

  HandlersFuzzWorld(const HandlersFuzzWorld&) = delete;
  HandlersFuzzWorld& operator=(const HandlersFuzzWorld&) = delete;

  // Runs one input on the seeded store as it was seeded.
  Outcome Run(const uint8_t* data, size_t size);

  // An input in the format above.
  static std::string Encode(int handler, ServerMode mode,
                            const std::string& answer,
                            const std::string& request);

  // Ids of the seeded store, for seeds and tests.
  static const char kUserId[];
  static const char kFolderA[];     // parent of kFolderB; the starred one
  static const char kFolderB[];     // parent of kFolderA; the sidebar
  static const char kRoot[];        // a shared folder, the personal one
  static const char kChild[];       // in kRoot
  static const char kGrandchild[];  // in kChild
  static const char kThread[];      // a document thread, safe to open
  static const char kDocument[];
  static const char kOrphanThread[];  // its document is not stored
  static const char kChannel[];       // with messages; open to join
  static const char kCrowd[];         // a thread of kCrowdSize members
  static const char kTempThread[];    // written locally, client-made id
  static const char kTempToFolder[];  // a thread temp id mapped to a folder
  static const char kTempToThread[];  // a folder temp id mapped to a thread
  static constexpr int kCrowdSize = 400;
  // The user id of the crowd's `i`th member, 0 <= i < kCrowdSize.
  static std::string CrowdUserId(int i);

 private:
  struct Seeded;
  class Store;
  class Call;

  // Whether handler `number` may change what the store keeps only in
  // memory, so that no later input may share the store.
  static bool KeepsStateInMemory(int number);

  std::unique_ptr<Seeded> seeded_;
  std::unique_ptr<Store> store_;  // the store the next input runs on
};

}  // namespace syncer::testing

#endif  // SYNCER_APP_HANDLERS_TESTING_HANDLERS_FUZZ_WORLD_H_
