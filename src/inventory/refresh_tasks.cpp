/*
 * Runs the tenant refresher and the sweeper on a thread each, from construction until stop().
 */
#include "inventory/refresh_tasks.hpp"

#include "log/log.hpp"

namespace inventory {

// The outer lambdas capture copies, so the threads do not depend on the caller's arguments living
// on; the inner ones refer to those copies.
RefreshTasks::RefreshTasks(const Inventory& inventory, const Listings& listings,
                           const RefreshPeriods& periods, size_t sweepConcurrency)
    : refresher_([=](std::stop_token stop) {
        logging::RunTask("tenant refresher", [&] {
          routineTenants(inventory, listings, periods.tenants, stop, periods.tenantsAfterFailure);
        });
      }),
      sweeper_([=](std::stop_token stop) {
        logging::RunTask("sweeper", [&] {
          routineFirewallsAndEndpoints(inventory, listings, periods, sweepConcurrency, stop);
        });
      }) {}

void RefreshTasks::stop() {
  // Both are asked to stop before either is joined, so they wind down together. The joinable
  // checks let stop() be called again.
  refresher_.request_stop();
  sweeper_.request_stop();
  if (refresher_.joinable()) refresher_.join();
  if (sweeper_.joinable()) sweeper_.join();
}

}  // namespace inventory
