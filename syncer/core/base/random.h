// The engine's one source of random numbers: new object ids and sampling
// decisions all draw from a single process-wide 32-bit Mersenne Twister.
//
// Thread contract: any thread may draw. `mutex` guards the generator, and every
// draw (not only its creation) is made with it held, since the generator is not
// safe for concurrent use. The mutex is not recursive, so code that already
// holds it must use twister() directly instead of the drawing functions.

#ifndef SYNCER_CORE_BASE_RANDOM_H_
#define SYNCER_CORE_BASE_RANDOM_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace syncer {

class Mutex;

// Guards twister(). Lives, like the generator, until the process ends: detached
// loop threads may still draw while exit runs static destructors.
extern Mutex& mutex;

// The process-wide generator, created and seeded on first use from one value
// of "/dev/urandom" and the time in seconds. Requires `mutex` held.
std::mt19937& twister();

// A uniformly distributed 32-bit value.
uint32_t rand_uint32();

// Fills every element of `values`, in order, with rand_uint32() values.
void rand_uint32(std::vector<uint32_t>* values);

// A uniformly distributed value in [low, high], both included. Rejection
// sampling keeps small ranges free of modulo bias. Requires low <= high.
uint32_t rand_uint32_in_range(uint32_t low, uint32_t high);

// `length` characters drawn from 0-9, A-Z and a-z.
std::string rand_str(size_t length);

// Reseeds the generator so a test sees the same sequence as
// std::mt19937(seed).
void SeedRandomForTesting(uint32_t seed);

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_RANDOM_H_
