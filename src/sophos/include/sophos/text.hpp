// Compact, immutable texts and lists for the records the inventory keeps in large numbers.
//
// A Text is one pointer to bytes that live in a TextPool: a length, then the bytes. A List<T>
// is one pointer to a length and a count, then the items. Neither owns what it points to; whoever keeps
// the records keeps their pool alive (a decoded endpoint list holds its pool). A pool interns
// what it is given, so repeated values (statuses, versions, product codes, the tenant's own
// ID and name, whole lists of service details) are stored once per pool.
//
// A Text or List made from an ordinary string or list (a constant, a test's value) goes to
// one process-wide pool that lives as long as the process, so such a Text is made only on
// purpose (the constructors are explicit): decoders and the inventory use pools of their own.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace sophos {

namespace detail {
// The entry of a list with these item bytes in the process-wide pool.
const char* sharedList(std::string_view itemBytes, std::size_t count);
}  // namespace detail

class Text {
 public:
  constexpr Text() = default;
  // Copy the bytes into the process-wide pool, which is never freed.
  explicit Text(std::string_view text);
  explicit Text(const char* text) : Text(std::string_view(text)) {}
  explicit Text(const std::string& text) : Text(std::string_view(text)) {}

  std::string_view view() const {
    if (entry_ == nullptr) return {};
    std::uint32_t size;
    std::memcpy(&size, entry_, sizeof size);
    return {entry_ + sizeof size, size};
  }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return entry_ == nullptr; }

  friend bool operator==(const Text& a, const Text& b) {
    return a.entry_ == b.entry_ || a.view() == b.view();
  }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const Text& a, const std::string& b) { return a.view() == b; }

 private:
  friend class TextPool;
  explicit Text(const char* entry, int) : entry_(entry) {}

  const char* entry_ = nullptr;  // null for the empty text
};

std::ostream& operator<<(std::ostream& out, const Text& text);

template <class T>
class List {
 public:
  using value_type = T;
  using const_iterator = const T*;
  using iterator = const T*;
  using size_type = std::size_t;

  constexpr List() = default;
  // Copy the items into the process-wide pool, which is never freed.
  explicit List(std::initializer_list<T> items) : List(std::span<const T>(items.begin(), items.size())) {}
  explicit List(const std::vector<T>& items) : List(std::span<const T>(items)) {}
  explicit List(std::span<const T> items)
      : entry_(items.empty()
                   ? nullptr
                   : detail::sharedList(
                         std::string_view(reinterpret_cast<const char*>(items.data()), items.size_bytes()),
                         items.size())) {}

  std::size_t size() const {
    if (entry_ == nullptr) return 0;
    std::uint32_t count;
    std::memcpy(&count, entry_ + 4, sizeof count);  // after the length of the items in bytes
    return count;
  }
  bool empty() const { return entry_ == nullptr; }
  const T* begin() const {
    return entry_ == nullptr ? nullptr : reinterpret_cast<const T*>(entry_ + kHeader);
  }
  const T* end() const { return begin() + size(); }
  const T& operator[](std::size_t i) const { return begin()[i]; }
  const T& at(std::size_t i) const {
    if (i >= size()) throw std::out_of_range("List::at");
    return begin()[i];
  }
  const T& front() const { return *begin(); }
  const T& back() const { return end()[-1]; }

  friend bool operator==(const List& a, const List& b) { return a.entry_ == b.entry_ || equalItems(a, b); }
  template <class Range>
  requires(!std::is_same_v<Range, List>) friend bool operator==(const List& a, const Range& b) {
    return equalItems(a, b);
  }

 private:
  friend class TextPool;
  static constexpr std::size_t kHeader = 8;
  explicit List(const char* entry, int) : entry_(entry) {}

  template <class Range>
  static bool equalItems(const List& a, const Range& b) {
    if (a.size() != std::size(b)) return false;
    auto other = std::begin(b);
    for (const T& item : a) {
      if (!(item == *other)) return false;
      ++other;
    }
    return true;
  }

  const char* entry_ = nullptr;  // null for the empty list
};

}  // namespace sophos
