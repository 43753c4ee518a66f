// The estate's part of the status page: every listed tenant with its listings' last attempts
// (a 403 told apart from other failures, a tenant a failure took out of the sweep still shown)
// and what the maps hold of it.
#include "inventory/status_snapshot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "inventory/estate.hpp"
#include "support/records.hpp"

namespace inventory {
namespace {

using namespace std::chrono_literals;

// A fake listing hands back only its records and an error text, so the "forbidden (403)" in this
// text is all that tells a refusal from any other failure. The test builds its expected error with
// the same function, so a row must carry the text unchanged.
std::string forbidden(const std::string& request, const std::string& tenantID) {
  return request + ": API return forbidden (403) for '" + tenantID + "'";
}

// Acme answers everything; Locked refuses its firewalls (403); Broken's endpoints fail as a
// lasting failure would with ON_API_FAILURE=continue; Hostless has no API host; NoAlerts may not
// read its alerts.
struct Service {
  // The order matters: the test expects t-acme in the first row, and later erases the entry at
  // index 1 to make t-locked leave.
  std::vector<sophos::Tenant> tenants{testsupport::tenant("t-acme", "Acme", "https://eu"),
                                      testsupport::tenant("t-locked", "Locked", "https://eu"),
                                      testsupport::tenant("t-broken", "Broken", "https://us"),
                                      testsupport::tenant("t-hostless", "Hostless", ""),
                                      testsupport::tenant("t-noalerts", "NoAlerts", "https://eu")};
  // 350 characters in all, a lead-in of 50 and 300 of filler, so that it exceeds what a row keeps
  // of an error. The test empties it to let Broken recover.
  std::string brokenError = "get_endpoints: '502' is bad status code, result : " + std::string(300, 'z');

  // The tenant and endpoint callbacks capture `this` and read the members at each call, so the
  // Service must outlive the Listings it hands out.
  Listings listings() {
    Listings listings;
    listings.tenants = [this] { return sophos::Listing<sophos::Tenant>{tenants, ""}; };
    listings.firewalls = [](const std::string& host, const std::string& id) {
      if (host.empty())
        return sophos::Listing<sophos::Firewall>{{}, "'BaseURL' or 'TenantID' can't be empty"};
      if (id == "t-locked") return sophos::Listing<sophos::Firewall>{{}, forbidden("get_firewalls", id)};
      // Every other tenant with a host gets no records and no error, which counts as a success.
      // Broken therefore fails on its endpoints alone.
      if (id != "t-acme") return sophos::Listing<sophos::Firewall>{};
      // The last field is the connected flag: fw1 and fw3 have it, hence three firewalls with two
      // connected in Acme's row.
      return sophos::Listing<sophos::Firewall>{{testsupport::firewall({"fw1", "edge", "S1", "1", "", true}),
                                                testsupport::firewall({"fw2", "core", "S2", "1", "", false}),
                                                testsupport::firewall({"fw3", "dmz", "S3", "1", "", true})},
                                               ""};
    };
    listings.endpoints = [this](const std::string& host, const std::string& id) {
      if (host.empty())
        return sophos::Listing<sophos::Endpoint>{{}, "'BaseURL' or 'TenantID' can't be empty"};
      // Once brokenError is empty, this same line is a successful listing of zero endpoints.
      if (id == "t-broken") return sophos::Listing<sophos::Endpoint>{{}, brokenError};
      if (id != "t-acme") return sophos::Listing<sophos::Endpoint>{};
      // Two good, one bad, and one whose health is neither; the row counts that "odd" one as
      // unknown.
      return sophos::Listing<sophos::Endpoint>{
          {testsupport::endpoint("server", "good"), testsupport::endpoint("computer", "good"),
           testsupport::endpoint("computer", "bad"), testsupport::endpoint("computer", "odd")},
          ""};
    };
    // Unlike the other two, this listing passes its records to the visitor page by page and
    // returns only the error text, empty on success.
    listings.alerts = [](const std::string& host, const std::string& id,
                         const sophos::PageVisitor<sophos::Alert>& each) {
      if (host.empty()) return std::string("'BaseURL' or 'TenantID' can't be empty when getting Alerts");
      if (id == "t-noalerts" || id == "t-locked") return forbidden("get_alerts", id);
      if (id == "t-acme") {
        const std::vector<sophos::Alert> page{testsupport::alert({.severity = "high"}),
                                              testsupport::alert({.severity = "low"})};
        each(page);
      }
      return std::string();
    };
    return listings;
  }
};

// Turning on the "alerts" family gives each tenant row a third listing, after firewalls and
// endpoints.
EstateOptions alertsOn() {
  EstateOptions options;
  options.extraMetrics = {"alerts"};
  return options;
}

// Lists the tenants once.
void listTenants(Estate& estate, const Listings& listings) {
  // The stop is requested before the routine starts, so it lists the tenants once and returns
  // instead of waiting out the hour until its next round.
  std::stop_source stop;
  stop.request_stop();
  routineTenants(estate.inventory(), listings, 1h, stop.get_token());
}

// Copies the rows, so the map stays valid when the snapshot passed in is a temporary. It sorts by
// ID, so checks on listing order have to use the snapshot itself.
std::map<std::string, status::TenantRow> rowsByID(const status::Snapshot& snapshot) {
  std::map<std::string, status::TenantRow> rows;
  for (const status::TenantRow& row : snapshot.tenants) rows.emplace(row.id, row);
  return rows;
}

// One estate goes through every stage in turn: unlisted, listed, swept, recovered, and listed with
// other tenants. Each stage builds on the attempts recorded before it, so the blocks can't be
// reordered.
TEST(StatusSnapshot, EveryListedTenantWithItsStateListingsAndFigures) {
  Estate estate(alertsOn());
  Service service;
  Listings listings = service.listings();
  const auto now = std::chrono::system_clock::now();

  // Before the first tenant listing: no row at all.
  EXPECT_TRUE(statusSnapshot(estate, now).tenants.empty());
  listTenants(estate, listings);
  // Listed, not swept yet: every tenant pending, in listing order.
  status::Snapshot snapshot = statusSnapshot(estate, now);
  ASSERT_EQ(snapshot.tenants.size(), 5u);
  EXPECT_EQ(snapshot.tenants[0].id, "t-acme");
  EXPECT_EQ(snapshot.tenants[0].apiHost, "https://eu");
  for (const status::TenantRow& row : snapshot.tenants) {
    EXPECT_EQ(status::stateOf(row.listings), status::TenantState::pending) << row.id;
    // Asserted rather than expected, because the next line indexes the third listing.
    ASSERT_EQ(row.listings.size(), 3u);
    EXPECT_EQ(row.listings[2].name, "alerts");
  }

  // Taken just before the sweep, so a success time at or after it must come from this sweep. The
  // sweep's end gets a second of slack below, which an end time cut to whole seconds would need.
  const auto before = std::chrono::system_clock::now();
  processFirewallsAndEndpoints(estate.inventory(), listings);
  snapshot = statusSnapshot(estate, std::chrono::system_clock::now());
  EXPECT_EQ(snapshot.exporter.sweeps, 1u);
  ASSERT_TRUE(snapshot.exporter.lastSweepEnd.has_value());
  EXPECT_GE(*snapshot.exporter.lastSweepEnd, before - 1s);
  EXPECT_EQ(snapshot.exporter.extraFamilies, (std::vector<std::string>{"alerts"}));
  EXPECT_EQ(snapshot.firewalls, 3u);
  EXPECT_EQ(snapshot.endpoints, 4u);
  auto rows = rowsByID(snapshot);
  ASSERT_EQ(rows.size(), 5u) << "tenants a failure took out of the sweep keep their rows";
  // The firewall refusal removed the tenant from the map that sweeps work from, so its row can't
  // depend on that map.
  EXPECT_FALSE(estate.tenantsMap().load("t-locked"));

  const status::TenantRow& acme = rows.at("t-acme");
  EXPECT_EQ(status::stateOf(acme.listings), status::TenantState::ok);
  EXPECT_EQ(acme.firewalls, 3u);
  EXPECT_EQ(acme.firewallsConnected, 2u);
  EXPECT_EQ(acme.endpoints.good, 2u);
  EXPECT_EQ(acme.endpoints.bad, 1u);
  EXPECT_EQ(acme.endpoints.unknown, 1u);
  EXPECT_EQ(acme.openAlerts, 2u);
  EXPECT_EQ(acme.listings[0].records, 3u);
  EXPECT_EQ(acme.listings[1].records, 4u);
  EXPECT_EQ(acme.listings[2].records, 2u);
  for (const status::Listing& listing : acme.listings) {
    EXPECT_EQ(listing.up, true) << listing.name;
    ASSERT_TRUE(listing.lastSuccess.has_value());
    EXPECT_GE(*listing.lastSuccess, before);
    EXPECT_FALSE(listing.lastFailure.has_value());
  }

  const status::TenantRow& locked = rows.at("t-locked");
  EXPECT_EQ(status::stateOf(locked.listings), status::TenantState::refused);
  EXPECT_EQ(locked.listings[0].up, false);
  EXPECT_TRUE(locked.listings[0].forbidden);
  EXPECT_EQ(locked.listings[0].error, forbidden("get_firewalls", "t-locked"));
  // The endpoint listing still ran and succeeded: one listing's refusal doesn't cancel the other,
  // yet it decides the state of the whole tenant.
  EXPECT_EQ(locked.listings[1].up, true);

  const status::TenantRow& broken = rows.at("t-broken");
  EXPECT_EQ(status::stateOf(broken.listings), status::TenantState::failing);
  EXPECT_FALSE(broken.listings[1].forbidden);
  // The first 201 characters: the lead-in of 50 and 151 of the filler.
  EXPECT_EQ(broken.listings[1].error, service.brokenError.substr(0, 201)) << "kept short";
  ASSERT_TRUE(broken.listings[1].lastFailure.has_value());

  // Never asked: its listings fail without a request, and the page says why.
  const status::TenantRow& hostless = rows.at("t-hostless");
  EXPECT_EQ(status::stateOf(hostless.listings), status::TenantState::failing);
  EXPECT_EQ(hostless.listings[0].error, "'BaseURL' or 'TenantID' can't be empty");

  // An alert listing refused keeps the tenant in the sweep, and shows.
  const status::TenantRow& noAlerts = rows.at("t-noalerts");
  EXPECT_EQ(status::stateOf(noAlerts.listings), status::TenantState::refused);
  // Zero rather than no value: the alerts family is on, but no alert was received. Without the
  // family the figure is absent, as the next test checks.
  EXPECT_EQ(noAlerts.openAlerts, 0u);

  // Broken recovers at the next sweep: up again, its last failure still told.
  service.brokenError.clear();
  listings = service.listings();
  // A failure can take a tenant out of the sweep's map, as it did t-locked, so the tenants are
  // listed again before sweeping.
  listTenants(estate, listings);
  processFirewallsAndEndpoints(estate.inventory(), listings);
  rows = rowsByID(statusSnapshot(estate, std::chrono::system_clock::now()));
  EXPECT_EQ(status::stateOf(rows.at("t-broken").listings), status::TenantState::ok);
  // The state follows the latest attempt, so an old failure can stay on record without making the
  // tenant failing.
  EXPECT_TRUE(rows.at("t-broken").listings[1].lastFailure.has_value());

  // A tenant that leaves the listing leaves the page; one that joins is pending.
  service.tenants.erase(service.tenants.begin() + 1);
  service.tenants.push_back(testsupport::tenant("t-new", "New", "https://eu"));
  listings = service.listings();
  // Only the tenants are listed here, with no sweep after it. So t-new has no attempts yet, and
  // t-acme's state can come only from the earlier sweeps.
  listTenants(estate, listings);
  rows = rowsByID(statusSnapshot(estate, std::chrono::system_clock::now()));
  EXPECT_EQ(rows.count("t-locked"), 0u);
  EXPECT_EQ(status::stateOf(rows.at("t-new").listings), status::TenantState::pending);
  EXPECT_EQ(status::stateOf(rows.at("t-acme").listings), status::TenantState::ok) << "attempts are kept";
}

TEST(StatusSnapshot, WithoutAlertsTwoListingsAndNoAlertFigures) {
  Estate estate(EstateOptions{});
  Service service;
  Listings listings = service.listings();
  // With the family off there is no alert callback at all, so the sweep has to finish without
  // calling it.
  listings.alerts = nullptr;
  listTenants(estate, listings);
  processFirewallsAndEndpoints(estate.inventory(), listings);
  const status::Snapshot snapshot = statusSnapshot(estate, std::chrono::system_clock::now());
  EXPECT_TRUE(snapshot.exporter.extraFamilies.empty());
  EXPECT_EQ(snapshot.exporter.totalShards, 1u);
  EXPECT_TRUE(snapshot.exporter.ready);
  // The page repeats the estate's own readiness line, so the two can't tell different stories.
  EXPECT_EQ(snapshot.exporter.readiness, estate.readiness().line);
  for (const status::TenantRow& row : snapshot.tenants) {
    EXPECT_EQ(row.listings.size(), 2u) << row.id;
    EXPECT_FALSE(row.openAlerts.has_value()) << row.id;
  }
}

}  // namespace
}  // namespace inventory
