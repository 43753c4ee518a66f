// Reading a Retry-After header: how long the service asks a client to wait before it calls
// again.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace sophos {

// The wait a Retry-After value asks for, as of `now`: delta-seconds ("120"), or an HTTP date
// in any of the three forms HTTP allows ("Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94
// 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"). A date in the past asks for no wait; a date
// in the future for the seconds up to it, rounded up. Nothing when the value is neither.
std::optional<std::chrono::seconds> RetryDelay(std::string_view value,
                                               std::chrono::system_clock::time_point now);

// An HTTP date as a point in time; nothing when the text is not one.
std::optional<std::chrono::system_clock::time_point> ParseHTTPDate(std::string_view text,
                                                                   std::chrono::system_clock::time_point now);

}  // namespace sophos
