// Records of the vendor's API made for tests: only the fields a test names are set. Their
// texts go to the process-wide pool, as texts made outside decoding do.
#pragma once

#include <string>
#include <string_view>

#include "sophos/records.hpp"

namespace testsupport {

inline sophos::Tenant tenant(std::string id, std::string name = "", std::string apiHost = "") {
  sophos::Tenant t;
  t.ID = std::move(id);
  t.Name = std::move(name);
  t.APIHost = std::move(apiHost);
  return t;
}

// The fields of a firewall that the exporter reads.
struct FirewallFields {
  std::string id;
  std::string name;
  std::string serial;
  std::string version;
  std::string tenant;  // the tenant's name
  bool connected = false;
};

inline sophos::Firewall firewall(const FirewallFields& fields) {
  sophos::Firewall f;
  f.ID = sophos::Text(fields.id);
  f.Name = sophos::Text(fields.name);
  f.SerialNumber = sophos::Text(fields.serial);
  f.FirmwareVersion = sophos::Text(fields.version);
  f.Tenant.Name = sophos::Text(fields.tenant);
  f.Status.Connected = fields.connected;
  return f;
}

// An endpoint of a type ("server", "computer"...) and an overall health ("good", "bad"...).
inline sophos::Endpoint endpoint(std::string_view type, std::string_view health) {
  sophos::Endpoint e;
  e.Type = sophos::Text(type);
  e.Health.Overall = sophos::Text(health);
  return e;
}

}  // namespace testsupport
