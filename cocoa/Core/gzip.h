// One-pass gzip compression of request bodies.
//
// Thread contract: stateless; safe from any thread.

#ifndef COCOA_CORE_GZIP_H_
#define COCOA_CORE_GZIP_H_

#include <cstddef>
#include <string>
#include <string_view>

// `data` as one gzip stream: deflate level 2, 15-bit window with the gzip
// wrapper, memory level 8, default strategy; the output is produced in
// chunks of 65,792 bytes appended to one growing buffer. Empty, with an
// ERROR line, when zlib refuses to set the stream up or to deflate (a gzip
// stream is never empty, so callers can tell).
std::string GzippedData(std::string_view data);

namespace internal {
// zlib's allocator (its zalloc; memory is given back with free()).
using ZlibAlloc = void* (*)(void* opaque, unsigned items, unsigned size);

// The same, handing zlib at most `max_piece` input bytes at a time (zlib
// counts in 32 bits, so GzippedData uses 1 GiB pieces), with `alloc` (none:
// zlib's own) for its memory. For tests.
std::string GzippedDataInPieces(std::string_view data, size_t max_piece,
                                ZlibAlloc alloc = nullptr);
}  // namespace internal

#endif  // COCOA_CORE_GZIP_H_
