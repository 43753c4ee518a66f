// A firewall as the inventory keeps it: only the fields its families show, not the record.
//
// A sweep lists a tenant's firewalls into records that carry every field of the service's
// answer; what is kept of them is this, its texts copied into one small pool per listing in
// which each repeated text (a firmware version, a model, a status, the tenant's name) is
// stored once. The records and the listing's own pool go as soon as the firewalls are stored.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "sophos/records.hpp"
#include "sophos/text_pool.hpp"

namespace inventory {

struct StoredFirewall {
  // The instant of a timestamp the service may leave out.
  struct Instant {
    std::int64_t UnixSeconds = 0;
    std::int32_t Nanoseconds = 0;
    bool present = false;

    bool IsZero() const { return !present; }
    bool operator==(const Instant&) const = default;
  };
  struct TenantInfo {
    sophos::Text Name;  // the owning tenant's name, as the sweep knew it
    bool operator==(const TenantInfo&) const = default;
  };
  struct ClusterInfo {
    sophos::Text Mode;
    sophos::Text Status;
    bool operator==(const ClusterInfo&) const = default;
  };
  struct StatusInfo {
    sophos::Text Managing;
    sophos::Text Reporting;
    bool Connected = false;
    bool Suspended = false;
    bool operator==(const StatusInfo&) const = default;
  };

  StoredFirewall() = default;
  // The shown fields of the record, its texts where the record's are (whoever stores it keeps
  // them alive: the process-wide pool for records made outside any listing, as tests make
  // them). Not explicit, so that a record can be stored as it is where its texts outlive it.
  StoredFirewall(const sophos::Firewall& record);  // NOLINT

  sophos::Text ID;
  sophos::Text Name;
  sophos::Text SerialNumber;
  sophos::Text FirmwareVersion;
  sophos::Text Model;
  TenantInfo Tenant;
  ClusterInfo Cluster;
  StatusInfo Status;
  Instant StatusChangedAt;

  bool operator==(const StoredFirewall&) const = default;
};

// A tenant's firewalls as kept: the shown fields of each, their texts in a pool of their own,
// with the tenant's name as each one's tenant. Stored firewalls point into it and share its
// ownership (std::shared_ptr's aliasing), so it goes when the last of them is replaced.
struct KeptFirewalls {
  std::vector<StoredFirewall> firewalls;
  std::shared_ptr<sophos::TextPool> pool;
};
std::shared_ptr<KeptFirewalls> keepFirewalls(std::span<const sophos::Firewall> records,
                                             std::string_view tenantName);

}  // namespace inventory
