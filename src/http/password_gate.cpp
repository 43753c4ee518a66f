/*
 * Lets password checks run one at a time, in order of arrival, and slows down addresses that keep
 * failing. A caller enters, runs its check only if the wait returned is 0, and then must leave
 * with the outcome, which frees the turn for the next in line. One lock guards the queue, the
 * running flag and the records by address.
 */
#include "internal/password_gate.hpp"

#include <algorithm>

namespace http {
namespace {

using namespace std::chrono_literals;

// Failures this long ago are forgiven.
constexpr auto kForgetAfter = 10min;
// Failures in a row after which an address must wait before its next check: a person who
// mistypes a password a few times is not made to wait.
constexpr int kFreeFailures = 5;

// Rounds up to at least 1, since 0 from enter means "go ahead": 200 ms gives 1 s.
std::chrono::seconds wholeSeconds(PasswordGate::Clock::duration wait) {
  return std::max<std::chrono::seconds>(1s, std::chrono::ceil<std::chrono::seconds>(wait));
}

}  // namespace

PasswordGate::Record& PasswordGate::recordFor(const ClientAddress& address, Clock::time_point now) {
  auto found = addresses_.find(address);
  if (found == addresses_.end()) {
    if (addresses_.size() >= kAddresses) {
      // Forgets the address quiet for longest among those with nothing running or waiting.
      auto oldest = addresses_.end();
      for (auto it = addresses_.begin(); it != addresses_.end(); ++it) {
        if (!it->second.active &&
            (oldest == addresses_.end() || it->second.lastSeen < oldest->second.lastSeen))
          oldest = it;
      }
      // When every record is active none is dropped, and the table grows past kAddresses; enter
      // relies on its record staying while it waits.
      if (oldest != addresses_.end()) addresses_.erase(oldest);
    }
    found = addresses_.emplace(address, Record{}).first;
  }
  Record& record = found->second;
  if (now - record.lastSeen > kForgetAfter) record.failures = 0;
  record.lastSeen = now;
  return record;
}

std::chrono::seconds PasswordGate::enter(const ClientAddress& address) {
  std::unique_lock guard(lock_);
  Clock::time_point now = Clock::now();
  Record& record = recordFor(address, now);
  if (now < record.blockedUntil) return wholeSeconds(record.blockedUntil - now);
  if (record.active) return 1s;
  record.active = true;
  int me = 0;
  auto place = queue_.insert(queue_.end(), &me);
  const Clock::time_point deadline = now + settings_.queueWait;
  while (true) {
    now = Clock::now();
    // The address of the local `me` marks this caller's place in the queue.
    const bool next = queue_.front() == &me && !checking_;
    if (next && now >= freeAt_) break;
    if (now >= deadline) {
      queue_.erase(place);
      record.active = false;
      // The next in line may now be at the front and must look again.
      turn_.notify_all();
      return 1s;
    }
    turn_.wait_until(guard, next ? std::min(deadline, freeAt_) : deadline);
  }
  queue_.erase(place);
  checking_ = true;
  return 0s;
}

void PasswordGate::leave(const ClientAddress& address, bool passed, Clock::duration took) {
  std::lock_guard guard(lock_);
  const Clock::time_point now = Clock::now();
  checking_ = false;
  Record& record = recordFor(address, now);
  record.active = false;
  if (passed) {
    record.failures = 0;
    record.blockedUntil = {};
  } else {
    // After a failed check the gate rests for as long as the check took.
    freeAt_ = now + took;
    if (++record.failures >= kFreeFailures) {
      // The fifth failure waits firstBackoff, the sixth twice that, the seventh four times; the
      // cap of 16 bounds the shift.
      const int doublings = std::min(record.failures - kFreeFailures, 16);
      record.blockedUntil =
          now + std::min<Clock::duration>(settings_.firstBackoff * (1 << doublings), settings_.maxBackoff);
    }
  }
  turn_.notify_all();
}

std::size_t PasswordGate::inFlight() const {
  std::lock_guard guard(lock_);
  return queue_.size() + (checking_ ? 1 : 0);
}

}  // namespace http
