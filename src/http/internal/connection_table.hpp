// The connections a server holds, and the ceiling on their number (internal to the server).
//
// Every connection has a thread, so the ceiling bounds the threads too. When it is reached, a
// new connection makes room by closing a connection that waits for its client (to finish a
// handshake, to send a request or the rest of one, or to read an answer) rather than one the
// server is working for. The one closed belongs to the client address that holds the most
// connections, so that clients who hold many cannot crowd out one who holds a few; among its
// connections, one that was never served a request goes first, then the one that has waited
// longest. A new connection from an address that already holds more than any address with a
// connection to close is refused instead, and so is one that finds nothing to close.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "internal/client_address.hpp"

namespace http {

class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;

  // One admitted connection, shared by the table and the connection's thread.
  class Slot {
   public:
    // From now on the connection waits for its client: it may be closed to make room.
    void waiting();
    // The wait is over and the server works for the connection again. False when the
    // connection was closed to make room meanwhile: it must end.
    bool busy();
    // The connection answered a request of a client allowed on the page.
    void served() { served_.store(true, std::memory_order_relaxed); }

   private:
    friend class ConnectionTable;
    enum State { kBusy, kWaiting, kClosing };

    int fd_;  // guarded by the table's lock; -1 once the connection let go of its socket
    ClientAddress address_;
    std::atomic<int> state_{kBusy};
    std::atomic<Clock::rep> waitingSince_{0};
    std::atomic<bool> served_{false};
    std::list<std::shared_ptr<Slot>>::iterator at_;
  };

  explicit ConnectionTable(std::size_t ceiling) : ceiling_(ceiling) {}

  // A slot for a new connection on socket `fd` from `address`. At the ceiling it closes a
  // connection to make room, as said above, and waits at most `patience` for it to end; null
  // when the new connection is refused.
  std::shared_ptr<Slot> admit(int fd, const ClientAddress& address, std::chrono::milliseconds patience);
  // The connection is about to close its socket: the table never touches it again.
  void letGoOfSocket(Slot& slot);
  // The connection has ended: its place is free.
  void leave(Slot& slot);

  std::size_t size() const;
  std::size_t ceiling() const { return ceiling_; }
  // Waits until no connection is held, at most `limit`; true when none is.
  bool waitForNone(std::chrono::milliseconds limit) const;

 private:
  // Chooses the connection to close for a newcomer from `address` and starts closing it;
  // false when there is none to close.
  bool makeRoom(const ClientAddress& address);

  const std::size_t ceiling_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::list<std::shared_ptr<Slot>> slots_;
  std::unordered_map<ClientAddress, std::size_t, ClientAddressHash> perAddress_;
};

}  // namespace http
