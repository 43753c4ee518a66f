// A bump allocator for the texts and label arrays of one gathering.
//
// A gathering may hold a hundred thousand samples with several labels each; giving each label
// text a heap allocation of its own would dominate the cost of a scrape. The arena hands out
// slices of large blocks instead and frees them all at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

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
    if (text.empty()) return {};
    char* out = static_cast<char*>(Allocate(text.size(), 1));
    std::memcpy(out, text.data(), text.size());
    return {out, text.size()};
  }

  void* Allocate(std::size_t size, std::size_t align) {
    std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
    if (size + pad > left_) {
      NewBlock(size + align);
      pad = (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
    }
    char* out = next_ + pad;
    next_ = out + size;
    left_ -= size + pad;
    return out;
  }

 private:
  void NewBlock(std::size_t atLeast);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t nextBlockSize_ = 64 * 1024;
};

}  // namespace metrics
