#include "cocoa/Core/gzip.h"

#include <zlib.h>

#include <algorithm>

#include "syncer/core/base/log.h"

namespace {

// Output grows one chunk at a time, so only what the stream produces is
// ever touched (a body of tens of MiB usually compresses to a few).
constexpr size_t kChunkSize = 65792;
// zlib counts input in 32 bits; larger input goes in pieces.
constexpr size_t kMaxPiece = size_t{1} << 30;

}  // namespace

std::string GzippedData(std::string_view data) {
  return internal::GzippedDataInPieces(data, kMaxPiece);
}

std::string internal::GzippedDataInPieces(std::string_view data,
                                          size_t max_piece, ZlibAlloc alloc) {
  z_stream stream{};
  stream.zalloc = alloc;
  // 15 window bits plus 16 selects the gzip wrapper.
  const int setup =
      deflateInit2(&stream, 2, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  if (setup != Z_OK) {
    LOG(ERROR) << "Could not set up gzip compression: zlib error " << setup;
    return std::string();
  }
  std::string out;
  size_t offset = 0;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const size_t piece = std::min(data.size() - offset, max_piece);
    stream.next_in =
        reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + offset));
    stream.avail_in = static_cast<uInt>(piece);
    offset += piece;
    flush = offset == data.size() ? Z_FINISH : Z_NO_FLUSH;
    // A pass that fills the whole chunk may have more to give.
    do {
      const size_t used = out.size();
      out.resize(used + kChunkSize);
      stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      stream.avail_out = kChunkSize;
      if (deflate(&stream, flush) == Z_STREAM_ERROR) {
        LOG(ERROR) << "gzip compression failed after " << offset - piece
                   << " of " << data.size() << " bytes";
        deflateEnd(&stream);
        return std::string();
      }
      out.resize(used + kChunkSize - stream.avail_out);
    } while (stream.avail_out == 0);
    CHECK(stream.avail_in == 0);
  }
  deflateEnd(&stream);
  return out;
}
