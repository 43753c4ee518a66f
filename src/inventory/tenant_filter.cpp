#include "inventory/tenant_filter.hpp"

#include <algorithm>
#include <utility>

#include "log/log.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace inventory {
namespace {

// The bytes of the character that starts at `at`: a well-formed UTF-8 character's, or one byte.
std::size_t characterLength(std::string_view name, std::size_t at) {
  return std::max<std::size_t>(1, text::decodeUtf8(name.substr(at)).length);
}

}  // namespace

bool wildcardMatches(std::string_view pattern, std::string_view name) {
  // Walks both texts once; on a mismatch, only the last `*` seen takes one more character and the
  // rest of the pattern is tried again from there. Earlier stars never need to: whatever the
  // last one can reach, they could only reach later, so a failure there is final.
  std::size_t p = 0, n = 0;
  std::size_t starPattern = std::string_view::npos;  // just after the last `*`
  std::size_t starName = 0;                          // where the name goes on after what it took
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starPattern = ++p;
      starName = n;
      continue;
    }
    if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += characterLength(name, n);
      continue;
    }
    if (p < pattern.size() && text::lowerAscii(pattern[p]) == text::lowerAscii(name[n])) {
      ++p;
      ++n;
      continue;
    }
    if (starPattern == std::string_view::npos) return false;
    starName += characterLength(name, starName);
    p = starPattern;
    n = starName;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool TenantFilter::anyMatches(const std::vector<std::string>& patterns, const sophos::Tenant& tenant) {
  return std::any_of(patterns.begin(), patterns.end(), [&tenant](const std::string& pattern) {
    return pattern == tenant.ID || wildcardMatches(pattern, tenant.Name);
  });
}

bool TenantFilter::watches(const sophos::Tenant& tenant) const {
  return (!include || anyMatches(*include, tenant)) && !anyMatches(exclude, tenant);
}

TenantsListing watchedTenants(TenantsListing tenants, const TenantFilter& filter, ExcludedTenants& excluded) {
  if (!filter.active()) return tenants;
  return [tenants = std::move(tenants), filter, &excluded] {
    sophos::Listing<sophos::Tenant> listing = tenants();
    if (!listing.error.empty()) return listing;
    const std::size_t listed = listing.items.size();
    // A pattern typed wrong would otherwise show only as a page without tenants.
    if (filter.include && listed > 0 &&
        std::none_of(listing.items.begin(), listing.items.end(), [&filter](const sophos::Tenant& tenant) {
          return TenantFilter::anyMatches(*filter.include, tenant);
        })) {
      logging::Errorf("TENANT_INCLUDE matches none of the %d tenants listed: no tenant is watched", listed);
    }
    std::erase_if(listing.items, [&filter](const sophos::Tenant& tenant) { return !filter.watches(tenant); });
    excluded.listed(listed - listing.items.size());
    return listing;
  };
}

ExcludedTenantsCollector::ExcludedTenantsCollector(const ExcludedTenants& excluded)
    : tenantsExcluded{"estate_exporter_tenants_excluded",
                      "Tenants of the last successful tenant listing that TENANT_INCLUDE and TENANT_EXCLUDE "
                      "left out.",
                      {}},
      excluded_(excluded) {}

void ExcludedTenantsCollector::Describe(std::vector<const metrics::Desc*>& out) const {
  out.push_back(&tenantsExcluded);
}

void ExcludedTenantsCollector::Collect(metrics::SampleSink& out) const {
  out.Gauge(tenantsExcluded, {}, static_cast<double>(excluded_.count()));
}

std::optional<std::uint64_t> ExcludedTenantsCollector::ChangeVersion() const { return excluded_.version(); }

}  // namespace inventory
