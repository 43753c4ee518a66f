// Deflate pieces that join into one gzip stream without compressing anything twice.
//
// A piece is some bytes compressed on their own (raw deflate at kDeflateLevel) and ended by a
// full flush: it ends on a byte boundary, holds no final block and
// refers to nothing before it. So pieces made at different times join into one valid gzip
// member: the gzip header, the pieces in order, a final block, and a trailer holding the
// CRC-32 of the whole (combined from the pieces' own with crc32_combine) and its length
// modulo 2^32. The page keeps its unchanged families as pieces and compresses only the rest
// at each scrape.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "internal/mapped_memory.hpp"

namespace metrics {

// A piece with what the trailer needs to know of the bytes it stands for.
struct DeflatedPiece {
  std::string_view deflated;
  std::uint32_t crc = 0;   // CRC-32 of the plain bytes
  std::uint64_t size = 0;  // number of plain bytes
};

// The compression level of every piece and page: on a metrics page, zlib's level 4 (its
// fastest with lazy matching) compresses twice as fast as the default level 6, for 8 % more
// bytes; levels 1 to 3 are faster still but give 16 to 25 % more.
inline constexpr int kDeflateLevel = 4;

// The gzip header: deflate, no name or time, made on Unix (what zlib writes by default).
inline constexpr std::string_view kGzipHeader{"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10};

// A raw deflate stream at kDeflateLevel, made once and reset for each use.
class RawDeflater {
 public:
  RawDeflater();
  ~RawDeflater();
  RawDeflater(const RawDeflater&) = delete;
  RawDeflater& operator=(const RawDeflater&) = delete;

  z_stream& stream() { return *stream_; }
  void Reset();

  // Compresses `plain` as one piece of its own, appended to `out`.
  void AppendPiece(std::string_view plain, MappedBytes& out);

 private:
  std::unique_ptr<z_stream> stream_;
};

// The eight bytes of the gzip trailer: CRC-32 and length modulo 2^32, little-endian.
void PutGzipTrailer(char (&out)[8], std::uint32_t crc, std::uint64_t size);

}  // namespace metrics
