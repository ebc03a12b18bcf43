// Replays the handler fuzz target's seed corpus, and a fixed-seed random
// sweep of every handler number, under the test build's sanitizers.

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "syncer/app/handlers/testing/handlers_fuzz_world.h"
#include "syncer/core/base/random.h"
#include "syncer/core/base/testing/log_capture.h"

namespace syncer {
namespace {

using testing::HandlersFuzzWorld;

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  DIR* dir = opendir(DRUX_FUZZ_CORPUS_DIR);
  if (dir == nullptr) return files;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && name.ends_with(".bin")) {
      files.push_back(std::string(DRUX_FUZZ_CORPUS_DIR) + "/" + name);
    }
  }
  closedir(dir);
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

HandlersFuzzWorld::Outcome RunInput(const std::string& input) {
  testing::ScopedLogCapture quiet;
  HandlersFuzzWorld world;
  return world.Run(reinterpret_cast<const uint8_t*>(input.data()),
                   input.size());
}

// Protocol-buffer bytes built from random fields whose strings are mostly
// ids of the fuzz world's store, so that requests and answers parse and
// reach the handlers' paths rather than their parse errors.
class RandomMessage {
 public:
  std::string Next(int depth) {
    std::string out;
    const int fields = Below(7);
    for (int i = 0; i < fields; ++i) {
      const int number = 1 + Below(14);
      switch (Below(depth > 0 ? 4 : 3)) {
        case 0:  // varint
          Varint(static_cast<uint64_t>(number) << 3, &out);
          Varint(Below(4) == 0 ? rand_uint32() : Below(6), &out);
          break;
        case 1:  // an id
        case 2: {
          Varint((static_cast<uint64_t>(number) << 3) | 2, &out);
          const std::string id = Id();
          Varint(id.size(), &out);
          out += id;
          break;
        }
        default: {  // a nested message
          Varint((static_cast<uint64_t>(number) << 3) | 2, &out);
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
  static int Below(int n) { return static_cast<int>(rand_uint32() % n); }

  static void Varint(uint64_t value, std::string* out) {
    while (value >= 0x80) {
      out->push_back(static_cast<char>((value & 0x7f) | 0x80));
      value >>= 7;
    }
    out->push_back(static_cast<char>(value));
  }

  static std::string Id() {
    static const char* const kIds[] = {
        HandlersFuzzWorld::kUserId,      HandlersFuzzWorld::kFolderA,
        HandlersFuzzWorld::kFolderB,     HandlersFuzzWorld::kThread,
        HandlersFuzzWorld::kDocument,    HandlersFuzzWorld::kOrphanThread,
        HandlersFuzzWorld::kChannel,     HandlersFuzzWorld::kTempThread,
        HandlersFuzzWorld::kTempToFolder, "fuzAD000013",
        "fuzAC000002",                   "s:fuzAC000002;fuzAC000003",
        "Section/fuzAB000001",           "Section/fuzAB000002",
        "FolderObject/folder/fuzAO000001", "Message/fuzAA000003",
        "temp:",                         "",
        "ozr-v:a00000000000001/a00000000000002/fuzAEuser01"};
    const int pick = Below(std::size(kIds) + 2);
    if (pick < static_cast<int>(std::size(kIds))) return kIds[pick];
    return rand_str(Below(12));
  }
};

TEST(HandlersFuzzReplay, SeedCorpus) {
  const std::vector<std::string> files = CorpusFiles();
  ASSERT_FALSE(files.empty()) << "no seeds in " << DRUX_FUZZ_CORPUS_DIR;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const HandlersFuzzWorld::Outcome outcome = RunInput(ReadFile(file));
    EXPECT_TRUE(outcome.called);
    EXPECT_EQ(outcome.contract_violation, "");
  }
}

TEST(HandlersFuzzReplay, RandomSweepOfEveryNumber) {
  SeedRandomForTesting(18);
  RandomMessage random;
  for (int number = 0; number <= 200; ++number) {
    for (int round = 0; round < 2; ++round) {
      const auto mode = static_cast<HandlersFuzzWorld::ServerMode>(
          rand_uint32() % 4);
      const std::string answer = random.Next(3);
      const std::string request = random.Next(3);
      SCOPED_TRACE(::testing::Message()
                   << "handler " << number << " round " << round);
      const HandlersFuzzWorld::Outcome outcome = RunInput(
          HandlersFuzzWorld::Encode(number, mode, answer, request));
      EXPECT_TRUE(outcome.called);
      EXPECT_EQ(outcome.contract_violation, "");
    }
  }
}

}  // namespace
}  // namespace syncer
