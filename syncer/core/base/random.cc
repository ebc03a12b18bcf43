#include "syncer/core/base/random.h"

#include <ctime>

#include "syncer/core/base/log.h"
#include "syncer/core/base/mutex.h"

namespace syncer {
namespace {

// Reached through a function so that draws made by other files' static
// initialisers find it constructed; leaked so that it outlives them at exit.
Mutex& RandomMutex() {
  static Mutex* const mu = new Mutex();
  return *mu;
}

uint32_t DrawLocked() { return static_cast<uint32_t>(twister()()); }

}  // namespace

Mutex& mutex = RandomMutex();

std::mt19937& twister() {
  // Never destroyed, for the same reason as the mutex.
  static std::mt19937* const generator = [] {
    std::random_device device("/dev/urandom");
    std::seed_seq seed{static_cast<uint32_t>(device()),
                       static_cast<uint32_t>(std::time(nullptr))};
    return new std::mt19937(seed);
  }();
  return *generator;
}

uint32_t rand_uint32() {
  MutexLock lock(&RandomMutex());
  return DrawLocked();
}

void rand_uint32(std::vector<uint32_t>* values) {
  MutexLock lock(&RandomMutex());
  for (uint32_t& value : *values) value = DrawLocked();
}

uint32_t rand_uint32_in_range(uint32_t low, uint32_t high) {
  CHECK_LE(low, high);
  const uint64_t span = static_cast<uint64_t>(high) - low + 1;
  // The largest multiple of `span` within 2^32; draws at or above it would
  // favour the low end of the range.
  const uint64_t limit = (uint64_t{1} << 32) / span * span;
  MutexLock lock(&RandomMutex());
  uint64_t value;
  do {
    value = DrawLocked();
  } while (value >= limit);
  return low + static_cast<uint32_t>(value % span);
}

std::string rand_str(size_t length) {
  static constexpr char kAlphabet[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string out(length, '\0');
  MutexLock lock(&RandomMutex());
  for (char& c : out) c = kAlphabet[DrawLocked() % 62];
  return out;
}

void SeedRandomForTesting(uint32_t seed) {
  MutexLock lock(&RandomMutex());
  twister().seed(seed);
}

}  // namespace syncer
