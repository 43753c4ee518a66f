// Which of the account's tenants are watched (TENANT_INCLUDE, TENANT_EXCLUDE): a tenant the
// filters leave out is taken out of every tenant listing as it comes, before the shard's own
// tenants are picked, so it is never swept, stored or shown, and costs no call beyond the
// listing itself.
//
// A pattern matches a tenant when it is the tenant's ID, byte for byte, or when it matches the
// tenant's name as a wildcard: `*` any run of characters (none too), `?` one character (a
// UTF-8 character counts as one), ASCII letters without regard to case, every other byte
// exactly.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/shard.hpp"
#include "metrics/collector.hpp"
#include "sophos/records.hpp"

namespace inventory {

// Whether the whole of `name` matches the wildcard `pattern`. Its time grows with the product of
// the two lengths at worst, never faster, whatever the pattern (no backtracking beyond the last
// `*`).
bool wildcardMatches(std::string_view pattern, std::string_view name);

struct TenantFilter {
  // TENANT_INCLUDE: none, every tenant; else only the tenants one of these patterns matches.
  std::optional<std::vector<std::string>> include;
  // TENANT_EXCLUDE: the tenants any of these matches are left out, even when included.
  std::vector<std::string> exclude;

  // Whether either setting is given; without, every listing passes unchanged.
  bool active() const { return include.has_value() || !exclude.empty(); }
  // Whether one of `patterns` matches the tenant.
  static bool anyMatches(const std::vector<std::string>& patterns, const sophos::Tenant& tenant);
  // Whether the tenant is watched: included (or no include given) and not excluded.
  bool watches(const sophos::Tenant& tenant) const;
};

// How many tenants of the last successful tenant listing the filters left out; 0 until one.
class ExcludedTenants {
 public:
  void listed(std::uint64_t excluded) {
    count_.store(excluded, std::memory_order_release);
    version_.fetch_add(1, std::memory_order_acq_rel);
  }
  std::uint64_t count() const { return count_.load(std::memory_order_acquire); }
  // Grows with every listing counted, after its count is in place.
  std::uint64_t version() const { return version_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> count_{0};
  std::atomic<std::uint64_t> version_{0};
};

// The listing of `tenants` with only the watched tenants left, in listing order; a failed
// listing's error is kept. Each successful listing sets `excluded` to how many it left out, and
// when TENANT_INCLUDE matches none of its tenants an error line says so. Without filters,
// `tenants` itself. `excluded` must outlive the listing.
TenantsListing watchedTenants(TenantsListing tenants, const TenantFilter& filter, ExcludedTenants& excluded);

// estate_exporter_tenants_excluded: the count above.
class ExcludedTenantsCollector final : public metrics::Collector {
 public:
  // Reads the given count, which must outlive the collector.
  explicit ExcludedTenantsCollector(const ExcludedTenants& excluded);

  void Describe(std::vector<const metrics::Desc*>& out) const override;
  void Collect(metrics::SampleSink& out) const override;
  std::optional<std::uint64_t> ChangeVersion() const override;

  const metrics::Desc tenantsExcluded;

 private:
  const ExcludedTenants& excluded_;
};

}  // namespace inventory
