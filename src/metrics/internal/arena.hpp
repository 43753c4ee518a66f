// A bump allocator for the texts and label arrays of one gathering.
//
// A gathering may hold a hundred thousand samples with several labels each; giving each label
// text a heap allocation of its own would dominate the cost of a scrape. The arena hands out
// slices of large blocks instead and frees them all at once. Reset() keeps the blocks, so an
// arena reused from gathering to gathering stops asking the system for memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/mapped_memory.hpp"

namespace metrics {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Room for `count` objects of a trivially destructible type, uninitialised.
  template <class T>
  T* AllocateArray(std::size_t count) {
    static_assert(std::is_trivially_destructible_v<T>);
    return static_cast<T*>(Allocate(sizeof(T) * count, alignof(T)));
  }

  std::string_view Copy(std::string_view text) {
    if (text.empty()) return std::string_view("", 0);  // never a null pointer: texts go to memcpy
    char* out = static_cast<char*>(Allocate(text.size(), 1));
    std::memcpy(out, text.data(), text.size());
    return {out, text.size()};
  }

  void* Allocate(std::size_t size, std::size_t align) {
    std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
    if (size + pad > left_) {
      NextBlock(size + align);
      pad = (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
    }
    char* out = next_ + pad;
    next_ = out + size;
    left_ -= size + pad;
    return out;
  }

 private:
  // Makes the allocation continue in a later block (kept from before, or new) of at least
  // `atLeast` bytes.
  void NextBlock(std::size_t atLeast);

 public:
  // Forgets every allocation but keeps the blocks for reuse.
  void Reset();
  // Exchanges the blocks and allocations of two arenas.
  void Swap(Arena& other) noexcept;
  // Forgets `at` and every allocation made after it; `at` must be what an allocation of this
  // arena returned since its last Reset().
  void RollBackTo(const void* at);
  std::size_t capacity() const;
  // For a gathering that will need about `bytes`: when the arena holds less, its next block is
  // as large (up to a huge page), rather than one of the small blocks a small gathering grows
  // through.
  void Expect(std::size_t bytes);

 private:
  struct BlockFree {
    std::size_t size;
    void operator()(char* block) const noexcept { FreeLarge(block, size, Pages::Huge); }
  };
  struct Block {
    std::unique_ptr<char[], BlockFree> data;
    std::size_t size;
  };
  std::vector<Block> blocks_;
  std::size_t current_ = 0;  // index of the block being filled, when there is one
  char* next_ = nullptr;
  std::size_t left_ = 0;
  // The first block comes from the heap (see kMappedFrom), so that a small gathering maps nothing.
  std::size_t nextBlockSize_ = 32 * 1024;
};

}  // namespace metrics
