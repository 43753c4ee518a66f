// Who may put a password through bcrypt, and when (internal to the server).
//
// bcrypt costs tens of milliseconds of CPU on purpose, so wrong passwords sent by many clients
// at once could keep every core busy. A credential that passed before is remembered and never
// comes here. For the others:
// - one check runs at a time, in the order asked;
// - after a check that fails, the next one waits as long as that one took, so that failing
//   checks take at most half of one core;
// - a client address has one check running or waiting at a time, and after its fifth failure
//   in a row it must wait before its next check: 1 s, doubled with each further failure, up
//   to a minute. A check that passes clears the address's failures, and so do ten minutes
//   without a check.
// A request refused here is answered 429 with the time to wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <unordered_map>

#include "internal/client_address.hpp"

namespace http {

class PasswordGate {
 public:
  using Clock = std::chrono::steady_clock;

  struct Settings {
    std::chrono::milliseconds queueWait{5000};  // longest wait for a turn
    std::chrono::milliseconds firstBackoff{1000};
    std::chrono::milliseconds maxBackoff{60000};
  };
  // How many addresses are remembered at the most; beyond it the longest quiet are forgotten.
  static constexpr std::size_t kAddresses = 4096;

  explicit PasswordGate(Settings settings) : settings_(settings) {}

  // A turn at checking a password for a client at `address`. Waits for the check in progress
  // and the pause after it, in turn, at most the queue wait. Zero when the turn is given;
  // otherwise how long the client should wait before it asks again (at least 1 s).
  std::chrono::seconds enter(const ClientAddress& address);
  // Ends the turn that enter() gave, with the check's outcome and how long it took.
  void leave(const ClientAddress& address, bool passed, Clock::duration took);

  // Checks running or waiting now.
  std::size_t inFlight() const;

 private:
  struct Record {
    int failures = 0;  // in a row
    Clock::time_point blockedUntil{};
    Clock::time_point lastSeen{};
    bool active = false;  // a check of this address runs or waits
  };

  Record& recordFor(const ClientAddress& address, Clock::time_point now);

  const Settings settings_;
  mutable std::mutex lock_;
  std::condition_variable turn_;
  bool checking_ = false;
  Clock::time_point freeAt_{};    // when a check may start after a failed one
  std::list<const void*> queue_;  // the waiting requests, in order
  std::unordered_map<ClientAddress, Record, ClientAddressHash> addresses_;
};

}  // namespace http
