// Records of the vendor's API made for tests: only the fields a test names are set. Their
// texts go to the process-wide pool, as texts made outside decoding do.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A timestamp at a Unix time (and nanoseconds); its text only says it is there, as the
// exporter reads the numbers.
inline sophos::Timestamp timestampAt(std::int64_t unixSeconds, std::int32_t nanoseconds = 0) {
  sophos::Timestamp t;
  t.Text = sophos::Text("@" + std::to_string(unixSeconds) + "." + std::to_string(nanoseconds));
  t.UnixSeconds = unixSeconds;
  t.Nanoseconds = nanoseconds;
  return t;
}

// The fields of a firewall that the posture families read besides those above; a field left
// empty is as absent from the API's answer.
struct FirewallPostureFields {
  std::string model{};
  std::string clusterMode{};
  std::string clusterStatus{};
  std::string managing{};
  std::string reporting{};
  bool suspended = false;
  std::optional<sophos::Timestamp> statusChangedAt{};
};

inline sophos::Firewall firewall(const FirewallFields& fields, const FirewallPostureFields& posture) {
  sophos::Firewall f = firewall(fields);
  f.Model = sophos::Text(posture.model);
  f.Cluster.Mode = sophos::Text(posture.clusterMode);
  f.Cluster.Status = sophos::Text(posture.clusterStatus);
  f.Status.Managing = sophos::Text(posture.managing);
  f.Status.Reporting = sophos::Text(posture.reporting);
  f.Status.Suspended = posture.suspended;
  if (posture.statusChangedAt) f.StatusChangedAt = *posture.statusChangedAt;
  return f;
}

// The fields of an endpoint that the posture families read; a field left empty is as absent
// from the API's answer (tamper protection then counts as off).
struct EndpointPostureFields {
  std::string type = "computer";
  std::string threats{};   // health.threats.status
  std::string services{};  // health.services.status
  bool tamperProtection = false;
  std::string isolation{};  // isolation.status
  std::optional<sophos::Timestamp> lastSeenAt{};
  struct Product {
    std::string code;
    std::string version;
    std::string status;
  };
  std::vector<Product> products{};
};

inline sophos::Endpoint endpoint(const EndpointPostureFields& fields) {
  sophos::Endpoint e;
  e.Type = sophos::Text(fields.type);
  e.Health.Threats.Status = sophos::Text(fields.threats);
  e.Health.Services.Status = sophos::Text(fields.services);
  e.TamperProtectionEnabled = fields.tamperProtection;
  e.Isolation.Status = sophos::Text(fields.isolation);
  if (fields.lastSeenAt) e.LastSeenAt = *fields.lastSeenAt;
  std::vector<sophos::Endpoint::Product> products;
  for (const auto& p : fields.products)
    products.push_back({sophos::Text(p.code), sophos::Text(p.version), sophos::Text(p.status)});
  e.AssignedProducts = sophos::List<sophos::Endpoint::Product>(products);
  return e;
}

// The fields of an endpoint that the unhealthy endpoints' family shows; a field left empty is as
// absent from the API's answer.
struct EndpointHealthFields {
  std::string id{};
  std::string hostname{};
  std::string overall{};   // health.overall
  std::string threats{};   // health.threats.status
  std::string services{};  // health.services.status
  std::string type = "computer";
};

inline sophos::Endpoint endpoint(const EndpointHealthFields& fields) {
  sophos::Endpoint e;
  e.ID = sophos::Text(fields.id);
  e.Hostname = sophos::Text(fields.hostname);
  e.Health.Overall = sophos::Text(fields.overall);
  e.Health.Threats.Status = sophos::Text(fields.threats);
  e.Health.Services.Status = sophos::Text(fields.services);
  e.Type = sophos::Text(fields.type);
  return e;
}

// The fields of an alert that the exporter counts.
struct AlertFields {
  std::string severity{};
  std::string category = "malware";
  std::string product = "endpoint";
  std::optional<std::int64_t> raisedSeconds = std::nullopt;  // Unix seconds; none: no raise time
  std::int32_t raisedNanoseconds = 0;
};

inline sophos::Alert alert(const AlertFields& fields) {
  sophos::Alert a;
  a.Severity = sophos::Text(fields.severity);
  a.Category = sophos::Text(fields.category);
  a.Product = sophos::Text(fields.product);
  if (fields.raisedSeconds) {
    const std::time_t seconds = static_cast<std::time_t>(*fields.raisedSeconds);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fields.raisedNanoseconds);
    a.RaisedAt.Text = sophos::Text(text);
    a.RaisedAt.UnixSeconds = *fields.raisedSeconds;
    a.RaisedAt.Nanoseconds = fields.raisedNanoseconds;
  }
  return a;
}

}  // namespace testsupport
