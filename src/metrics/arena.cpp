#include "internal/arena.hpp"

#include <algorithm>
#include <utility>

namespace metrics {

void Arena::NextBlock(std::size_t atLeast) {
  std::size_t next = blocks_.empty() ? 0 : current_ + 1;
  while (next < blocks_.size() && blocks_[next].size < atLeast) ++next;
  if (next >= blocks_.size()) {
    // Blocks double so that small gatherings stay small and large ones need few: from
    // kHugeFrom on, they are whole huge pages (see Pages).
    const std::size_t size = MappedSize(std::max(atLeast, nextBlockSize_), Pages::Huge);
    nextBlockSize_ = std::min(nextBlockSize_ * 2, kHugePage);
    // Blocks are mapped, so that the memory of a large gathering goes back to the system with
    // the arena rather than staying in the heap.
    blocks_.push_back({std::unique_ptr<char[], BlockFree>(
                           static_cast<char*>(AllocateLarge(size, Pages::Huge)), BlockFree{size}),
                       size});
    next = blocks_.size() - 1;
  }
  current_ = next;
  next_ = blocks_[next].data.get();
  left_ = blocks_[next].size;
}

void Arena::Reset() {
  current_ = 0;
  if (blocks_.empty()) return;
  next_ = blocks_[0].data.get();
  left_ = blocks_[0].size;
}

void Arena::Swap(Arena& other) noexcept {
  std::swap(blocks_, other.blocks_);
  std::swap(current_, other.current_);
  std::swap(next_, other.next_);
  std::swap(left_, other.left_);
  std::swap(nextBlockSize_, other.nextBlockSize_);
}

void Arena::RollBackTo(const void* at) {
  const char* p = static_cast<const char*>(at);
  for (std::size_t i = 0; i <= current_ && i < blocks_.size(); ++i) {
    char* data = blocks_[i].data.get();
    if (p < data || p > data + blocks_[i].size) continue;
    current_ = i;
    next_ = data + (p - data);
    left_ = blocks_[i].size - static_cast<std::size_t>(p - data);
    return;
  }
}

void Arena::Expect(std::size_t bytes) {
  if (capacity() < bytes) nextBlockSize_ = std::max(nextBlockSize_, std::min(bytes, kHugePage));
}

std::size_t Arena::capacity() const {
  std::size_t total = 0;
  for (const Block& b : blocks_) total += b.size;
  return total;
}

}  // namespace metrics
