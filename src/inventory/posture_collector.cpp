/*
 * Turns the stored posture of endpoints and the stored firewalls into metric samples. Describe()
 * names a collector's families, and Collect() walks its map and writes the samples afresh at each
 * call, keeping nothing in between. The label values of a sample are given by position, so they
 * must stand in the order of the label names set in the constructor. ChangeVersion() passes on the
 * version of the map, the only data that Collect() reads.
 */
#include "inventory/posture_collector.hpp"

#include <cstddef>
#include <string>
#include <string_view>

#include "inventory/endpoint_posture.hpp"
#include "inventory/readings.hpp"

namespace inventory {

namespace {

// Pairs a value of the "type" label with the member of EndpointPosture that holds its counts, so
// that one loop in Collect() serves servers and workstations alike.
struct Kind {
  std::string_view type;
  KindPosture EndpointPosture::*counts;
};
constexpr Kind kKinds[] = {{"server", &EndpointPosture::servers},
                           {"workstation", &EndpointPosture::workstations}};

}  // namespace

// The order of the label names here is a contract with Collect(): swapping "status" and "type"
// here alone would put each value under the wrong label without any error.
EndpointPostureCollector::EndpointPostureCollector(const PostureMap& tenants)
    : threatsStatus{"sophos_endpoints_threats_status",
                    "Number of endpoints by threat status (good, bad, suspicious; unknown for any other or "
                    "none), type and tenant",
                    {"tenant", "status", "type"}},
      servicesStatus{
          "sophos_endpoints_services_status",
          "Number of endpoints by the health of their Sophos services (good, bad, suspicious; unknown "
          "for any other or none), type and tenant",
          {"tenant", "status", "type"}},
      tamperProtectionDisabled{
          "sophos_endpoints_tamper_protection_disabled",
          "Number of endpoints whose tamper protection is off or not reported, by type and "
          "tenant",
          {"tenant", "type"}},
      isolated{"sophos_endpoints_isolated",
               "Number of endpoints isolated from the network, by type and tenant",
               {"tenant", "type"}},
      lastSeenAge{
          "sophos_endpoints_last_seen_age_seconds",
          "How long before the tenant's last listing each endpoint was last seen by Sophos Central, by "
          "type and tenant",
          {"tenant", "type"}},
      products{"sophos_endpoints_products",
               "Number of endpoints with an assigned product of this code, version and status, by tenant",
               {"tenant", "code", "version", "status"}},
      tenants_(tenants) {}

// A family added to the class has to be added to this list as well as to Collect().
void EndpointPostureCollector::Describe(std::vector<const metrics::Desc*>& out) const {
  for (const metrics::Desc* desc :
       {&threatsStatus, &servicesStatus, &tamperProtectionDisabled, &isolated, &lastSeenAge, &products}) {
    out.push_back(desc);
  }
}

// Writes each tenant's samples by type first, then its products, which are not split by type.
void EndpointPostureCollector::Collect(metrics::SampleSink& out) const {
  tenants_.range([&](const std::string& tenant, const PostureMap::Value& posture) {
    for (const Kind& kind : kKinds) {
      // The pointer to member is applied to the record itself, hence the dereference first: for
      // "server" this gives posture->servers.
      const KindPosture& counts = (*posture).*kind.counts;
      // Each status gets a sample even when its count is 0, so a series falls to 0 rather than
      // vanishing when its last endpoint changes status. The index s is shared by the names and
      // both count arrays, which must keep the same order.
      for (std::size_t s = 0; s < kStatusNames.size(); ++s) {
        out.Gauge(threatsStatus, {tenant, kStatusNames[s], kind.type},
                  static_cast<double>(counts.threats[s]));
        out.Gauge(servicesStatus, {tenant, kStatusNames[s], kind.type},
                  static_cast<double>(counts.services[s]));
      }
      out.Gauge(tamperProtectionDisabled, {tenant, kind.type},
                static_cast<double>(counts.tamperProtectionDisabled));
      out.Gauge(isolated, {tenant, kind.type}, static_cast<double>(counts.isolated));
      // The buckets are handed over already cumulative: with 2 endpoints in the first bucket and 3
      // more in the second, the values are 2 and 5. They must match kLastSeenBounds in order.
      out.Histogram(
          lastSeenAge, {tenant, kind.type},
          {kLastSeenBounds, counts.lastSeen.cumulative, counts.lastSeen.count, counts.lastSeen.sum});
    }
    // Only the combinations found in the tenant's posture are listed, so one that no longer occurs
    // there has no sample, not a 0.
    for (const ProductCount& product : posture->products) {
      out.Gauge(products, {tenant, product.code, product.version, product.status},
                static_cast<double>(product.endpoints));
    }
    // Returning true moves on to the next tenant; false would end the walk.
    return true;
  });
}

std::optional<std::uint64_t> EndpointPostureCollector::ChangeVersion() const { return tenants_.version(); }

// All three families begin with name, serial and tenant, so that their samples can be joined on
// these labels.
FirewallPostureCollector::FirewallPostureCollector(const FirewallsMap& firewalls)
    : info{"sophos_firewall_info",
           "Facts about the firewall as Sophos Central reports them: model, cluster mode and status, "
           "managing "
           "and reporting state (unknown when not reported); always 1",
           {"name", "serial", "tenant", "model", "cluster_mode", "cluster_status", "managing", "reporting"}},
      suspended{"sophos_firewall_suspended",
                "Is the firewall suspended? 1 when it is, else 0",
                {"name", "serial", "tenant"}},
      statusChanged{"sophos_firewall_status_changed_timestamp_seconds",
                    "Unix time at which the firewall's status last changed",
                    {"name", "serial", "tenant"}},
      firewalls_(firewalls) {}

void FirewallPostureCollector::Describe(std::vector<const metrics::Desc*>& out) const {
  out.push_back(&info);
  out.push_back(&suspended);
  out.push_back(&statusChanged);
}

// Gives each firewall an info and a suspended sample, and a status change time only where one is
// known.
void FirewallPostureCollector::Collect(metrics::SampleSink& out) const {
  firewalls_.range([&](const std::string& id, const FirewallsMap::Value& firewall) {
    // As for sophos_firewall_up: firewalls are stored under their own ID, and an entry that
    // is not ends the listing, so that both list the same firewalls.
    if (firewall->ID != id) return false;
    // These are views into the stored record, so they may be used only while `firewall` holds it,
    // that is within this callback.
    const std::string_view name = firewall->Name, serial = firewall->SerialNumber,
                           tenant = firewall->Tenant.Name;
    // The facts are in the labels and the value is a constant 1. An empty fact becomes the unknown
    // label, so that it can be told from a missing label.
    out.Gauge(info,
              {name, serial, tenant, labelOrUnknown(firewall->Model), labelOrUnknown(firewall->Cluster.Mode),
               labelOrUnknown(firewall->Cluster.Status), labelOrUnknown(firewall->Status.Managing),
               labelOrUnknown(firewall->Status.Reporting)},
              1);
    out.Gauge(suspended, {name, serial, tenant}, firewall->Status.Suspended ? 1 : 0);
    // Without a known time there is no sample, since a zero time would read as a real but very old
    // change.
    if (!firewall->StatusChangedAt.IsZero()) {
      out.Gauge(statusChanged, {name, serial, tenant},
                unixSeconds(firewall->StatusChangedAt.UnixSeconds, firewall->StatusChangedAt.Nanoseconds));
    }
    return true;
  });
}

std::optional<std::uint64_t> FirewallPostureCollector::ChangeVersion() const { return firewalls_.version(); }

}  // namespace inventory
