/*
 * Exposes the stored unhealthy endpoints as gauges: one info series per listed endpoint, and for
 * each tenant a count of those left out. Collect builds both from a single walk over the tenant
 * map, and ChangeVersion hands on that map's own version.
 */
#include "inventory/unhealthy_collector.hpp"

#include <string>

namespace inventory {

UnhealthyCollector::UnhealthyCollector(const UnhealthyMap& tenants)
    : info{"sophos_endpoint_unhealthy_info",
           "An endpoint of the tenant whose overall health is not good (bad, suspicious; unknown for any "
           "other or none), with its threat and service health; at most UNHEALTHY_ENDPOINTS_PER_TENANT per "
           "tenant, bad ones first; always 1",
           {"endpoint_id", "health", "hostname", "services", "tenant", "tenant_id", "threats", "type"}},
      unlisted{"sophos_endpoints_unhealthy_unlisted",
               "Unhealthy endpoints of the tenant left out of sophos_endpoint_unhealthy_info by "
               "UNHEALTHY_ENDPOINTS_PER_TENANT",
               {"tenant", "tenant_id"}},
      tenants_(tenants) {}

void UnhealthyCollector::Describe(std::vector<const metrics::Desc*>& out) const {
  out.push_back(&info);
  out.push_back(&unlisted);
}

void UnhealthyCollector::Collect(metrics::SampleSink& out) const {
  tenants_.range([&](const std::string& tenantID, const UnhealthyMap::Value& tenant) {
    const UnhealthyEndpoints& endpoints = tenant->endpoints;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      const UnhealthyEndpoint endpoint = endpoints[i];
      // The label values must stand in the order of the names given to `info` in the constructor:
      // endpoint_id, health, hostname, services, tenant, tenant_id, threats, type.
      out.Gauge(info,
                {endpoint.endpointID, statusLabel(endpoint.health), endpoint.hostname,
                 statusLabel(endpoint.services), tenant->tenantName, tenantID, statusLabel(endpoint.threats),
                 typeLabel(endpoint.server)},
                1);
    }
    // Written for every tenant visited, even when nothing was left out, so a tenant within the cap
    // shows 0 rather than no series.
    out.Gauge(unlisted, {tenant->tenantName, tenantID}, static_cast<double>(endpoints.unlisted()));
    return true;
  });
}

std::optional<std::uint64_t> UnhealthyCollector::ChangeVersion() const { return tenants_.version(); }

}  // namespace inventory
