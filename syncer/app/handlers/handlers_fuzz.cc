// libFuzzer target over Handlers::Call: the input chooses the handler number,
// how the server answers and the request (format in handlers_fuzz_world.h).
// The world is seeded once and every input runs on the store as seeded (a
// fresh copy after any input that changed it), so a crash replays from its
// file alone. A broken invariant of the store, or of LOAD_DATA's contract,
// is a crash too, and libFuzzer keeps its input.
// Built with -DDRUX_FUZZ=ON by tools/fuzz.sh.

#include <google/protobuf/stubs/logging.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "syncer.pb.h"
#include "syncer/app/handlers/testing/handlers_fuzz_world.h"
#include "syncer/core/base/log.h"

namespace {

// Keeps the engine's log off the fuzzer's output, except a failed check,
// which the crash report should carry.
class QuietChannel : public syncer::Log::Channel {
 public:
  void AddMessage(const syncer::LogMessage& message) override {
    if (message.message().rfind("CHECK failed", 0) == 0) {
      std::fprintf(stderr, "%s\n", message.message().c_str());
    }
  }
};

// Requests full of bytes that are not UTF-8 make protobuf log a line each.
void IgnoreProtobufLog(google::protobuf::LogLevel, const char*, int,
                       const std::string&) {}

// Seeded once, when the fuzzer starts.
syncer::testing::HandlersFuzzWorld* World() {
  static syncer::testing::HandlersFuzzWorld* const world =
      new syncer::testing::HandlersFuzzWorld();
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  if (std::getenv("DRUX_FUZZ_LOG") == nullptr) {
    syncer::Log::instance()->AddChannel(std::make_shared<QuietChannel>());
    google::protobuf::SetLogHandler(&IgnoreProtobufLog);
  }
  World();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const syncer::testing::HandlersFuzzWorld::Outcome outcome =
      World()->Run(data, size);
  if (!outcome.contract_violation.empty()) {
    std::fprintf(stderr, "LOAD_DATA contract broken: %s\n",
                 outcome.contract_violation.c_str());
    std::abort();
  }
  if (!outcome.invariant_violation.empty()) {
    std::fprintf(stderr, "Store invariant broken: %s\n",
                 outcome.invariant_violation.c_str());
    std::abort();
  }
  return 0;
}
