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
  // A Retry-After of N asks the quick exporter for N tenths of a second.
  timings.client.retry.secondLasts = 100ms;
  return timings;
}

}  // namespace

int main(int argc, char** argv) { return app::runCommandLine(argc, argv, quickTimings()); }
