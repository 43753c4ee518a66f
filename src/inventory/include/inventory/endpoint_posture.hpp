// What a tenant's endpoints look like beyond their overall health, counted once when the
// tenant's list is stored (EXTRA_METRICS=posture): threat and service health, tamper
// protection, isolation, how long ago each was last seen, and the products assigned to them.
//
// Only the counts are kept, a few hundred bytes per tenant whatever its number of endpoints,
// so that a scrape reads numbers and never walks the endpoints. They are counted page by page
// as the tenant's listing comes (PostureTally), each page let go once counted.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "inventory/readings.hpp"
#include "sophos/records.hpp"

namespace inventory {

// The upper bounds, in seconds, of the buckets of the last-seen ages: an hour, a day, a week
// and 30 days (+Inf is implicit).
inline constexpr std::array<double, 4> kLastSeenBounds = {3600, 86400, 604800, 2592000};

// The ages of the endpoints' last-seen times, as a histogram: the number of ages at most each
// bound (cumulative), the number of ages and their sum in seconds.
struct LastSeenAges {
  std::array<std::uint64_t, kLastSeenBounds.size()> cumulative{};
  std::uint64_t count = 0;
  double sum = 0;

  void observe(double seconds);
  bool operator==(const LastSeenAges&) const = default;
};

// The counts of one kind of endpoint (servers, or workstations: the kinds of
// sophos_endpoints_status).
struct KindPosture {
  std::array<std::uint64_t, 4> threats{};      // by health.threats.status, in StatusReading order
  std::array<std::uint64_t, 4> services{};     // by health.services.status, in StatusReading order
  std::uint64_t tamperProtectionDisabled = 0;  // tamperProtectionEnabled false or missing
  std::uint64_t isolated = 0;                  // isolation.status exactly "isolated"
  LastSeenAges lastSeen;                       // endpoints without lastSeenAt are left out

  bool operator==(const KindPosture&) const = default;
};

// The endpoints that have an assigned product of this code, version and status, each text
// already its label value ("unknown" for a missing or empty one).
struct ProductCount {
  std::string code;
  std::string version;
  std::string status;
  std::uint64_t endpoints = 0;

  bool operator==(const ProductCount&) const = default;
};

struct EndpointPosture {
  KindPosture servers;
  KindPosture workstations;
  // Only the combinations that occur, ordered by code, version and status.
  std::vector<ProductCount> products;

  bool operator==(const EndpointPosture&) const = default;
};

// Counts endpoints one at a time, their ages taken at `at` (a last-seen time after it counts
// as an age of 0); holds only the counts.
class PostureTally {
 public:
  explicit PostureTally(std::chrono::system_clock::time_point at) : at_(at) {}
  void add(const sophos::Endpoint& endpoint);
  EndpointPosture result() const;

 private:
  using ProductKey = std::tuple<std::string, std::string, std::string>;  // code, version, status
  std::chrono::system_clock::time_point at_;
  EndpointPosture counts_;  // without the products, which are gathered below
  std::map<ProductKey, std::uint64_t, std::less<>> products_;
};

// The counts of one list, its ages taken at `storedAt`.
EndpointPosture countPosture(std::span<const sophos::Endpoint> endpoints,
                             std::chrono::system_clock::time_point storedAt);

// How long before `at` the timestamp is, in seconds; 0 when it is after `at`.
double ageAt(const sophos::Timestamp& timestamp, std::chrono::system_clock::time_point at);

}  // namespace inventory
