// Memory for a gathering's large buffers, taken from the system and handed back to it as soon
// as it is freed.
//
// A page of tens of thousands of samples needs megabytes of scratch memory while it is being
// gathered. Scrapes run at once without limit, each on its own thread; had that memory come
// from the C library's heap, it would stay with the process at the level of the busiest
// moment, scattered over the allocator's per-thread arenas, long after the scrapes ended.
// Blocks from 64 KiB up are therefore mapped and unmapped directly; smaller ones use the heap.
#pragma once

#include <cstddef>
#include <new>
#include <string_view>

namespace metrics {

inline constexpr std::size_t kMappedFrom = 64 * 1024;

// `size` bytes aligned for any object; throws std::bad_alloc when the system refuses.
void* AllocateLarge(std::size_t size);
// Frees what AllocateLarge(size) returned, given the same size.
void FreeLarge(void* block, std::size_t size) noexcept;

// A standard allocator over AllocateLarge and FreeLarge, for a gathering's vectors.
template <class T>
struct MappedAllocator {
  using value_type = T;

  MappedAllocator() = default;
  template <class U>
  MappedAllocator(const MappedAllocator<U>&) noexcept {}  // NOLINT: allocators convert implicitly

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateLarge(count * sizeof(T)));
  }
  void deallocate(T* items, std::size_t count) noexcept { FreeLarge(items, count * sizeof(T)); }

  template <class U>
  bool operator==(const MappedAllocator<U>&) const noexcept {
    return true;
  }
};

// A run of bytes that grows at its end, in memory from AllocateLarge: a kept page of
// megabytes goes back to the system as soon as the last reader lets it go. Growing a mapped
// run remaps it rather than copying it.
class MappedBytes {
 public:
  MappedBytes() = default;
  MappedBytes(MappedBytes&& other) noexcept;
  MappedBytes& operator=(MappedBytes&& other) noexcept;
  ~MappedBytes();

  void Append(std::string_view bytes);
  // Room for at least `size` more bytes at the end; mark what was written with Commit.
  char* Reserve(std::size_t size);
  void Commit(std::size_t size) { size_ += size; }
  // Gives back the room beyond the bytes held.
  void ShrinkToFit();
  // Forgets the bytes but keeps the room, so that filling it again touches no new memory.
  void Clear() { size_ = 0; }
  // Forgets the bytes after the first `size`, keeping the room.
  void KeepFirst(std::size_t size) {
    if (size < size_) size_ = size;
  }

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

 private:
  void Resize(std::size_t capacity);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace metrics
