// Decodes a gzip body the way a client does, failing the test unless it is exactly one whole
// gzip stream.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <string_view>

namespace testsupport {

inline std::string Inflate(std::string_view compressed) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);  // gzip wrapper only
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  int rc = Z_OK;
  char buffer[16384];
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);  // a truncated stream, a bad CRC or length fail here
  EXPECT_EQ(z.avail_in, 0u);    // nothing after the end of the stream
  inflateEnd(&z);
  return out;
}

}  // namespace testsupport
