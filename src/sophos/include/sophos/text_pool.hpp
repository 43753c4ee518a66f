// The storage behind Text and List: bytes handed out from large blocks, never moved and
// never freed before the pool itself. Interning keeps one copy of each distinct text and of
// each distinct list; the index that finds them is only needed while records are being
// made, and seal() lets it go.
//
// One thread at a time may add to a pool; once sealed and shared it is only read. The
// process-wide pool (shared()) takes a lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sophos/text.hpp"

namespace sophos {

class TextPool {
 public:
  // Whether the pool looks values up to keep one copy of each. A pool whose records are read
  // once and dropped (an alert page, counted as it comes) is quicker without: each value is
  // then copied as it comes, repeated or not.
  enum class Interning { on, off };

  TextPool() = default;
  explicit TextPool(Interning interning) : interning_(interning) {}
  TextPool(const TextPool&) = delete;
  TextPool& operator=(const TextPool&) = delete;

  // The text with these bytes: the same Text for the same bytes until seal() (interning on).
  Text intern(std::string_view text);

  // The list with these items. Items are compared byte for byte, which finds equal lists
  // when their texts came from this pool (interned texts are equal exactly when their
  // pointers are).
  template <class T>
  List<T> intern(std::span<const T> items) {
    static_assert(std::is_trivially_copyable_v<T> && std::has_unique_object_representations_v<T>,
                  "list items are stored and compared as bytes");
    static_assert(alignof(T) <= 8);
    if (items.empty()) return {};
    return List<T>(
        internBytes(std::string_view(reinterpret_cast<const char*>(items.data()), items.size_bytes()),
                    items.size()),
        0);
  }

  // Drops the interning index; what was handed out stays valid.
  void seal();

  // Bytes held in blocks (used and unused).
  std::size_t reserved() const { return reserved_; }

  // Texts and lists made outside any decoder go to this pool, which is never freed; use it
  // only under its lock.
  static TextPool& shared();
  static std::mutex& sharedLock();

 private:
  friend const char* detail::sharedList(std::string_view, std::size_t);
  char* allocate(std::size_t size, std::size_t align);
  const char* internBytes(std::string_view bytes, std::size_t count);

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t reserved_ = 0;
  Interning interning_ = Interning::on;
  // Finds entries by their bytes: open addressing with linear probing, kept at most half
  // full. An entry is its bytes' length (4 bytes) then, for a list, its item count (4 bytes),
  // then the bytes; texts and lists go to separate indexes.
  class Index {
   public:
    const char* find(std::string_view bytes, std::uint64_t hash, std::size_t header) const;
    void add(const char* entry, std::uint64_t hash, std::size_t header);
    void clear();

   private:
    struct Slot {
      std::uint64_t hash = 0;
      const char* entry = nullptr;
    };
    void grow(std::size_t header);
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
  };
  Index texts_;
  Index lists_;
};

}  // namespace sophos
