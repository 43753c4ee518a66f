#include "internal/connection_table.hpp"

#include <sys/socket.h>

#include <tuple>

namespace http {

void ConnectionTable::Slot::waiting() {
  waitingSince_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  int expected = kBusy;
  // A connection being closed stays so.
  state_.compare_exchange_strong(expected, kWaiting, std::memory_order_acq_rel);
}

bool ConnectionTable::Slot::busy() {
  int expected = kWaiting;
  if (state_.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel)) return true;
  return expected == kBusy;
}

std::shared_ptr<ConnectionTable::Slot> ConnectionTable::admit(int fd, const ClientAddress& address,
                                                              std::chrono::milliseconds patience) {
  std::unique_lock guard(lock_);
  if (slots_.size() >= ceiling_) {
    if (!makeRoom(address)) return nullptr;
    // The closed connection's thread ends as soon as it wakes up.
    if (!changed_.wait_for(guard, patience, [this] { return slots_.size() < ceiling_; })) return nullptr;
  }
  auto slot = std::make_shared<Slot>();
  slot->fd_ = fd;
  slot->address_ = address;
  slots_.push_back(slot);
  slot->at_ = std::prev(slots_.end());
  ++perAddress_[address];
  return slot;
}

bool ConnectionTable::makeRoom(const ClientAddress& address) {
  auto own = perAddress_.find(address);
  const std::size_t newcomer = (own == perAddress_.end() ? 0 : own->second) + 1;
  // A connection that turns busy while it is being chosen is passed over on the next round.
  for (int round = 0; round < 8; ++round) {
    Slot* chosen = nullptr;
    std::tuple<std::size_t, bool, Clock::rep> chosenRank{};
    for (const std::shared_ptr<Slot>& slot : slots_) {
      if (slot->fd_ < 0 || slot->state_.load(std::memory_order_acquire) != Slot::kWaiting) continue;
      const bool sameAddress = slot->address_ == address;
      const std::size_t held = perAddress_[slot->address_] + (sameAddress ? 1 : 0);
      // Most connections held by its address, then never served, then waiting longest.
      std::tuple<std::size_t, bool, Clock::rep> rank{held, !slot->served_.load(std::memory_order_relaxed),
                                                     -slot->waitingSince_.load(std::memory_order_relaxed)};
      if (!chosen || rank > chosenRank) {
        chosen = slot.get();
        chosenRank = rank;
      }
    }
    if (!chosen) return false;
    if (!(chosen->address_ == address) && newcomer > std::get<0>(chosenRank)) return false;
    int expected = Slot::kWaiting;
    if (!chosen->state_.compare_exchange_strong(expected, Slot::kClosing, std::memory_order_acq_rel))
      continue;
    // Wakes the connection's thread wherever it waits; its socket stays open until it lets go.
    ::shutdown(chosen->fd_, SHUT_RDWR);
    return true;
  }
  return false;
}

void ConnectionTable::letGoOfSocket(Slot& slot) {
  std::lock_guard guard(lock_);
  slot.fd_ = -1;
}

void ConnectionTable::leave(Slot& slot) {
  std::lock_guard guard(lock_);
  auto count = perAddress_.find(slot.address_);
  if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
  slots_.erase(slot.at_);
  changed_.notify_all();
}

std::size_t ConnectionTable::size() const {
  std::lock_guard guard(lock_);
  return slots_.size();
}

bool ConnectionTable::waitForNone(std::chrono::milliseconds limit) const {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, limit, [this] { return slots_.empty(); });
}

}  // namespace http
