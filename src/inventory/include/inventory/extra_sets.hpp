// The extra sets of families: opt-in families that EXTRA_METRICS turns on by name, each
// declared once, in the table of extra_sets.cpp (its name, and how it is made).
//
// An extra set is an ExtraSet: what it makes of the listings a sweep reads, and the collectors
// that show it. It reads a tenant's listing page by page as the listing comes (a
// ListingReader) and keeps only its summary of it, in a store of its own: one entry per tenant,
// replaced whole when the listing is complete, so that a scrape never sees half of one, and a
// version that moves with every real change, so that the kept page knows when to rebuild the
// set's families. A listing that fails changes nothing of what the set keeps.
//
// Adding a set: a class deriving from ExtraSet in files of its own (its summary, its store, its
// collectors), one row in the table, its tests, and its families and name in the README.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/maps.hpp"
#include "metrics/collector.hpp"
#include "sophos/records.hpp"

namespace inventory {

struct EstateOptions;

// The names of the extra sets that are on: EXTRA_METRICS as the settings read it
// (config::ExtraMetrics is the same type), handed over unchanged.
using ExtraSetNames = std::set<std::string, std::less<>>;

// A tenant as the sweep lists it.
struct ListedTenant {
  const std::string& id;
  const std::string& name;
};

// What a set makes of one listing of one tenant: handed each page in turn, as it arrives (the
// items live only until page() returns), then told that the listing is complete, when the set
// replaces its summary of the tenant whole. A listing that fails is never completed.
template <class Item>
class ListingReader {
 public:
  virtual ~ListingReader() = default;
  virtual void page(std::span<const Item> items) = 0;
  virtual void complete() = 0;
};

// The stored maps a set's collectors may read besides the set's own store.
struct StoredMaps {
  const FirewallsMap& firewalls;
  const EndpointsMap& endpoints;
};

class ExtraSet {
 public:
  virtual ~ExtraSet() = default;

  // Reads the tenant's endpoint listing, which began at `listedAt`; null: the set makes nothing
  // of it.
  virtual std::unique_ptr<ListingReader<sophos::Endpoint>> readEndpoints(
      const ListedTenant& tenant, std::chrono::system_clock::time_point listedAt);
  // Reads the tenant's open alerts; null: the set makes nothing of them. The sweep lists a
  // tenant's alerts only when a set on reads them.
  virtual std::unique_ptr<ListingReader<sophos::Alert>> readAlerts(const ListedTenant& tenant);
  // A tenant listing succeeded with these tenants: what the set keeps by tenant ID it keeps for
  // these tenants only from now on.
  virtual void tenantsListed(const std::vector<std::string>& tenantIDs);

  // Its collectors, in the order they go on the page. They read the set and the maps, which
  // must outlive them.
  virtual void collectors(const StoredMaps& maps,
                          std::vector<std::shared_ptr<metrics::Collector>>& out) const = 0;
};

// A row of the table: the set's name in EXTRA_METRICS, and how it is made for an estate.
struct ExtraSetKind {
  std::string_view name;
  std::unique_ptr<ExtraSet> (*make)(const EstateOptions& options);
};

// Every extra set, in the order of their families on the page.
std::span<const ExtraSetKind> extraSetKinds();
// Their names, in the same order: the names EXTRA_METRICS may give.
std::vector<std::string_view> extraSetNames();

// The sets named, made for an estate of these options, in the table's order; a name the table
// does not have is left out.
std::vector<std::unique_ptr<ExtraSet>> makeExtraSets(const ExtraSetNames& names,
                                                     const EstateOptions& options);

}  // namespace inventory
