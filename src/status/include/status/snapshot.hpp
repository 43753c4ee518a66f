// What the status page shows, as plain data: the exporter's own state and one row per tenant.
//
// The estate fills it (inventory/status_snapshot.hpp) and the entry adds what the estate does
// not know (the build, the login); the page and its JSON form are written from it alone
// (status/render.hpp). Every text in it is as it came, from the vendor's service or the
// settings: whoever writes it escapes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace status {

using Time = std::chrono::system_clock::time_point;

// A tenant's state, in the page's order.
enum class TenantState {
  failing,  // the last attempt at one of its listings failed other than by a 403
  refused,  // a listing answered 403 at its last attempt, and none is failing
  pending,  // some listing has not ended an attempt yet, and none failed
  ok,       // every listing was stored at its last attempt
};

// "failing", "refused", "pending" or "ok".
std::string_view stateName(TenantState state);
// The state a word names, exactly; none for any other text.
std::optional<TenantState> stateNamed(std::string_view word);

// One listing of a tenant ("firewalls", "endpoints", "alerts").
struct Listing {
  std::string name;
  std::optional<bool> up;           // the last attempt stored; none before an attempt has ended
  std::optional<Time> lastSuccess;  // when it was last stored
  std::optional<Time> lastFailure;  // when an attempt last failed
  std::string error;                // that failure's text (status or error), empty when none
  bool forbidden = false;           // that failure was a 403
  std::uint64_t records = 0;        // what the estate holds of it: firewalls, endpoints, open alerts
};

struct EndpointHealth {
  std::uint64_t good = 0, bad = 0, suspicious = 0, unknown = 0;
};

struct TenantRow {
  std::string id;
  std::string name;
  std::string apiHost;
  std::vector<Listing> listings;  // firewalls, endpoints, then alerts when they are on
  EndpointHealth endpoints;
  std::uint64_t firewallsConnected = 0;
  std::uint64_t firewalls = 0;
  std::optional<std::uint64_t> openAlerts;  // with the alerts on
};

// The state of a tenant with these listings.
TenantState stateOf(const std::vector<Listing>& listings);

struct Login {
  std::optional<Time> lastSuccess;   // the last login or renewal that succeeded
  std::optional<Time> failingSince;  // none unless the last attempt failed
  std::string failure;               // why, while failing
};

struct Exporter {
  std::string version;
  std::string revision;
  std::string accountKind;  // "partner", "organization", "tenant"; empty before the first login
  std::string accountId;
  unsigned shard = 0;
  unsigned totalShards = 1;
  std::optional<Time> startTime;
  bool ready = false;
  std::string readiness;  // the readiness probe's line
  std::optional<Time> lastSweepEnd;
  double lastSweepSeconds = 0;
  std::uint64_t sweeps = 0;
  std::string failureMode;                 // "exit" or "continue"
  std::vector<std::string> extraFamilies;  // "posture", "alerts"
  Login login;
  std::string metricsPath = "/metrics";  // where the page links to the metrics page
};

struct Snapshot {
  Time taken;  // the moment the snapshot was taken: ages count from it
  Exporter exporter;
  std::vector<TenantRow> tenants;  // in any order: the page sorts them
  std::uint64_t endpoints = 0;     // stored, over every tenant
  std::uint64_t firewalls = 0;
};

}  // namespace status
