// A tenant's endpoints that need someone, by name (EXTRA_METRICS=unhealthy): those whose overall
// health is not "good", at most a set number of them, and how many more the cap left out.
//
// Only what the page shows is kept: per listed endpoint its ID, its hostname, three statuses and
// its kind, the texts packed in one run, a few dozen bytes each; never the records. The cap bounds
// both the memory and the series of a tenant however many of its endpoints are unhealthy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/readings.hpp"
#include "sophos/records.hpp"

namespace inventory {

// One listed endpoint, as its labels show it. The statuses are read as the counts read them
// (readings.hpp); `health` is never Good. The texts point into the list that holds it.
struct UnhealthyEndpoint {
  std::string_view endpointID;  // id, as sent (empty when missing)
  std::string_view hostname;    // hostname, as sent (empty when missing)
  StatusReading health;         // health.overall
  StatusReading threats;        // health.threats.status
  StatusReading services;       // health.services.status
  bool server;                  // type exactly "server"; a workstation otherwise

  bool operator==(const UnhealthyEndpoint&) const = default;
};

// The label values of the kinds, as in sophos_endpoints_status.
inline constexpr std::string_view kServerType = "server";
inline constexpr std::string_view kWorkstationType = "workstation";

// The listed endpoints of one tenant, in the order they are chosen in, and the number left out.
// Immutable once made.
class UnhealthyEndpoints {
 public:
  UnhealthyEndpoints() = default;

  std::size_t size() const { return entries_.size(); }
  UnhealthyEndpoint operator[](std::size_t i) const;
  // Unhealthy endpoints of the listing that the cap left out.
  std::uint64_t unlisted() const { return unlisted_; }

  bool operator==(const UnhealthyEndpoints&) const = default;

 private:
  friend class UnhealthyTally;
  struct Entry {
    std::uint32_t idAt = 0, idSize = 0;
    std::uint32_t hostnameAt = 0, hostnameSize = 0;
    StatusReading health{}, threats{}, services{};
    bool server = false;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries_;
  std::string texts_;
  std::uint64_t unlisted_ = 0;
};

// Chooses the listed endpoints of one listing, given whole or page by page; holds copies of at
// most about twice the cap of them at any time, whatever the size of the listing.
//
// Which ones: "bad" before "suspicious" before "unknown", then by hostname (compared byte by
// byte), then by endpoint ID; endpoints alike in all of these by threats, services and kind, so
// that the choice never depends on the order of the listing. Endpoints the listing gives more
// than once with all their labels alike are one series, listed once; every other unhealthy
// entry of the listing that is not listed counts in unlisted().
class UnhealthyTally {
 public:
  // `cap`: the most endpoints listed (0 lists none and counts them all).
  explicit UnhealthyTally(std::size_t cap);

  void add(std::span<const sophos::Endpoint> endpoints);
  // What the endpoints added so far make; once, after the last add().
  UnhealthyEndpoints result();

 private:
  struct Candidate {
    std::string id, hostname;
    StatusReading health, threats, services;
    bool server;
    std::uint64_t times = 1;  // entries of the listing with these labels
  };
  static bool before(const Candidate& a, const Candidate& b);
  static bool alike(const Candidate& a, const Candidate& b);
  // Sorts the candidates, merges those alike, and keeps the first `cap_`, counting the others
  // as unlisted.
  void keepFirst();

  std::size_t cap_;
  std::vector<Candidate> candidates_;
  // Once candidates were left out: the last one kept, after which no endpoint can be listed.
  std::optional<Candidate> lastKept_;
  std::uint64_t unlisted_ = 0;
};

// The listed endpoints of a whole listing.
UnhealthyEndpoints listUnhealthy(std::span<const sophos::Endpoint> endpoints, std::size_t cap);

// The label values: "bad", "good", "suspicious" or "unknown"; "server" or "workstation".
std::string_view statusLabel(StatusReading status);
std::string_view typeLabel(bool server);

}  // namespace inventory
