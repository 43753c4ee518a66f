// Data requests to the API: the kinds of request, their URLs, and the one procedure that
// sends them with the current login values and judges the answer's status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "internal/session.hpp"

namespace sophos {

// The position of a page: a page number or a page key. The other alternatives stand for
// values of any other kind, which are refused.
using PagePosition = std::variant<int64_t, std::string, double, bool, std::monostate>;

struct RawRequest {
  std::string name;
  std::string url;
  std::string method;
  std::string error;
};

// A kind of data request, by number.
struct requestType {
  int64_t value;

  // The request's name (for log and error texts), its URL and its method. An empty base URL
  // stands for the global API host, `globalBaseURL`.
  RawRequest raw(const std::string& baseURL, const PagePosition& rawKey,
                 std::string_view globalBaseURL) const;
};

inline constexpr requestType kGetTenants{1};
inline constexpr requestType kGetFirewalls{2};
inline constexpr requestType kGetEndpoints{3};
inline constexpr requestType kGetAlerts{4};
// An organization's tenants; sent, as every request without a tenant ID of an organization's
// account, with X-Organization-ID instead of X-Partner-ID.
inline constexpr requestType kGetOrganizationTenants{5};

struct Fetched {
  std::string body;
  std::string error;
};

// Sends one data request and gives the body of a 200 answer. A 403 answer, a refused kind
// or position and a body that fails to arrive whole are returned as errors; a failed send,
// and any status other than 200 and 403, end the process with a fatal log line. A busy
// answer that says when to come back is first waited out and the request sent again
// (CallAPI, call.hpp); only the last answer is judged.
Fetched request(const Session& session, requestType kind, const std::string& baseURL,
                const std::string& tenantID, const PagePosition& rawKey,
                const std::optional<std::string>& body = std::nullopt);

}  // namespace sophos
