// Snapshots made up for the status module's tests.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "status/snapshot.hpp"

namespace statustest {

using namespace std::chrono_literals;

// 2026-12-18T09:12:05Z.
inline const status::Time kTaken = status::Time(std::chrono::seconds(1797585125));

// A listing stored `age` before kTaken with `records` records.
inline status::Listing stored(const std::string& name, std::chrono::seconds age, std::uint64_t records = 1) {
  // The values are given by position, so they must follow the order of Listing's fields. The third
  // is the last success and the fourth the last failure; swapped, they would still compile.
  return {name, true, kTaken - age, std::nullopt, "", false, records};
}
// A listing whose last attempt failed `age` before kTaken.
inline status::Listing failed(const std::string& name, std::chrono::seconds age, const std::string& error,
                              bool forbidden = false) {
  // There is no earlier success, so this is a listing that has never been stored.
  return {name, false, std::nullopt, kTaken - age, error, forbidden, 0};
}
// An empty second value means no attempt has ended, which stateOf tells apart from false, a
// failure.
inline status::Listing untried(const std::string& name) { return {name, std::nullopt, {}, {}, "", false, 0}; }

inline status::TenantRow tenant(const std::string& id, const std::string& name,
                                std::vector<status::Listing> listings) {
  // The endpoint, firewall and alert counts are not set here; a test that needs them sets them on
  // the row.
  status::TenantRow row;
  row.id = id;
  row.name = name;
  row.apiHost = "https://api-" + id + ".example";
  row.listings = std::move(listings);
  return row;
}

inline status::TenantRow okTenant(const std::string& id, const std::string& name) {
  return tenant(id, name, {stored("firewalls", 60s), stored("endpoints", 60s)});
}

// Leaves start time, sweeps and login unset, and the test of the early exporter relies on this to
// get nulls. Rows keep the order given, so sorting is left to the code under test.
inline status::Snapshot snapshotOf(std::vector<status::TenantRow> tenants) {
  status::Snapshot snapshot;
  snapshot.taken = kTaken;
  snapshot.exporter.version = "1.2.3";
  snapshot.exporter.revision = "abc";
  snapshot.exporter.accountKind = "partner";
  snapshot.exporter.accountId = "p-1";
  snapshot.exporter.failureMode = "continue";
  snapshot.exporter.readiness = "estate-exporter is ready: every listed tenant has been swept once";
  snapshot.exporter.ready = true;
  snapshot.tenants = std::move(tenants);
  return snapshot;
}

}  // namespace statustest
