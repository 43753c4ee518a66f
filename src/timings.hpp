// The fixed periods and limits of the exporter's background work.
//
// The exporter links timings.cpp, which gives the values it always runs with. The
// end-to-end tests link a second copy of the exporter with much shorter values, so that a
// whole refresh cycle fits in a test; no setting can change them.
#pragma once

#include <chrono>

#include "inventory/routines.hpp"

struct Timings {
  inventory::RefreshPeriods refresh;         // tenant refresh, first sweep, pause between sweeps
  std::chrono::milliseconds loginRenewal;    // period of the token renewal
  std::chrono::milliseconds callLimit;       // overall time limit of one API call
  std::chrono::milliseconds retryAfterUnit;  // how long one second of a Retry-After lasts
};

Timings processTimings();
