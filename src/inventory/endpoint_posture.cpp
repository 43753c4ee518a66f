#include "inventory/endpoint_posture.hpp"

#include <algorithm>
#include <map>
#include <tuple>

namespace inventory {

namespace {

using ProductKey = std::tuple<std::string_view, std::string_view, std::string_view>;

ProductKey productKey(const sophos::Endpoint::Product& product) {
  return {labelOrUnknown(product.Code), labelOrUnknown(product.Version), labelOrUnknown(product.Status)};
}

void countEndpoint(KindPosture& kind, const sophos::Endpoint& endpoint,
                   std::chrono::system_clock::time_point storedAt) {
  ++kind.threats[static_cast<std::size_t>(postureStatusOf(endpoint.Health.Threats.Status))];
  ++kind.services[static_cast<std::size_t>(postureStatusOf(endpoint.Health.Services.Status))];
  if (!endpoint.TamperProtectionEnabled) ++kind.tamperProtectionDisabled;
  if (endpoint.Isolation.Status == "isolated") ++kind.isolated;
  if (!endpoint.LastSeenAt.IsZero()) kind.lastSeen.observe(ageAt(endpoint.LastSeenAt, storedAt));
}

// Adds the endpoint to each combination it has; one listed twice (or twice as far as the
// labels tell, such as a missing and an empty version) counts once.
void countProducts(std::map<ProductKey, std::uint64_t>& products, const sophos::Endpoint& endpoint) {
  const auto& assigned = endpoint.AssignedProducts;
  for (auto it = assigned.begin(); it != assigned.end(); ++it) {
    const ProductKey key = productKey(*it);
    const bool seen =
        std::any_of(assigned.begin(), it, [&](const auto& earlier) { return productKey(earlier) == key; });
    if (!seen) ++products[key];
  }
}

}  // namespace

PostureStatus postureStatusOf(std::string_view status) {
  if (status == "bad") return PostureStatus::Bad;
  if (status == "good") return PostureStatus::Good;
  if (status == "suspicious") return PostureStatus::Suspicious;
  return PostureStatus::Unknown;
}

std::string_view labelOrUnknown(std::string_view text) { return text.empty() ? "unknown" : text; }

void LastSeenAges::observe(double seconds) {
  for (std::size_t i = 0; i < kLastSeenBounds.size(); ++i) {
    if (seconds <= kLastSeenBounds[i]) ++cumulative[i];
  }
  ++count;
  sum += seconds;
}

double ageAt(const sophos::Timestamp& timestamp, std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  // Whole seconds and nanoseconds apart: a time near the year 1 or 9999 in nanoseconds alone
  // would not fit in 64 bits.
  const nanoseconds since = at.time_since_epoch();
  const seconds atSeconds = floor<seconds>(since);
  const std::int64_t wholeSeconds = atSeconds.count() - timestamp.UnixSeconds;
  const std::int64_t nanos = (since - atSeconds).count() - timestamp.Nanoseconds;
  const double age = static_cast<double>(wholeSeconds) + static_cast<double>(nanos) / 1e9;
  return age > 0 ? age : 0;
}

EndpointPosture countPosture(std::span<const sophos::Endpoint> endpoints,
                             std::chrono::system_clock::time_point storedAt) {
  EndpointPosture posture;
  std::map<ProductKey, std::uint64_t> products;
  for (const sophos::Endpoint& endpoint : endpoints) {
    countEndpoint(endpoint.Type == "server" ? posture.servers : posture.workstations, endpoint, storedAt);
    countProducts(products, endpoint);
  }
  posture.products.reserve(products.size());
  for (const auto& [key, count] : products) {
    const auto& [code, version, status] = key;
    posture.products.push_back({code, version, status, count});
  }
  return posture;
}

}  // namespace inventory
