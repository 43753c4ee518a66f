/*
 * Records when tenants were first stored, and lets threads sleep until then, until a deadline or
 * until a stop request.
 */
#include "inventory/tenants_arrival.hpp"

namespace inventory {

void TenantsArrival::tenantsStored() {
  {
    std::lock_guard guard(lock_);
    if (first_) return;
    first_ = Clock::now();
  }
  stored_.notify_all();
}

std::optional<TenantsArrival::Clock::time_point> TenantsArrival::firstStored() const {
  std::lock_guard guard(lock_);
  return first_;
}

bool TenantsArrival::sleepUntil(Clock::time_point wake, const std::stop_token& stop) const {
  std::unique_lock guard(lock_);
  // Once a first time is recorded, this returns immediately, however far off `wake` is.
  stored_.wait_until(guard, stop, wake, [this] { return first_.has_value(); });
  return !stop.stop_requested();
}

}  // namespace inventory
