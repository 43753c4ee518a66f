/*
 * Counts memory against a shared limit: a meter uses up its own allowance first and draws only the
 * excess from the budget, if it has one.
 */
#include "internal/memory_budget.hpp"

namespace http {

bool MemoryBudget::take(std::size_t bytes) {
  std::size_t held = held_.load(std::memory_order_relaxed);
  do {
    // Testing `bytes` first keeps `limit_ - bytes` from wrapping below zero.
    if (bytes > limit_ || held > limit_ - bytes) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
  return true;
}

Meter::~Meter() {
  if (budget_ && drawn_ > 0) budget_->give(drawn_);
}

bool Meter::take(std::size_t bytes) {
  const std::size_t held = held_ + bytes;
  const std::size_t beyond = held > allowance_ ? held - allowance_ : 0;
  if (budget_ && beyond > drawn_) {
    // With allowance 16 and 10 held, taking 10 more draws 4. A refusal changes nothing.
    if (!budget_->take(beyond - drawn_)) return false;
    drawn_ = beyond;
  }
  held_ = held;
  return true;
}

void Meter::give(std::size_t bytes) {
  held_ = bytes > held_ ? 0 : held_ - bytes;
  const std::size_t beyond = held_ > allowance_ ? held_ - allowance_ : 0;
  if (budget_ && drawn_ > beyond) {
    budget_->give(drawn_ - beyond);
    drawn_ = beyond;
  }
}

}  // namespace http
