// The two refresh routines (routines.hpp) on threads the object owns.
#pragma once

#include <cstddef>
#include <thread>

#include "inventory/listings.hpp"
#include "inventory/routines.hpp"

namespace inventory {

// The two tasks on threads of their own, for as long as the object lives (in the process: for
// its whole life). Stopping them, or letting the object go, ends the refresher at once and the
// sweeper once a sweep under way is over, and waits for both threads to end.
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
};

}  // namespace inventory
