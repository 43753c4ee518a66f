// The two refresh routines (routines.hpp) on threads the object owns.
#pragma once

#include <cstddef>
#include <memory>
#include <thread>

#include "inventory/listings.hpp"
#include "inventory/routines.hpp"
#include "inventory/tenants_arrival.hpp"

namespace inventory {

// The two tasks on threads of their own, for as long as the object lives (in the process: for
// its whole life). Stopping them, or letting the object go, ends the refresher at once and the
// sweeper once a sweep under way is over, and waits for both threads to end. The refresher tells
// the sweeper when its first listing's tenants are stored (tenants_arrival.hpp).
class RefreshTasks {
 public:
  // Starts the refresher, then the sweeper. The maps, the health and whatever the listings
  // use must outlive the tasks.
  RefreshTasks(const Inventory& inventory, const Listings& listings, const RefreshPeriods& periods,
               size_t sweepConcurrency);
  RefreshTasks(RefreshTasks&&) = default;
  RefreshTasks& operator=(RefreshTasks&&) = default;
  ~RefreshTasks() { stop(); }

  void stop();

 private:
  std::jthread refresher_;
  std::jthread sweeper_;
  // On the heap, so that it stays where the threads see it when the object moves; last, so that a
  // move into a running object ends its threads before their own goes.
  std::unique_ptr<TenantsArrival> arrival_;
};

}  // namespace inventory
