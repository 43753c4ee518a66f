// The fixed periods and limits of the exporter's background work.
//
// The exporter links timings.cpp, which keeps every part's own defaults. The end-to-end tests
// link a second copy of the exporter with much shorter values (quick_timings.cpp), so that a
// whole refresh cycle fits in a test; no setting can change them.
#pragma once

#include "inventory/routines.hpp"
#include "sophos/client_config.hpp"

struct Timings {
  inventory::RefreshPeriods refresh;  // tenant refresh, first sweep, pause between sweeps
  sophos::ClientTimings client;       // call limit, renewal period, busy answers' waits
};

Timings processTimings();
