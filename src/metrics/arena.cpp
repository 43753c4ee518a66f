#include "metrics/arena.hpp"

#include <algorithm>

namespace metrics {

void Arena::NewBlock(std::size_t atLeast) {
  // Blocks double up to 1 MiB so that small gatherings stay small and large ones need few blocks.
  std::size_t size = std::max(atLeast, nextBlockSize_);
  nextBlockSize_ = std::min<std::size_t>(nextBlockSize_ * 2, 1024 * 1024);
  blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
  next_ = blocks_.back().get();
  left_ = size;
}

}  // namespace metrics
