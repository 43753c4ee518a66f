#include "timings.hpp"

#include "sophos/login.hpp"
#include "sophos/transport.hpp"

Timings processTimings() {
  return {inventory::RefreshPeriods{}, sophos::kRenewalPeriod, sophos::transport::kCallTimeLimit};
}
