// A request to bring the cache line at an address closer, for loops over
// scattered records that know which ones they read next. Never faults, so
// the address may lie past the end of an array.
//
// The compiler's builtin counts as free of effects, and its dead-code pass
// drops it from some loops; on x86-64 the instruction is written out so
// that it stays.
//
// Thread-safe: it reads nothing.

#ifndef SYNCER_CORE_BASE_PREFETCH_H_
#define SYNCER_CORE_BASE_PREFETCH_H_

namespace syncer {

inline void Prefetch(const void* address) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#else
  __builtin_prefetch(address);
#endif
}

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_PREFETCH_H_
