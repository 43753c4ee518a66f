// The test copy of the exporter: a whole refresh cycle in a few seconds.
#include "app/app.hpp"

using namespace std::chrono_literals;

namespace {

app::Timings quickTimings() {
  app::Timings timings;
  timings.refresh.tenants = 2s;
  timings.refresh.firstSweep = 200ms;
  timings.refresh.betweenSweeps = 300ms;
  timings.client.renewalPeriod = 3s;
  timings.client.callTimeLimit = 5s;
  // A Retry-After of N asks the quick exporter for N tenths of a second, and the waits between
  // attempts of a failed call are tenths too (0.05-0.1 s, 0.1-0.2 s, 0.2-0.4 s).
  timings.client.retry.secondLasts = 100ms;
  // A failed login (ON_API_FAILURE=continue) is tried again half a second later.
  timings.client.loginRetry = 500ms;
  timings.tenantsRetry = 500ms;
  return timings;
}

}  // namespace

int main(int argc, char** argv) { return app::runCommandLine(argc, argv, quickTimings()); }
