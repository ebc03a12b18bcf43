// libFuzzer target over Handlers::Call: the input chooses the handler number,
// how the server answers and the request (format in handlers_fuzz_world.h).
// Each input runs on a freshly seeded store, so a crash replays from its file
// alone. Built with -DDRUX_FUZZ=ON by tools/fuzz.sh.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  if (std::getenv("DRUX_FUZZ_LOG") == nullptr) {
    syncer::Log::instance()->AddChannel(std::make_shared<QuietChannel>());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  syncer::testing::HandlersFuzzWorld world;
  const syncer::testing::HandlersFuzzWorld::Outcome outcome =
      world.Run(data, size);
  if (!outcome.contract_violation.empty()) {
    std::fprintf(stderr, "LOAD_DATA contract broken: %s\n",
                 outcome.contract_violation.c_str());
    std::abort();
  }
  return 0;
}
