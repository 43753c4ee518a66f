// The bytes a connection has read and the parser has not yet taken (internal to the server).
//
// It holds nothing while the connection is idle. When bytes arrive it takes one page, and it
// doubles only when the parser needs more bytes than it holds (a head, a chunk's head or a
// trailer must be whole to be parsed), up to a fixed size. Each size is counted on the
// connection's meter before it is taken. Its memory is mapped for it alone, so that it goes
// back to the system as soon as it is let go, however large it grew.
#pragma once

#include <cstddef>
#include <string_view>

#include "internal/memory_budget.hpp"

namespace http {

class ReadBuffer {
 public:
  ReadBuffer(Meter& meter, std::size_t maxSize) : meter_(meter), maxSize_(maxSize) {}
  ~ReadBuffer() { release(); }
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  // The bytes read and not yet consumed.
  std::string_view data() const { return {storage_ + begin_, end_ - begin_}; }
  bool empty() const { return begin_ == end_; }
  void consume(std::size_t n);

  enum class Room { Ready, Full, OverBudget };
  // Makes room to read into: moves the unconsumed bytes to the front, or takes a first page,
  // or doubles. Full when the buffer is at its largest and holds nothing consumed; OverBudget
  // when the meter refuses a larger size.
  Room makeRoom();
  // Where to read to, once makeRoom() said Ready; commit() what was read there.
  char* space() { return storage_ + end_; }
  std::size_t spaceSize() const { return capacity_ - end_; }
  void commit(std::size_t n) { end_ += n; }

  // Gives the memory back when nothing is left in it; a connection calls it when it goes idle.
  void releaseIfEmpty() {
    if (empty()) release();
  }
  // Gives the memory back, and what was in it with it.
  void release();
  std::size_t capacity() const { return capacity_; }

 private:
  Meter& meter_;
  const std::size_t maxSize_;
  char* storage_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace http
