// Records of the vendor's API made for tests: only the fields a test names are set. Their
// texts go to the process-wide pool, as texts made outside decoding do.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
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
