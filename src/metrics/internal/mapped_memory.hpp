// Memory for a gathering's large buffers, taken from the system and handed back to it as soon
// as it is freed.
//
// A page of tens of thousands of samples needs megabytes of scratch memory while it is being
// gathered. Scrapes run at once without limit, each on its own thread; had that memory come
// from the C library's heap, it would stay with the process at the level of the busiest
// moment, scattered over the allocator's per-thread arenas, long after the scrapes ended.
// Blocks from 64 KiB up are therefore mapped and unmapped directly; smaller ones use the heap.
//
// A gathering's storage is filled from fresh memory whenever the pool holds none idle, and the
// system charges a fault for each page of it touched first, a price that varies widely from
// host to host (tens of microseconds for 4 KiB in some virtual machines). Its blocks from
// 128 KiB up are therefore mapped in whole huge pages where the system allows it (Pages::Huge):
// one fault for 2 MiB; its smaller ones, all a small gathering has, stay small-paged. Memory kept for long
// (kept pages, gatherings at rest) uses small pages, so that it holds no more than it fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

namespace metrics {

inline constexpr std::size_t kMappedFrom = 64 * 1024;
inline constexpr std::size_t kHugePage = 2 * 1024 * 1024;
inline constexpr std::size_t kHugeFrom = 128 * 1024;

// The pages a large block is mapped in: small ones (4 KiB), or huge ones for blocks of
// kHugeFrom and more: 2 MiB-aligned, rounded up to whole huge pages and advised as such. Where
// the system gives no huge pages (the advice refused, or not heeded), the block is small-paged.
enum class Pages : std::uint8_t { Small, Huge };

// `size` bytes aligned for any object; throws std::bad_alloc when the system refuses.
void* AllocateLarge(std::size_t size, Pages pages = Pages::Small);
// Frees what AllocateLarge(size, pages) returned, given the same size and pages.
void FreeLarge(void* block, std::size_t size, Pages pages = Pages::Small) noexcept;
// The memory a block of `size` takes once written: in huge pages, whole huge pages.
std::size_t MappedSize(std::size_t size, Pages pages);

// A standard allocator over AllocateLarge and FreeLarge, for a gathering's vectors.
template <class T, Pages kPages = Pages::Small>
struct MappedAllocator {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = MappedAllocator<U, kPages>;
  };

  MappedAllocator() = default;
  template <class U>
  MappedAllocator(const MappedAllocator<U, kPages>&) noexcept {}  // NOLINT: allocators convert implicitly

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateLarge(count * sizeof(T), kPages));
  }
  void deallocate(T* items, std::size_t count) noexcept { FreeLarge(items, count * sizeof(T), kPages); }

  template <class U>
  bool operator==(const MappedAllocator<U, kPages>&) const noexcept {
    return true;
  }
};

// The vectors of a gathering's storage, filled anew at every gathering.
template <class T>
using GatherVector = std::vector<T, MappedAllocator<T, Pages::Huge>>;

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
