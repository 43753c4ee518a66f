#include "metrics/mapped_memory.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace metrics {

void* AllocateLarge(std::size_t size) {
  if (size < kMappedFrom) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return block;
}

void FreeLarge(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  if (size < kMappedFrom) {
    std::free(block);
    return;
  }
  munmap(block, size);
}

}  // namespace metrics
