// The tenant refresher tells the sweeper when the tenants of its first successful listing are
// in the tenant map. However late that listing succeeds (an outage at start, with
// ON_API_FAILURE=continue), the first sweep over its tenants then starts within the start-up
// delay of a first sweep, as it does at start, rather than after a pause that the sweeps over
// no tenant set meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

namespace inventory {

class TenantsArrival {
 public:
  using Clock = std::chrono::steady_clock;

  TenantsArrival() = default;
  TenantsArrival(const TenantsArrival&) = delete;
  TenantsArrival& operator=(const TenantsArrival&) = delete;

  // The refresher: a successful listing's tenants are all in the map. Only the first call counts.
  void tenantsStored();
  // When the first listing's tenants were stored; none before.
  std::optional<Clock::time_point> firstStored() const;
  // Sleeps until `wake`, or until the first listing's tenants are stored when they were not yet.
  // Returns false, early, when a stop is requested.
  bool sleepUntil(Clock::time_point wake, const std::stop_token& stop) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable_any stored_;
  std::optional<Clock::time_point> first_;
};

}  // namespace inventory
