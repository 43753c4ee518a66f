#include "timings.hpp"

#include "sophos/call.hpp"
#include "sophos/login.hpp"
#include "sophos/transport.hpp"

Timings processTimings() {
  return {inventory::RefreshPeriods{}, sophos::kRenewalPeriod, sophos::transport::kCallTimeLimit,
          std::chrono::seconds(1)};
}
