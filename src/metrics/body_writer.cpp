#include "internal/body_writer.hpp"

#include <mutex>
#include <vector>

namespace metrics {

BodyWriter::BodyWriter() = default;

BodyWriter::~BodyWriter() = default;

void BodyWriter::StartInMemory(MappedBytes& out) {
  out_ = nullptr;
  memory_ = &out;
  gzip_ = false;
  failed_ = false;
  used_ = 0;
  buffer_ = out.Reserve(kBufferSize);
}

void BodyWriter::Start(http::ResponseWriter& out, bool gzip) {
  out_ = &out;
  memory_ = nullptr;
  buffer_ = ownBuffer_;
  gzip_ = gzip;
  failed_ = false;
  used_ = 0;
  if (!gzip) return;
  if (!deflater_) {
    deflater_ = std::make_unique<RawDeflater>();
  } else {
    deflater_->Reset();
  }
  deflatedSinceFlush_ = false;
  crc_ = crc32(0, nullptr, 0);
  plainSize_ = 0;
  Send(kGzipHeader);
}

void BodyWriter::AppendSlow(std::string_view bytes) {
  while (!bytes.empty()) {
    if (used_ == kBufferSize) Flush();
    std::size_t n = std::min(bytes.size(), kBufferSize - used_);
    std::memcpy(buffer_ + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
}

void BodyWriter::AppendEncoded(std::string_view bytes) {
  Flush();
  SendInPieces(bytes);
}

void BodyWriter::SendInPieces(std::string_view bytes) {
  // A client writer may copy what it is given before sending it (the HTTP front frames each
  // write as a chunk); pieces of this size keep that copy within the processor's cache.
  constexpr std::size_t kPiece = 64 * 1024;
  while (!bytes.empty() && !failed_) {
    Send(bytes.substr(0, kPiece));
    bytes.remove_prefix(std::min(bytes.size(), kPiece));
  }
}

void BodyWriter::AppendDeflated(const DeflatedPiece& piece) {
  Flush();
  if (failed_) return;
  // What the stream compressed so far must end on a byte boundary, and what it compresses
  // next must not refer back past the piece: a full flush does both.
  if (deflatedSinceFlush_) Deflate(Z_FULL_FLUSH);
  deflatedSinceFlush_ = false;
  SendInPieces(piece.deflated);
  crc_ = crc32_combine(crc_, piece.crc, static_cast<z_off_t>(piece.size));
  plainSize_ += piece.size;
}

void BodyWriter::Flush() {
  if (failed_) used_ = 0;  // nobody is listening: skip the compressing too
  if (used_ == 0) return;
  if (memory_) {
    memory_->Commit(used_);
    buffer_ = memory_->Reserve(kBufferSize);
  } else if (gzip_) {
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(buffer_), static_cast<uInt>(used_));
    plainSize_ += used_;
    deflatedSinceFlush_ = true;
    Deflate(Z_NO_FLUSH);
  } else {
    Send({buffer_, used_});
  }
  used_ = 0;
}

void BodyWriter::Finish() {
  Flush();
  if (!gzip_ || failed_) return;
  // The final block: what is still pending, or an empty one after a kept piece.
  Deflate(Z_FINISH);
  char trailer[8];
  PutGzipTrailer(trailer, crc_, plainSize_);
  Send({trailer, sizeof trailer});
}

void BodyWriter::Send(std::string_view bytes) {
  if (failed_ || bytes.empty()) return;
  if (memory_) {
    memory_->Append(bytes);
    buffer_ = memory_->Reserve(kBufferSize);  // appending may have moved the room
    return;
  }
  if (!out_->write(bytes)) failed_ = true;
}

void BodyWriter::Deflate(int flush) {
  z_stream& z = deflater_->stream();
  z.next_in = reinterpret_cast<Bytef*>(buffer_);
  z.avail_in = static_cast<uInt>(used_);
  do {
    z.next_out = compressed_;
    z.avail_out = kBufferSize;
    deflate(&z, flush);
    std::size_t produced = kBufferSize - z.avail_out;
    Send({reinterpret_cast<const char*>(compressed_), produced});
  } while (z.avail_out == 0);
}

struct BodyWriterPool::State {
  std::mutex mutex;
  std::vector<std::unique_ptr<BodyWriter>> idle;
};

BodyWriterPool::BodyWriterPool() : state_(std::make_unique<State>()) {}
BodyWriterPool::~BodyWriterPool() = default;

BodyWriterPool::Lease BodyWriterPool::Take() {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->idle.empty()) {
      auto writer = std::move(state_->idle.back());
      state_->idle.pop_back();
      return Lease(*this, std::move(writer));
    }
  }
  return Lease(*this, std::make_unique<BodyWriter>());
}

void BodyWriterPool::Return(std::unique_ptr<BodyWriter> writer) {
  // A handful covers the scrapes that usually overlap; more are freed rather than hoarded.
  constexpr std::size_t kMaxIdle = 4;
  std::lock_guard lock(state_->mutex);
  if (state_->idle.size() < kMaxIdle) state_->idle.push_back(std::move(writer));
}

}  // namespace metrics
