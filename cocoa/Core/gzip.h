// One-pass gzip compression of request bodies.
//
// Thread contract: stateless; safe from any thread.

#ifndef COCOA_CORE_GZIP_H_
#define COCOA_CORE_GZIP_H_

#include <string>
#include <string_view>

// `data` as one gzip stream: deflate level 2, 15-bit window with the gzip
// wrapper, memory level 8, default strategy.
std::string GzippedData(std::string_view data);

#endif  // COCOA_CORE_GZIP_H_
