#include "cocoa/Core/gzip.h"

#include <zlib.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "syncer/core/random.h"

namespace {

std::string Gunzip(const std::string& data) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out;
  char buffer[4096];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof(buffer) - stream.avail_out);
  }
  EXPECT_EQ(status, Z_STREAM_END);
  EXPECT_EQ(stream.avail_in, 0u);  // one stream, nothing after it
  inflateEnd(&stream);
  return out;
}

TEST(GzipTest, OneGzipStreamThatRoundTrips) {
  std::string large;
  for (int i = 0; i < 50000; ++i) large += static_cast<char>(i * 7 % 251);
  for (const std::string& input :
       {std::string(), std::string("a"), std::string(1024, 'x'), large}) {
    const std::string zipped = GzippedData(input);
    ASSERT_GE(zipped.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(zipped[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(zipped[1]), 0x8b);
    EXPECT_EQ(Gunzip(zipped), input);
  }
}

// The compression as first described: the stream's output taken in fixed
// chunks of 65,792 bytes, appended to one growing buffer.
bool ReferenceGzipHelp(z_stream* stream, const char* input, uint32_t length,
                       std::vector<unsigned char>* output) {
  constexpr size_t kChunk = 65792;
  if (deflateInit2(stream, 2, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  stream->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input));
  stream->avail_in = length;
  unsigned char chunk[kChunk];
  do {
    stream->next_out = chunk;
    stream->avail_out = kChunk;
    if (deflate(stream, Z_FINISH) == Z_STREAM_ERROR) return false;
    output->insert(output->end(), chunk, chunk + (kChunk - stream->avail_out));
  } while (stream->avail_out == 0);
  EXPECT_EQ(stream->avail_in, 0u);
  return true;
}

// One allocation up front gives the same bytes as the chunked loop.
TEST(GzipTest, SameBytesAsTheChunkedReference) {
  syncer::SeedRandomForTesting(29);
  for (int round = 0; round < 12; ++round) {
    // Sizes around and well over one chunk; text that compresses, noise that
    // does not (so the output spans several chunks).
    const size_t size = syncer::rand_uint32_in_range(0, 300000);
    const bool noise = round % 2 == 1;
    std::string input(size, '\0');
    for (char& c : input) {
      c = static_cast<char>(noise ? syncer::rand_uint32()
                                  : 'a' + syncer::rand_uint32_in_range(0, 3));
    }
    z_stream stream{};
    std::vector<unsigned char> expected;
    ASSERT_TRUE(ReferenceGzipHelp(&stream, input.data(),
                                  static_cast<uint32_t>(input.size()),
                                  &expected));
    deflateEnd(&stream);
    EXPECT_EQ(GzippedData(input), std::string(expected.begin(), expected.end()))
        << "size " << size << (noise ? " noise" : " text");
  }
}

}  // namespace
