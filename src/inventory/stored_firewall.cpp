/*
 * Turns firewall records into their stored form, either singly through the converting constructor
 * or as a whole listing through keepFirewalls. The listing path passes the texts through one
 * TextPool, held in the same KeptFirewalls as the firewalls that use it. Both paths convert the
 * status time with instantOf.
 */
#include "inventory/stored_firewall.hpp"

#include "sophos/text_pool.hpp"

namespace inventory {
namespace {

// The third value tells a real time from a zero timestamp, whose seconds and nanoseconds are
// carried over all the same.
StoredFirewall::Instant instantOf(const sophos::Timestamp& timestamp) {
  return {timestamp.UnixSeconds, timestamp.Nanoseconds, !timestamp.IsZero()};
}

}  // namespace

StoredFirewall::StoredFirewall(const sophos::Firewall& record)
    : ID(record.ID),
      Name(record.Name),
      SerialNumber(record.SerialNumber),
      FirmwareVersion(record.FirmwareVersion),
      Model(record.Model),
      Tenant{record.Tenant.Name},
      Cluster{record.Cluster.Mode, record.Cluster.Status},
      Status{record.Status.Managing, record.Status.Reporting, record.Status.Connected,
             record.Status.Suspended},
      StatusChangedAt(instantOf(record.StatusChangedAt)) {}

std::shared_ptr<KeptFirewalls> keepFirewalls(std::span<const sophos::Firewall> records,
                                             std::string_view tenantName) {
  auto kept = std::make_shared<KeptFirewalls>();
  kept->pool = std::make_shared<sophos::TextPool>();
  sophos::TextPool& pool = *kept->pool;
  // Interned once, before the loop, and shared by all the firewalls. The name comes from the
  // caller; record.Tenant is not read here, unlike in the constructor.
  const sophos::Text tenant = pool.intern(tenantName);
  kept->firewalls.reserve(records.size());
  for (const sophos::Firewall& record : records) {
    StoredFirewall& firewall = kept->firewalls.emplace_back();
    firewall.ID = pool.intern(record.ID);
    firewall.Name = pool.intern(record.Name);
    firewall.SerialNumber = pool.intern(record.SerialNumber);
    firewall.FirmwareVersion = pool.intern(record.FirmwareVersion);
    firewall.Model = pool.intern(record.Model);
    firewall.Tenant.Name = tenant;
    firewall.Cluster = {pool.intern(record.Cluster.Mode), pool.intern(record.Cluster.Status)};
    firewall.Status = {pool.intern(record.Status.Managing), pool.intern(record.Status.Reporting),
                       record.Status.Connected, record.Status.Suspended};
    firewall.StatusChangedAt = instantOf(record.StatusChangedAt);
  }
  // Has to follow the loop, which interns texts up to the last record.
  pool.seal();
  return kept;
}

}  // namespace inventory
