// The alert listing in the sweep: beside each tenant's firewall and endpoint listings, its
// counts replaced at each complete listing, a refusal that keeps the tenant watched, and a
// tenant that leaves the tenant list losing its counts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/tenant_workers.hpp"
#include "inventory/alerts.hpp"
#include "inventory/alerts_set.hpp"
#include "inventory/routines.hpp"
#include "sophos/client.hpp"
#include "support/records.hpp"

namespace inventory {
namespace {

using namespace std::chrono_literals;
using sophos::Alert;
using sophos::Endpoint;
using sophos::Firewall;
using sophos::Listing;
using sophos::Tenant;
using testsupport::alert;
using testsupport::AlertFields;
using testsupport::tenant;

constexpr std::int64_t kNoon = 1717243200;  // 2024-06-01T12:00:00Z

using Pages = std::vector<std::vector<AlertFields>>;

// Hands the pages over as the real listing does, then fails when `error` is set.
std::string listPages(const Pages& pages, const sophos::PageVisitor<Alert>& eachPage,
                      const std::string& error = "") {
  for (const auto& page : pages) {
    std::vector<Alert> alerts;
    for (const AlertFields& fields : page) alerts.push_back(alert(fields));
    eachPage(alerts);
  }
  return error;
}

// Made on the heap, as the other inventory tests do, for ThreadSanitizer's sake.
struct AlertsEstate {
  TenantsMap tenants;
  FirewallsMap firewalls;
  EndpointsMap endpoints;
  Health health;
  AlertsSet alertsSet;
  const OpenAlerts& alerts = alertsSet.openAlerts();
  Inventory inventory{tenants, firewalls, endpoints, &health, nullptr, {&alertsSet}};

  // A successful tenant listing of these tenants, as the refresher stores it.
  void listTenants(const std::vector<Tenant>& listed) {
    Listings listings;
    listings.tenants = [&] { return Listing<Tenant>{listed, ""}; };
    std::stop_source stop;
    stop.request_stop();  // one listing, no tick
    routineTenants(inventory, listings, 1h, stop.get_token());
  }
  std::optional<bool> stored(const std::string& key) const {
    Health::Outcomes::Value outcome = health.outcomes().load(key);
    return outcome ? std::optional<bool>(outcome->stored) : std::nullopt;
  }
};

// Firewall and endpoint listings that always succeed, counting their calls by tenant.
struct SteadyListings {
  std::mutex lock;
  std::map<std::string, int> calls;

  void into(Listings& listings) {
    listings.firewalls = [this](const std::string&, const std::string& id) {
      count("fw " + id);
      return Listing<Firewall>{{testsupport::firewall({id + "-fw", "fw", "S", "1", "", true})}, ""};
    };
    listings.endpoints = [this](const std::string&, const std::string& id) {
      count("ep " + id);
      return Listing<Endpoint>{{testsupport::endpoint("server", "good")}, ""};
    };
  }
  void count(const std::string& key) {
    std::lock_guard guard(lock);
    ++calls[key];
  }
};

TEST(AlertsSweep, CountsEachTenantUnderItsIdAndReplacesThemAtEachCompleteListing) {
  auto estate = std::make_unique<AlertsEstate>();
  // Two tenants of one name: their counts must stay apart.
  estate->listTenants({tenant("t1", "Acme", "https://eu"), tenant("t2", "Acme", "https://us")});
  SteadyListings steady;
  Listings listings;
  steady.into(listings);
  std::atomic<int> sweep{1};
  listings.alerts = [&](const std::string& host, const std::string& id,
                        const sophos::PageVisitor<Alert>& each) {
    EXPECT_EQ(host, id == "t1" ? "https://eu" : "https://us");
    if (sweep == 1 && id == "t1") {
      return listPages({{{"high", "malware", "endpoint", kNoon}, {"low", "", ""}},
                        {{"high", "malware", "endpoint", kNoon - 60}}},
                       each);
    }
    if (sweep == 1) return listPages({{{"medium", "policy", "server"}}}, each);
    if (id == "t1") return listPages({}, each);  // its alerts were closed
    return listPages({{{"medium", "policy", "server"}, {"medium", "policy", "server", kNoon}}}, each);
  };

  processFirewallsAndEndpoints(estate->inventory, listings);
  ASSERT_TRUE(estate->alerts.tenants().load("t1"));
  ASSERT_TRUE(estate->alerts.tenants().load("t2"));
  EXPECT_EQ(estate->alerts.tenants().load("t1")->tenantName, "Acme");
  EXPECT_EQ(estate->alerts.tenants().load("t1")->open,
            (std::vector<AlertCount>{{"malware", "endpoint", "high", 2}, {"unknown", "unknown", "low", 1}}));
  EXPECT_EQ(estate->alerts.tenants().load("t1")->oldest,
            (std::vector<OldestAlert>{{"high", static_cast<double>(kNoon - 60)}}));
  EXPECT_EQ(estate->alerts.tenants().load("t2")->open,
            (std::vector<AlertCount>{{"policy", "server", "medium", 1}}));
  EXPECT_TRUE(estate->alerts.tenants().load("t2")->oldest.empty());
  EXPECT_EQ(estate->stored("alerts/t1"), true);
  EXPECT_EQ(estate->stored("alerts/t2"), true);

  sweep = 2;
  processFirewallsAndEndpoints(estate->inventory, listings);
  EXPECT_TRUE(estate->alerts.tenants().load("t1")->open.empty()) << "replaced: no open alert left";
  EXPECT_TRUE(estate->alerts.tenants().load("t1")->oldest.empty());
  EXPECT_EQ(estate->alerts.tenants().load("t2")->open,
            (std::vector<AlertCount>{{"policy", "server", "medium", 2}}));
  EXPECT_EQ(estate->alerts.tenants().load("t2")->oldest,
            (std::vector<OldestAlert>{{"medium", static_cast<double>(kNoon)}}));

  // t1 leaves the tenant list: its counts go, and the sweep that still visits it (the tenant
  // map keeps it) does not bring them back.
  estate->listTenants({tenant("t2", "Acme", "https://us")});
  EXPECT_FALSE(estate->alerts.tenants().load("t1"));
  processFirewallsAndEndpoints(estate->inventory, listings);
  EXPECT_TRUE(estate->tenants.load("t1"));
  EXPECT_FALSE(estate->alerts.tenants().load("t1"));
  EXPECT_TRUE(estate->alerts.tenants().load("t2"));
}

TEST(AlertsSweep, ARefusedAlertListingKeepsTheTenantWatchedAndItsLastCounts) {
  struct Case {
    const char* name;
    Pages refusedPages;  // handed over before the failure
    std::string error;
  } cases[] = {
      {"403", {}, "get_alerts: API return forbidden (403) for 't1'"},
      {"second page undecodable",
       {{{"high"}, {"high"}}},
       "alert list answer: items[0].severity: expected a text, found a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto estate = std::make_unique<AlertsEstate>();
    estate->listTenants({tenant("t1", "Locked alerts", "https://eu"), tenant("t2", "Fine", "https://eu")});
    SteadyListings steady;
    Listings listings;
    steady.into(listings);
    std::atomic<int> sweeps{0};
    listings.alerts = [&](const std::string&, const std::string& id, const sophos::PageVisitor<Alert>& each) {
      if (id == "t1" && sweeps > 0) return listPages(c.refusedPages, each, c.error);
      return listPages({{{"low", "policy", "server", kNoon}}}, each);
    };
    for (; sweeps < 3; ++sweeps) processFirewallsAndEndpoints(estate->inventory, listings);

    // Still in the tenant map, its firewalls and endpoints listed at every sweep.
    EXPECT_TRUE(estate->tenants.load("t1"));
    EXPECT_EQ(steady.calls["fw t1"], 3);
    EXPECT_EQ(steady.calls["ep t1"], 3);
    EXPECT_TRUE(estate->firewalls.load("t1-fw"));
    EXPECT_TRUE(estate->endpoints.load("Locked alerts"));
    EXPECT_EQ(estate->stored("firewalls/t1"), true);
    EXPECT_EQ(estate->stored("endpoints/t1"), true);
    // Its alerts marked as not listed, their counts those of the last complete listing.
    EXPECT_EQ(estate->stored("alerts/t1"), false);
    EXPECT_TRUE(estate->health.outcomes().load("alerts/t1")->lastStored) << "stored at the first sweep";
    ASSERT_TRUE(estate->alerts.tenants().load("t1"));
    EXPECT_EQ(estate->alerts.tenants().load("t1")->open,
              (std::vector<AlertCount>{{"policy", "server", "low", 1}}));
    EXPECT_EQ(estate->stored("alerts/t2"), true);
  }
}

TEST(AlertsSweep, WithoutTheAlertListingNoAlertIsAskedForOrKept) {
  auto estate = std::make_unique<AlertsEstate>();
  estate->listTenants({tenant("t1", "Acme", "https://eu")});
  SteadyListings steady;
  Listings listings;
  steady.into(listings);
  processFirewallsAndEndpoints(estate->inventory, listings);
  EXPECT_EQ(steady.calls["fw t1"], 1);
  EXPECT_EQ(estate->alerts.tenants().size(), 0u);
  EXPECT_EQ(estate->stored("alerts/t1"), std::nullopt);
  EXPECT_EQ(estate->health.outcomes().size(), 2u);
}

TEST(AlertsSweep, ATenantWithoutApiHostIsNeverAskedForItsAlerts) {
  // The real listings refuse an empty host before sending anything, so no server is needed.
  auto estate = std::make_unique<AlertsEstate>();
  estate->listTenants({tenant("t1", "No Host", "")});
  const sophos::Client client(sophos::ClientConfig{});
  Listings listings = apiListings(client);
  listings.alerts = apiAlertsListing(client);
  processFirewallsAndEndpoints(estate->inventory, listings);
  EXPECT_EQ(estate->alerts.tenants().size(), 0u);
  EXPECT_EQ(estate->health.outcomes().size(), 0u) << "no listing of it was asked for";
}

// Tenants of three parts: each part holds on until every part of its tenant has begun, so a
// pool with fewer than three threads per tenant in hand never lets them finish in time.
TEST(TenantWorkers, ThreePartsPerTenantRunSideBySide) {
  for (size_t limit : {1u, 3u}) {
    SCOPED_TRACE(limit);
    std::mutex lock;
    std::condition_variable begun;
    std::map<int, int> parts;  // begun, by tenant
    int running = 0, mostRunning = 0, timedOut = 0;
    auto part = [&](int tenantIndex) {
      std::unique_lock guard(lock);
      ++parts[tenantIndex];
      mostRunning = std::max(mostRunning, ++running);
      begun.notify_all();
      if (!begun.wait_for(guard, 5s, [&] { return parts[tenantIndex] == 3; })) ++timedOut;
      --running;
    };
    {
      TenantWorkers workers(limit);
      for (int t = 0; t < 6; ++t) {
        workers.run({[&, t] { part(t); }, [&, t] { part(t); }, [&, t] { part(t); }});
      }
    }
    EXPECT_EQ(timedOut, 0);
    EXPECT_GE(mostRunning, 3);
    EXPECT_LE(mostRunning, static_cast<int>(3 * limit));
    EXPECT_EQ(parts.size(), 6u);
  }
}

}  // namespace
}  // namespace inventory
