// The estate's part of the status page's snapshot: every tenant of this process with its
// listings' last attempts and what the maps hold of it, and the exporter's own work (sweeps,
// readiness, shard, extra families). The entry adds what the estate does not know: the build
// and the login.
//
// Taking one reads the maps and the health as a scrape does, under short locks only: it never
// waits for a sweep, and a sweep never waits for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "status/snapshot.hpp"

namespace inventory {

class Estate;

// What the maps hold of one tenant.
struct TenantFigures {
  status::EndpointHealth endpoints;
  std::uint64_t firewalls = 0;
  std::uint64_t firewallsConnected = 0;
  std::optional<std::uint64_t> openAlerts;  // with the alerts on
};

// What the maps hold, tenant by tenant: endpoint lists and firewalls by tenant name (as the
// maps keep them), open alerts by tenant ID.
class StoredFigures {
 public:
  TenantFigures of(const std::string& tenantID, const std::string& tenantName) const;

  std::uint64_t endpoints = 0;  // over every tenant
  std::uint64_t firewalls = 0;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, TenantFigures, Hash, std::equal_to<>> byName;
  std::unordered_map<std::string, std::uint64_t> alertsByID;
  bool alerts = false;
};

// The one place that reads the per-tenant figures from the maps.
StoredFigures storedFigures(const Estate& estate);

status::Snapshot statusSnapshot(const Estate& estate, std::chrono::system_clock::time_point now);

}  // namespace inventory
