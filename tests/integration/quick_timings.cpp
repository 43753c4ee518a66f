// The timings of the test copy of the exporter: a whole refresh cycle in a few seconds.
#include "timings.hpp"

using namespace std::chrono_literals;

Timings processTimings() {
  inventory::RefreshPeriods refresh;
  refresh.tenants = 2s;
  refresh.firstSweep = 200ms;
  refresh.betweenSweeps = 300ms;
  // A Retry-After of N asks the quick exporter for N tenths of a second.
  return {refresh, /*loginRenewal=*/3s, /*callLimit=*/5s, /*retryAfterUnit=*/100ms};
}
