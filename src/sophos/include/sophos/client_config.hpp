// Everything the API client needs to know, fixed once at start: the credentials, where the
// vendor's services are, the time limits and the renewal period, the rule for busy answers,
// and who hears of every call. The entry builds it from the settings and hands it to the
// client; nothing changes it afterwards.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sophos {

// One HTTP exchange with the vendor's API, as the client reports it. A call that is waited
// out and sent again is reported once per attempt, and a listing once per page.
struct CallReport {
  // "login" (the token call), "whoami", "get_tenants", "get_firewalls", "get_endpoints" or
  // "get_alerts".
  std::string_view request;
  // The answer's HTTP status; none when no answer came (a transport failure, the time
  // limit).
  std::optional<long> status;
  // From sending the request to the end of the answer, redirects included.
  std::chrono::nanoseconds duration;
};

// Hears of every exchange, on the thread that made it, so several reports may arrive at once.
using CallObserver = std::function<void(const CallReport&)>;

// Failures that a second attempt might not meet: the statuses 408, 429, 500, 502, 503 and
// 504, and no complete answer (a connection refused, reset or closed early, a body cut short,
// a name not resolved, the call's time limit). A call that meets one is sent again, at most
// `maxRetries` times. Before the n-th retry it waits a random time between half and all of
// min(`longestBackoff`, 2^(n-1)) seconds, or what the answer's Retry-After asks when that is
// at most `longestWait`; an answer that asks for longer is judged as it came. So is the last
// answer, and any other.
struct RetryRule {
  int maxRetries = 3;
  std::chrono::seconds longestWait{60};
  std::chrono::seconds longestBackoff{30};
  // How long one second of these waits lasts: a second in the exporter; only the exporter's
  // test copy shortens it.
  std::chrono::milliseconds secondLasts{std::chrono::seconds(1)};
};

// What a failure of the service that outlasted its attempts does. Exit: the process ends with
// a fatal line, as for any unexpected failure. Continue: a listing fails as a refused one
// would (logged at the error level), and a failed login keeps the current token and is tried
// again `loginRetry` later; only credentials refused at the very first login end the process.
enum class FailureMode { Exit, Continue };

// The client's fixed periods and limits. The exporter runs with these values; its test copy
// shortens them so that a whole refresh cycle fits in a test. No setting changes them.
struct ClientTimings {
  // The overall limit of one call: connection, request, redirects and the whole answer.
  std::chrono::milliseconds callTimeLimit{std::chrono::seconds(60)};
  // From one login to the next, for as long as the client lives.
  std::chrono::milliseconds renewalPeriod{std::chrono::seconds(3000)};
  // From a failed login to the next attempt (FailureMode::Continue).
  std::chrono::milliseconds loginRetry{std::chrono::seconds(60)};
  RetryRule retry;
};

struct ClientConfig {
  std::string ClientID;
  std::string ClientSecret;
  // The identity service's token address, and the global API host (no trailing slash): the
  // whoami call and the partner-level requests go there.
  std::string TokenURL;
  std::string GlobalBaseURL;
  // The name (tenant label) of the one tenant of a tenant's credentials; empty: its ID. Not
  // used for the other kinds of account.
  std::string TenantName;
  ClientTimings timings;
  FailureMode onFailure = FailureMode::Exit;
  // Hears of every call; none: calls are not reported.
  CallObserver observer;
  // Names given to addresses ("host:port:address"), as a hosts file would. Empty in the
  // exporter; tests reach the stand-in service under other host names with it.
  std::vector<std::string> resolve;
};

}  // namespace sophos
