// The fixed periods and limits of the exporter's background work.
//
// The exporter runs with the defaults, which each part keeps as its own. The end-to-end tests
// run a second copy of the exporter with much shorter values, so that a whole refresh cycle
// fits in a test; no setting can change them.
#pragma once

#include "inventory/routines.hpp"
#include "sophos/client_config.hpp"

namespace app {

struct Timings {
  inventory::RefreshPeriods refresh;  // tenant refresh, first sweep, pause between sweeps
  sophos::ClientTimings client;       // call limit, renewal period, busy answers' waits
  // With ON_API_FAILURE=continue: from a failed tenant listing to the next attempt.
  std::chrono::milliseconds tenantsRetry{std::chrono::seconds(60)};
};

}  // namespace app
