// One call to the vendor's API, as the login and the data requests make it: sent through the
// transport, reported to the call observer, and sent again when the service answers that it
// is busy and says when to come back.
#pragma once

#include <chrono>
#include <string_view>

#include "sophos/transport.hpp"

namespace sophos {

// A 429 or 503 answer whose Retry-After asks for at most kLongestRetryWait is waited out and
// the same request sent again, at most kMaxRetries times. The last answer, or any other, is
// returned as it came for the caller to judge.
inline constexpr int kMaxRetries = 3;
inline constexpr std::chrono::seconds kLongestRetryWait{60};

// Sends `request` (named `name` in log lines and reports) under the rule above. Each wait is
// logged at the debug level: "<name>: '429' answer, retrying in 2s".
transport::Response callAPI(std::string_view name, const transport::Request& request);

// How long one second of Retry-After lasts. The exporter always waits whole seconds; only
// tests shorten it, never a setting.
void SetRetryAfterUnit(std::chrono::milliseconds unit);

}  // namespace sophos
