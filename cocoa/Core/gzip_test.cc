#include "cocoa/Core/gzip.h"

#include <zlib.h>

#include <string>

#include "gtest/gtest.h"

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

}  // namespace
