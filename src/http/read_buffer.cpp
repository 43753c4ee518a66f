/*
 * Holds received bytes in page-sized anonymous mappings that grow on demand and are charged to a
 * meter. Bytes between begin_ and end_ are unread; consuming moves begin_, and makeRoom must
 * report Ready before more are added.
 */
#include "internal/read_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace http {
namespace {

std::size_t pageSize() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Whole pages, since that is what a mapping takes.
std::size_t roundToPages(std::size_t bytes) { return (bytes + pageSize() - 1) / pageSize() * pageSize(); }

char* mapPages(std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(p);
}

}  // namespace

void ReadBuffer::consume(std::size_t n) {
  begin_ += std::min(n, end_ - begin_);
  if (begin_ == end_) begin_ = end_ = 0;
}

ReadBuffer::Room ReadBuffer::makeRoom() {
  if (end_ < capacity_) return Room::Ready;
  // Moving the unread bytes to the front is tried before growing; pointers into the buffer go
  // stale either way.
  if (begin_ > 0) {
    std::memmove(storage_, storage_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    return Room::Ready;
  }
  const std::size_t largest = roundToPages(maxSize_);
  if (capacity_ >= largest) return Room::Full;
  const std::size_t next = capacity_ == 0 ? pageSize() : std::min(largest, capacity_ * 2);
  // Old and new mappings exist together during the copy, so the whole new size is charged before
  // the old is given back: growing 4096 to 8192 briefly counts 12288.
  if (!meter_.take(next)) return Room::OverBudget;
  char* grown;
  try {
    grown = mapPages(next);
  } catch (const std::bad_alloc&) {
    meter_.give(next);
    throw;
  }
  if (storage_) {
    std::memcpy(grown, storage_, end_);
    munmap(storage_, capacity_);
    meter_.give(capacity_);
  }
  storage_ = grown;
  capacity_ = next;
  return Room::Ready;
}

void ReadBuffer::release() {
  if (!storage_) return;
  munmap(storage_, capacity_);
  meter_.give(capacity_);
  storage_ = nullptr;
  capacity_ = begin_ = end_ = 0;
}

}  // namespace http
