// Watching the API client's traffic: every HTTP exchange with the vendor's API is reported
// to one observer, with the request's name, its outcome and how long it took. A call that
// is waited out and sent again is reported once per attempt, and a listing once per page.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace sophos {

struct CallReport {
  // "login" (the token call), "whoami", "get_tenants", "get_firewalls" or "get_endpoints".
  std::string_view request;
  // The answer's HTTP status; none when no answer came (a transport failure, the time
  // limit).
  std::optional<long> status;
  // From sending the request to the end of the answer, redirects included.
  std::chrono::nanoseconds duration;
};

using CallObserver = std::function<void(const CallReport&)>;

// Every later exchange is reported to `observer`, on the thread that made it, so several
// reports may arrive at once. An empty observer stops the reports; none is set at start.
void SetCallObserver(CallObserver observer);

}  // namespace sophos
