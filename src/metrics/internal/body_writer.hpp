// Sends a page body to the client in 4 KiB pieces, optionally gzip-compressed.
//
// The writers fill the buffer family by family and flush it at the end of each family, so a
// page gathered for the scrape is never held whole. Families kept from an earlier page (held
// whole by design) go out as they were kept, in 64 KiB pieces: already encoded, or already
// compressed (see deflate_pieces.hpp). Once the client has gone, every later write does
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.hpp"
#include "internal/deflate_pieces.hpp"
#include "internal/mapped_memory.hpp"

namespace metrics {

class BodyWriter {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  BodyWriter();
  ~BodyWriter();
  BodyWriter(const BodyWriter&) = delete;
  BodyWriter& operator=(const BodyWriter&) = delete;

  // Starts a body for `out`; the previous one must have been finished. The compressor, when
  // asked for, is reset rather than made anew.
  void Start(http::ResponseWriter& out, bool gzip);
  // Starts a body that is written straight into the room at the end of `out` (a page being
  // kept), without a copy through the buffer.
  void StartInMemory(MappedBytes& out);

  void Append(std::string_view bytes) {
    if (bytes.size() <= kBufferSize - used_) {
      if (bytes.empty()) return;
      std::memcpy(buffer_ + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
      return;
    }
    AppendSlow(bytes);
  }
  void Append(char c) {
    if (used_ == kBufferSize) Flush();
    buffer_[used_++] = c;
  }

  // Room for at least `size` bytes (at most kBufferSize) at the end of the buffer; commit what
  // was written with Commit.
  char* Reserve(std::size_t size) {
    if (kBufferSize - used_ < size) Flush();
    return buffer_ + used_;
  }
  void Commit(std::size_t size) { used_ += size; }

  // Bytes already encoded, sent as they are after what is buffered; only without gzip.
  void AppendEncoded(std::string_view bytes);
  // A deflate piece, sent as it is after what is buffered has been compressed; only with gzip.
  void AppendDeflated(const DeflatedPiece& piece);

  // Passes the buffered bytes on (through the compressor, when there is one).
  void Flush();
  // Flushes and ends the compressed stream, if any.
  void Finish();

  // False once the client has gone.
  bool ok() const { return !failed_; }

  // Working storage of the family writers, kept with the writer so that it is reused too.
  std::vector<std::uint32_t> metricSizes;
  std::string familyText;

 private:
  void AppendSlow(std::string_view bytes);
  void Send(std::string_view bytes);
  void SendInPieces(std::string_view bytes);
  void Deflate(int flush);

  http::ResponseWriter* out_ = nullptr;
  MappedBytes* memory_ = nullptr;  // instead of out_, for a body written into memory
  bool gzip_ = false;
  bool failed_ = false;
  std::size_t used_ = 0;
  char* buffer_ = ownBuffer_;  // kBufferSize bytes: ownBuffer_, or room at the end of memory_
  char ownBuffer_[kBufferSize];
  // The gzip member: a raw deflate stream between a header and a trailer written here, so
  // that kept pieces can go in between the parts it compresses.
  std::unique_ptr<RawDeflater> deflater_;  // made on first use, reset for each body
  bool deflatedSinceFlush_ = false;        // input given since the last full flush
  std::uint32_t crc_ = 0;                  // of the plain body so far
  std::uint64_t plainSize_ = 0;
  unsigned char compressed_[kBufferSize];
};

// Keeps BodyWriters between scrapes so that buffers and compressors are made once, not per
// scrape. Thread-safe.
class BodyWriterPool {
 public:
  class Lease {
   public:
    Lease(BodyWriterPool& pool, std::unique_ptr<BodyWriter> writer)
        : pool_(pool), writer_(std::move(writer)) {}
    ~Lease() { pool_.Return(std::move(writer_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    BodyWriter& operator*() { return *writer_; }
    BodyWriter* operator->() { return writer_.get(); }

   private:
    BodyWriterPool& pool_;
    std::unique_ptr<BodyWriter> writer_;
  };

  BodyWriterPool();
  ~BodyWriterPool();
  Lease Take();

 private:
  void Return(std::unique_ptr<BodyWriter> writer);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace metrics
