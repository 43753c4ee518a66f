// One call to the vendor's API, as the login and the data requests make it: sent through the
// session's transport, reported to the call observer, and sent again when the service answers
// that it is busy and says when to come back (the configuration's retry rule).
#pragma once

#include <string_view>

#include "internal/session.hpp"

namespace sophos {

// Sends `request` (named `name` in log lines and reports). Each wait is logged at the debug
// level: "<name>: '429' answer, retrying in 2s". The last answer is returned as it came, for
// the caller to judge.
transport::Response CallAPI(const Session& session, std::string_view name, const transport::Request& request);

}  // namespace sophos
