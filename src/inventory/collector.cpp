/*
 * Turns the stored firewalls and endpoint counts into two gauge families. Collect() walks the
 * firewall map first and the endpoint map second, reading only what is stored. The combined
 * version of both maps tells a caller whether the samples may have changed since it last looked.
 */
#include "inventory/collector.hpp"

#include "internal/metric_value.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace inventory {

namespace {

// The eight endpoint samples of a tenant, in the order they are sent.
struct EndpointSeries {
  std::string_view status;
  std::string_view type;
  // A pointer to the member holding the count, so that one loop can serve the whole table.
  std::uint64_t EndpointCounts::*count;
};

constexpr EndpointSeries kEndpointSeries[] = {
    {"bad", "server", &EndpointCounts::serversBad},
    {"good", "server", &EndpointCounts::serversGood},
    {"suspicious", "server", &EndpointCounts::serversSuspicious},
    {"unknown", "server", &EndpointCounts::serversUnknown},
    {"bad", "workstation", &EndpointCounts::othersBad},
    {"good", "workstation", &EndpointCounts::othersGood},
    {"suspicious", "workstation", &EndpointCounts::othersSuspicious},
    {"unknown", "workstation", &EndpointCounts::othersUnknown},
};

}  // namespace

double metricValue(bool connected) { return connected ? 1 : 0; }

sophosCollector::sophosCollector(const FirewallsMap& firewalls, const EndpointsMap& endpoints)
    : firewallsUp{"sophos_firewall_up", "Is the firewall up?", {"name", "serial", "version", "tenant"}},
      endpointsStatus{"sophos_endpoints_status",
                      "Number of endpoints by status, type and tenant",
                      {"tenant", "status", "type"}},
      firewalls_(firewalls),
      endpoints_(endpoints) {}

void sophosCollector::Describe(std::vector<const metrics::Desc*>& out) const {
  out.push_back(&firewallsUp);
  out.push_back(&endpointsStatus);
}

void sophosCollector::Collect(metrics::SampleSink& out) const {
  collectFirewalls(out);
  collectEndpoints(out);
}

std::optional<std::uint64_t> sophosCollector::ChangeVersion() const {
  // Neither count ever goes back, so their sum is the same only when both are.
  return firewalls_.version() + endpoints_.version();
}

void sophosCollector::collectFirewalls(metrics::SampleSink& out) const {
  firewalls_.range([&](const std::string& id, const FirewallsMap::Value& firewall) {
    // Firewalls are stored under their own ID; an entry that is not ends the listing.
    if (firewall->ID != id) return false;
    out.Gauge(firewallsUp,
              {firewall->Name, firewall->SerialNumber, firewall->FirmwareVersion, firewall->Tenant.Name},
              metricValue(firewall->Status.Connected));
    return true;
  });
}

void sophosCollector::collectEndpoints(metrics::SampleSink& out) const {
  endpoints_.range([&](const std::string& tenantName, const EndpointsMap::Value& stored) {
    const EndpointCounts& counts = stored->counts();
    // A tenant sends its full set of samples even where a count is zero, so its series do not come
    // and go.
    for (const EndpointSeries& series : kEndpointSeries) {
      out.Gauge(endpointsStatus, {tenantName, series.status, series.type},
                static_cast<double>(counts.*series.count));
    }
    return true;
  });
}

}  // namespace inventory
