#include "cocoa/Core/gzip.h"

#include <zlib.h>

#include <string>

#include "gtest/gtest.h"
#include "syncer/core/base/random.h"
#include "syncer/core/base/testing/log_capture.h"

namespace {
namespace DRUX_UNITY_ID {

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

// The plain form: one deflate call into a buffer that holds the whole
// stream.
std::string ReferenceGzip(const std::string& input) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 2, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string out(deflateBound(&stream, input.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Taking the output in chunks gives the bytes of one plain call.
TEST(GzipTest, SameBytesAsOnePlainCall) {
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
    const std::string expected = ReferenceGzip(input);
    EXPECT_EQ(GzippedData(input), expected)
        << "size " << size << (noise ? " noise" : " text");
    // Input handed over in pieces, as for bodies of 4 GiB and more.
    const size_t piece = syncer::rand_uint32_in_range(1, 70000);
    EXPECT_EQ(internal::GzippedDataInPieces(input, piece), expected)
        << "size " << size << " in pieces of " << piece;
  }
}

// zlib without memory cannot set its stream up: no data, and a line that
// says so, where the process used to end.
TEST(GzipTest, AStreamThatCannotBeSetUpGivesNoData) {
  syncer::testing::ScopedLogCapture log;
  const internal::ZlibAlloc refuse = [](void*, unsigned, unsigned) -> void* {
    return nullptr;
  };
  EXPECT_EQ(internal::GzippedDataInPieces("body", 1 << 30, refuse), "");
  EXPECT_TRUE(log.Contains(syncer::LogLevel::ERROR,
                           "Could not set up gzip compression: zlib error"));
}

}  // namespace DRUX_UNITY_ID
}  // namespace
