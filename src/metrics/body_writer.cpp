#include "metrics/body_writer.hpp"

#include <mutex>
#include <vector>

#include "log/log.hpp"

namespace metrics {

BodyWriter::BodyWriter() = default;

BodyWriter::~BodyWriter() {
  if (zstream_) deflateEnd(zstream_.get());
}

void BodyWriter::Start(http::ResponseWriter& out, bool gzip) {
  out_ = &out;
  gzip_ = gzip;
  failed_ = false;
  used_ = 0;
  if (!gzip) return;
  if (!zstream_) {
    zstream_ = std::make_unique<z_stream>();
    // 15 + 16: a 32 KiB window inside a gzip wrapper rather than a zlib one; the
    // compressor's default level.
    if (deflateInit2(zstream_.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      logging::Fatalf("cannot set up the gzip compressor");
    }
  } else {
    deflateReset(zstream_.get());
  }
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

void BodyWriter::Flush() {
  if (failed_) used_ = 0;  // nobody is listening: skip the compressing too
  if (used_ == 0) return;
  if (gzip_) {
    Deflate(Z_NO_FLUSH);
  } else {
    Send({buffer_, used_});
  }
  used_ = 0;
}

void BodyWriter::Finish() {
  Flush();
  if (gzip_ && !failed_) Deflate(Z_FINISH);
}

void BodyWriter::Send(std::string_view bytes) {
  if (failed_ || bytes.empty()) return;
  if (!out_->write(bytes)) failed_ = true;
}

void BodyWriter::Deflate(int flush) {
  z_stream& z = *zstream_;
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
