/*
 * Builds the posture of a set of endpoints: health readings, tamper protection, isolation and
 * last-seen ages for servers and workstations apart, and a count for each product combination.
 * countPosture feeds a PostureTally one endpoint at a time, and result() copies the tally out
 * without changing it. Ages are measured against the one time given to the tally, not the clock.
 */
#include "inventory/endpoint_posture.hpp"

#include <algorithm>
#include <map>
#include <tuple>

namespace inventory {

namespace {

// The key is made of views, so comparing and looking up copy no text; add makes a ProductKey only
// for a combination not yet counted.
std::tuple<std::string_view, std::string_view, std::string_view> productKey(
    const sophos::Endpoint::Product& product) {
  return {labelOrUnknown(product.Code), labelOrUnknown(product.Version), labelOrUnknown(product.Status)};
}

void countEndpoint(KindPosture& kind, const sophos::Endpoint& endpoint,
                   std::chrono::system_clock::time_point storedAt) {
  ++kind.threats[static_cast<std::size_t>(readStatus(endpoint.Health.Threats.Status))];
  ++kind.services[static_cast<std::size_t>(readStatus(endpoint.Health.Services.Status))];
  if (!endpoint.TamperProtectionEnabled) ++kind.tamperProtectionDisabled;
  if (endpoint.Isolation.Status == "isolated") ++kind.isolated;
  // An endpoint without a last-seen time is left out, so the count of ages can be lower than the
  // number of endpoints.
  if (!endpoint.LastSeenAt.IsZero()) kind.lastSeen.observe(ageAt(endpoint.LastSeenAt, storedAt));
}

}  // namespace

void LastSeenAges::observe(double seconds) {
  for (std::size_t i = 0; i < kLastSeenBounds.size(); ++i) {
    // Each bucket whose bound the age does not exceed goes up; an age above all bounds shows only
    // in count and sum.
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
  // Can be negative: from 98 s and 750000000 ns to 100.25 s gives 2 whole seconds and -500000000
  // ns, an age of 1.5.
  const std::int64_t nanos = (since - atSeconds).count() - timestamp.Nanoseconds;
  const double age = static_cast<double>(wholeSeconds) + static_cast<double>(nanos) / 1e9;
  // A timestamp later than the reference time gives 0.
  return age > 0 ? age : 0;
}

void PostureTally::add(const sophos::Endpoint& endpoint) {
  // Any type other than "server", an empty one too, counts as a workstation.
  countEndpoint(endpoint.Type == "server" ? counts_.servers : counts_.workstations, endpoint, at_);
  // The endpoint counts once in each combination it has; one listed twice (or twice as far as
  // the labels tell, such as a missing and an empty version) counts once.
  const auto& assigned = endpoint.AssignedProducts;
  for (auto it = assigned.begin(); it != assigned.end(); ++it) {
    const auto key = productKey(*it);
    const bool seen =
        std::any_of(assigned.begin(), it, [&](const auto& earlier) { return productKey(earlier) == key; });
    if (seen) continue;
    if (auto found = products_.find(key); found != products_.end()) {
      ++found->second;
    } else {
      const auto& [code, version, status] = key;
      products_.emplace(ProductKey(code, version, status), 1);
    }
  }
}

EndpointPosture PostureTally::result() const {
  EndpointPosture posture = counts_;
  posture.products.reserve(products_.size());
  for (const auto& [key, count] : products_) {
    const auto& [code, version, status] = key;
    posture.products.push_back({code, version, status, count});
  }
  return posture;
}

EndpointPosture countPosture(std::span<const sophos::Endpoint> endpoints,
                             std::chrono::system_clock::time_point storedAt) {
  PostureTally tally(storedAt);
  for (const sophos::Endpoint& endpoint : endpoints) tally.add(endpoint);
  return tally.result();
}

}  // namespace inventory
