// What requests in progress may hold (internal to the server).
//
// Every connection counts what it holds on a Meter: its read buffer, the head as the parser
// keeps it, the copy of the request a handler gets, and its TLS session. Two parts are its own:
// the TLS session, whose size OpenSSL bounds, and an allowance of a few kilobytes, enough for
// a small request such as a scrape. The number of connections is bounded, so these are too,
// and an admitted connection can always finish its handshake and be served a small request.
// Beyond them a connection draws on the server's MemoryBudget, shared by all: what a client
// can make grow (a head up to a megabyte, a chunk's head, many fields) is bounded there. When
// the budget cannot spare what a request needs, that request is refused; the others carry on.
#pragma once

#include <atomic>
#include <cstddef>
#include <limits>
#include <new>

namespace http {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t limit) : limit_(limit) {}

  // Takes `bytes` from the budget; false, taking nothing, when they are not there.
  bool take(std::size_t bytes);
  void give(std::size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

  std::size_t held() const { return held_.load(std::memory_order_relaxed); }
  std::size_t limit() const { return limit_; }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> held_{0};
};

// Thrown by a MeteredAllocator when the meter refuses an allocation: the request in progress
// asks for more than its connection may hold.
struct OverBudget : std::bad_alloc {
  const char* what() const noexcept override {
    return "the request needs more memory than the server spares";
  }
};

// What one connection holds. Used by the connection's own thread only.
class Meter {
 public:
  // Without a budget nothing is refused (a connection served on its own, in tests).
  Meter(MemoryBudget* budget, std::size_t allowance) : budget_(budget), allowance_(allowance) {}
  ~Meter();
  Meter(const Meter&) = delete;
  Meter& operator=(const Meter&) = delete;

  // Counts `bytes` more; false, counting nothing, when the budget cannot spare them.
  bool take(std::size_t bytes);
  void give(std::size_t bytes);
  // Counts `bytes` that the connection holds in its own right, as its TLS session: they widen
  // its allowance and draw nothing from the budget.
  void own(std::size_t bytes) {
    allowance_ += bytes;
    held_ += bytes;
  }
  void disown(std::size_t bytes) {
    allowance_ -= bytes;
    held_ -= bytes;
  }

  std::size_t held() const { return held_; }

 private:
  MemoryBudget* budget_;
  std::size_t allowance_;
  std::size_t held_ = 0;
  std::size_t drawn_ = 0;  // the part of held_ taken from the budget
};

// An allocator that counts what it hands out on a meter, with the allocator's own overhead
// (a header of 16 bytes, sizes rounded up to 16), and throws OverBudget when the meter
// refuses. Without a meter it counts nothing.
template <class T>
class MeteredAllocator {
 public:
  using value_type = T;

  MeteredAllocator() noexcept = default;
  explicit MeteredAllocator(Meter* meter) noexcept : meter_(meter) {}
  template <class U>
  MeteredAllocator(const MeteredAllocator<U>& other) noexcept : meter_(other.meter()) {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T) / 2) throw std::bad_array_new_length();
    if (meter_ && !meter_->take(cost(n))) throw OverBudget();
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    ::operator delete(p);
    if (meter_) meter_->give(cost(n));
  }

  Meter* meter() const noexcept { return meter_; }
  template <class U>
  bool operator==(const MeteredAllocator<U>& other) const noexcept {
    return meter_ == other.meter();
  }

 private:
  static std::size_t cost(std::size_t n) { return (n * sizeof(T) + 31) / 16 * 16; }

  Meter* meter_ = nullptr;
};

}  // namespace http
