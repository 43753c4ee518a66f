// One call to the vendor's API, as the login and the data requests make it: sent through the
// session's transport, reported to the call observer, and sent again after a failure that a
// second attempt might not meet (the configuration's retry rule).
#pragma once

#include <string>
#include <string_view>

#include "internal/session.hpp"

namespace sophos {

// Sends `request` (named `name` in log lines and reports), at most 1 + maxRetries times. Each
// wait before another attempt is logged at the debug level: "<name>: '429' answer, retrying in
// 2s", "<name>: <send error>, retrying in 0.734s". The last answer is returned as it came, for
// the caller to judge.
transport::Response CallAPI(const Session& session, std::string_view name, const transport::Request& request);

// Whether the answer is a failure that a second attempt might not meet: a transient send
// error, a body cut short, or one of the statuses 408, 429, 500, 502, 503 and 504.
bool IsTransient(const transport::Response& answer);

}  // namespace sophos

namespace sophos {

// A number of seconds as the log writes a wait: "2s" when whole, else to the millisecond
// ("0.734s").
std::string SecondsText(double seconds);

}  // namespace sophos
