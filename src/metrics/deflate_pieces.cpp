#include "internal/deflate_pieces.hpp"

#include <algorithm>

#include "log/log.hpp"

namespace metrics {

RawDeflater::RawDeflater() : stream_(std::make_unique<z_stream>()) {
  // -15: a 32 KiB window without any wrapper; the header and trailer are written by hand.
  if (deflateInit2(stream_.get(), kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    logging::Fatalf("cannot set up the gzip compressor");
  }
}

RawDeflater::~RawDeflater() { deflateEnd(stream_.get()); }

void RawDeflater::Reset() { deflateReset(stream_.get()); }

void RawDeflater::AppendPiece(std::string_view plain, MappedBytes& out) {
  Reset();
  z_stream& z = *stream_;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  // A piece of more than 4 GiB goes in several calls; only the last one flushes.
  constexpr std::size_t kMostIn = 1u << 30;
  std::size_t left = plain.size();
  int flush = Z_NO_FLUSH;
  do {
    std::size_t in = std::min(left, kMostIn);
    left -= in;
    z.avail_in = static_cast<uInt>(in);
    flush = left == 0 ? Z_FULL_FLUSH : Z_NO_FLUSH;
    do {
      // Room for the whole bound at once: most pieces then take one call.
      std::size_t room = deflateBound(&z, z.avail_in) + 16;
      room = std::min<std::size_t>(room, kMostIn);
      z.next_out = reinterpret_cast<Bytef*>(out.Reserve(room));
      z.avail_out = static_cast<uInt>(room);
      deflate(&z, flush);
      out.Commit(room - z.avail_out);
    } while (z.avail_out == 0 || z.avail_in != 0);
  } while (left != 0);
}

void PutGzipTrailer(char (&out)[8], std::uint32_t crc, std::uint64_t size) {
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<char>(crc >> (8 * i));
    out[4 + i] = static_cast<char>(size >> (8 * i));
  }
}

}  // namespace metrics
