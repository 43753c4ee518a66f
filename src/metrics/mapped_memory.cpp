/*
 * Hands out large memory blocks and builds a growing byte buffer on them. Sizes below kMappedFrom
 * come from malloc, larger ones from anonymous mappings, at huge-page boundaries when asked for. A
 * block carries no header, so it must be freed with the size and page choice it was allocated
 * with, since these select the way back. MappedBytes owns one block: Append copies to where
 * Reserve points, and Reserve grows the block through Resize.
 */
#include "internal/mapped_memory.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace metrics {
namespace {

constexpr std::size_t kPage = 4096;

bool InHugePages(std::size_t size, Pages pages) { return pages == Pages::Huge && size >= kHugeFrom; }

std::size_t WholeHugePages(std::size_t size) { return (size + kHugePage - 1) / kHugePage * kHugePage; }

// Whole huge pages at a 2 MiB boundary: a larger run is mapped and what lies outside the
// aligned part unmapped again. The advice is only that: refused (huge pages off, an old
// kernel), the block is as good in small pages.
void* MapInHugePages(std::size_t size) {
  const std::size_t length = WholeHugePages(size);
  void* run = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (run == MAP_FAILED) throw std::bad_alloc();
  char* const start = static_cast<char*>(run);
  // A run starting 0.5 MiB past a boundary skips 1.5 MiB; the extra huge page mapped then leaves
  // 0.5 MiB to cut off behind the block. As skip is less than kHugePage, that tail is never empty.
  const std::size_t skip = (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
  if (skip != 0) munmap(start, skip);
  munmap(start + skip + length, kHugePage - skip);
  madvise(start + skip, length, MADV_HUGEPAGE);
  return start + skip;
}

}  // namespace

// FreeLarge needs the rounded length: unmapping only the requested size would leave the end of the
// last huge page mapped.
std::size_t MappedSize(std::size_t size, Pages pages) {
  return InHugePages(size, pages) ? WholeHugePages(size) : size;
}

void* AllocateLarge(std::size_t size, Pages pages) {
  if (size < kMappedFrom) {
    // malloc(0) may return null, which would look like a failure here, so at least one byte is
    // requested.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  if (InHugePages(size, pages)) return MapInHugePages(size);
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return block;
}

void FreeLarge(void* block, std::size_t size, Pages pages) noexcept {
  if (block == nullptr) return;
  if (size < kMappedFrom) {
    std::free(block);
    return;
  }
  munmap(block, MappedSize(size, pages));
}

MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept {
  // Without this test a self-move would free the block and then keep pointing at it.
  if (this != &other) {
    FreeLarge(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

MappedBytes::~MappedBytes() { FreeLarge(data_, capacity_); }

// The bytes must not lie in this buffer, as Reserve may move it before they are copied.
void MappedBytes::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(Reserve(bytes.size()), bytes.data(), bytes.size());
  size_ += bytes.size();
}

// Returns room for size more bytes but leaves size_ alone; the pointer holds until the block is
// next resized or freed. Reserve(0) on an empty buffer allocates nothing and returns null.
char* MappedBytes::Reserve(std::size_t size) {
  // size_ never exceeds capacity_, so the subtraction cannot wrap, whereas size_ + size could
  // before the check below.
  if (capacity_ - size_ < size) {
    constexpr std::size_t kMost = static_cast<std::size_t>(-1) / 4;
    if (size > kMost || size_ > kMost) throw std::bad_alloc();
    // Doubling keeps the number of remaps small; whole pages, since mapping rounds up anyway.
    std::size_t wanted = std::max({size_ + size, 2 * capacity_, kMappedFrom});
    Resize((wanted + kPage - 1) / kPage * kPage);
  }
  return data_ + size_;
}

void MappedBytes::ShrinkToFit() {
  if (size_ == 0) {
    FreeLarge(std::exchange(data_, nullptr), std::exchange(capacity_, 0));
    return;
  }
  const std::size_t fit = (size_ + kPage - 1) / kPage * kPage;
  // A fit below kMappedFrom makes Resize copy the data into a malloc block.
  if (fit < capacity_) Resize(fit);
}

// The new capacity must be at least size_. Between two mapped sizes the kernel moves the pages
// without copying; otherwise a new block is filled first and the old one freed after, so a failed
// allocation leaves the buffer as it was.
void MappedBytes::Resize(std::size_t capacity) {
  if (data_ != nullptr && capacity_ >= kMappedFrom && capacity >= kMappedFrom) {
    void* moved = mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(moved);
    capacity_ = capacity;
    return;
  }
  auto* fresh = static_cast<char*>(AllocateLarge(capacity));
  if (size_ != 0) std::memcpy(fresh, data_, size_);
  FreeLarge(data_, capacity_);
  data_ = fresh;
  capacity_ = capacity;
}

}  // namespace metrics
