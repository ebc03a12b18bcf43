// The world the handler fuzz target and its replay test run in: an account
// store on leveldb's in-memory environment, seeded with the awkward shapes
// real stores reach (a folder parent cycle, records under client-made ids and
// temp-id mappings, one of them to an id of another type, a thread whose
// document is missing), and an engine whose server answers every call from
// the input.
//
// An input is: byte 0 the handler number; byte 1 the server's mode (0 fails
// every call with status 500, 1 answers the answer bytes, 2 answers an empty
// body, 3 fails with no response); bytes 2-3 the answer's length, little
// endian; then the answer bytes; the rest is the request.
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

  // What a run saw; a broken contract is reported, never hidden.
  struct Outcome {
    bool called = false;   // the input held a whole header
    bool result = false;   // Handlers::Call's answer
    // Set when LOAD_DATA broke its contract: true on every input, nothing
    // written.
    std::string contract_violation;
  };

  HandlersFuzzWorld();
  ~HandlersFuzzWorld();

  HandlersFuzzWorld(const HandlersFuzzWorld&) = delete;
  HandlersFuzzWorld& operator=(const HandlersFuzzWorld&) = delete;

  // Runs one input on this world. Call it once per world: handlers change
  // the store.
  Outcome Run(const uint8_t* data, size_t size);

  // An input in the format above.
  static std::string Encode(int handler, ServerMode mode,
                            const std::string& answer,
                            const std::string& request);

  // Ids of the seeded store, for seeds and tests.
  static const char kUserId[];
  static const char kFolderA[];        // parent of kFolderB
  static const char kFolderB[];        // parent of kFolderA
  static const char kThread[];         // a document thread, safe to open
  static const char kDocument[];
  static const char kOrphanThread[];   // its document is not stored
  static const char kChannel[];        // with messages
  static const char kTempThread[];     // written locally, client-made id
  static const char kTempToFolder[];   // a thread temp id mapped to a folder

 private:
  struct Parts;
  void Seed();

  std::unique_ptr<Parts> parts_;
};

}  // namespace syncer::testing

#endif  // SYNCER_APP_HANDLERS_TESTING_HANDLERS_FUZZ_WORLD_H_
