/*
 * Runs estates on canned listings and checks what they hand out, store and report. The options an
 * Estate is built with fix its extra sets and its collectors; start then gives it the listing
 * callbacks, its tasks fill the maps by calling them, and stop ends that work. Tests that read
 * filled maps wait for readiness first, and the counters in OneTenant show which listings were
 * asked for. Other tests never start the estate and write to its maps or its call observer
 * directly.
 */
#include "inventory/estate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "inventory/alerts_set.hpp"
#include "inventory/posture_set.hpp"
#include "inventory/unhealthy_set.hpp"
#include "metrics/registry.hpp"
#include "support/records.hpp"
#include "support/text_page.hpp"

namespace inventory {
namespace {

using namespace std::chrono_literals;

// The two scales are what the tests lean on: with an hour between tenant listings a test can
// expect exactly one, while sweeps 5 ms apart let it see several within a short wait.
RefreshPeriods shortPeriods() {
  RefreshPeriods periods;
  periods.tenants = 1h;  // one tenant listing, at start
  periods.firstSweep = 5ms;
  periods.betweenSweeps = 5ms;
  return periods;
}

// Turns sets on by name, as the table behind makeExtraSets spells them. With both flags false
// extraMetrics gets no name, which leaves just the families that are there under any options.
EstateOptions optionsWith(bool posture, bool alerts) {
  EstateOptions options;
  options.periods = shortPeriods();
  options.sweepConcurrency = 2;
  if (posture) options.extraMetrics.insert("posture");
  if (alerts) options.extraMetrics.insert("alerts");
  return options;
}

// One tenant with one firewall, one endpoint and one open alert, counting each listing's calls.
struct OneTenant {
  // Atomic because the estate's tasks raise them while the test thread reads them, in some tests
  // before the tasks have been stopped.
  std::atomic<int> tenantCalls{0}, firewallCalls{0}, alertCalls{0};

  Listings listings() {
    Listings listings;
    listings.tenants = [this] {
      ++tenantCalls;
      return sophos::Listing<sophos::Tenant>{{testsupport::tenant("t1", "Acme", "https://eu")}, ""};
    };
    // The firewall arrives with the tenant name "from the API", unlike the "Acme" of the tenant
    // listing, so a test can tell which of the two names ended up in the map.
    listings.firewalls = [this](const std::string&, const std::string&) {
      ++firewallCalls;
      return sophos::Listing<sophos::Firewall>{
          {testsupport::firewall({"fw1", "edge", "S1", "19.5", "from the API", true})}, ""};
    };
    listings.endpoints = [](const std::string&, const std::string&) {
      return sophos::Listing<sophos::Endpoint>{{testsupport::endpoint("server", "good")}, ""};
    };
    // Unlike the other listings, alerts are not returned as a list: they go to the visitor a page
    // at a time, here one page with a single alert, and the return value is just a string.
    listings.alerts = [this](const std::string&, const std::string&,
                             const sophos::PageVisitor<sophos::Alert>& each) {
      ++alertCalls;
      const std::vector<sophos::Alert> page{testsupport::alert({.severity = "high"})};
      each(page);
      return std::string();
    };
    return listings;
  }
};

// Waits, up to five seconds, until the estate is ready.
bool becomesReady(const Estate& estate) {
  // Polls, since readiness is reached on another thread. It is asked once more after the loop, so
  // an estate that became ready during the last sleep still counts.
  for (int i = 0; i < 5000 && !estate.readiness().ready; ++i) std::this_thread::sleep_for(1ms);
  return estate.readiness().ready;
}

// Takes the names from Describe, not from a gathering, so families show up even when the maps are
// empty and they have no sample. The order is that of the collectors, then of each one's
// descriptions.
std::vector<std::string> familyNames(const std::vector<std::shared_ptr<metrics::Collector>>& collectors) {
  std::vector<std::string> names;
  for (const auto& collector : collectors) {
    std::vector<const metrics::Desc*> descs;
    collector->Describe(descs);
    for (const metrics::Desc* desc : descs) names.push_back(desc->name);
  }
  return names;
}

TEST(Estate, HandsOutTheCollectorsOfTheFamiliesItsOptionsTurnOn) {
  const std::vector<std::string> always = {
      "sophos_firewall_up",
      "sophos_endpoints_status",
      "estate_exporter_sweeps_total",
      "estate_exporter_last_sweep_timestamp_seconds",
      "estate_exporter_last_sweep_duration_seconds",
      "estate_exporter_tenants",
      "estate_exporter_tenant_listing_up",
      "estate_exporter_tenant_listing_last_success_timestamp_seconds",
      "estate_exporter_api_requests_total",
      "estate_exporter_api_request_duration_seconds",
  };
  const std::vector<std::string> posture = {
      "sophos_endpoints_threats_status",
      "sophos_endpoints_services_status",
      "sophos_endpoints_tamper_protection_disabled",
      "sophos_endpoints_isolated",
      "sophos_endpoints_last_seen_age_seconds",
      "sophos_endpoints_products",
      "sophos_firewall_info",
      "sophos_firewall_suspended",
      "sophos_firewall_status_changed_timestamp_seconds",
  };
  const std::vector<std::string> alerts = {"sophos_alerts_open",
                                           "sophos_alerts_oldest_raised_timestamp_seconds"};
  struct Case {
    bool posture, alerts;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  // Whole vectors are compared, so the order is checked along with the names: the constant
  // families, then posture, then alerts. With both sets on that makes 10 + 9 + 2 = 21 names.
  for (const Case& c : cases) {
    auto estate = std::make_unique<Estate>(optionsWith(c.posture, c.alerts));
    std::vector<std::string> expected = always;
    if (c.posture) expected.insert(expected.end(), posture.begin(), posture.end());
    if (c.alerts) expected.insert(expected.end(), alerts.begin(), alerts.end());
    EXPECT_EQ(familyNames(estate->collectors()), expected)
        << "posture " << c.posture << ", alerts " << c.alerts;
  }
}

// The table decides which sets there are and their order, whatever order EXTRA_METRICS named
// them in; a name it does not have makes nothing.
TEST(ExtraSets, TheTableNamesEachSetOnceAndMakesThemInItsOrder) {
  const std::vector<std::string_view> names = extraSetNames();
  EXPECT_EQ(names, (std::vector<std::string_view>{"posture", "alerts", "unhealthy"}));
  // Asks in the reverse of the table's order and adds an unknown name: four names go in, three
  // sets come out, in the order of extraSetNames.
  const auto sets = makeExtraSets({"unhealthy", "alerts", "posture", "nothing"}, EstateOptions{});
  // Must stop the test on failure, because the lines below index the result. The sets are held
  // through a base pointer, so dynamic_cast is what tells which one stands at each place.
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_NE(dynamic_cast<const PostureSet*>(sets[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<const AlertsSet*>(sets[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<const UnhealthySet*>(sets[2].get()), nullptr);
  EXPECT_TRUE(makeExtraSets({}, EstateOptions{}).empty());
}

// The count of tenants the filters leave out comes with the filters, and only with them: without,
// the page is as it was before there were filters.
TEST(Estate, HandsOutTheCountOfTenantsLeftOutWhenATenantFilterIsSet) {
  // Either half of the filter is enough to bring the extra family: the second row sets just the
  // first half, the third row just the other. The first row sets neither and expects no such
  // family.
  struct Case {
    TenantFilter filter;
    bool counted;
  } cases[] = {
      {{}, false}, {{std::vector<std::string>{"Acme"}, {}}, true}, {{std::nullopt, {"Test*"}}, true}};
  for (const Case& c : cases) {
    EstateOptions options;
    options.tenantFilter = c.filter;
    // The temporary Estate and its collectors live until the end of this statement. familyNames
    // copies the names into strings, so nothing in the result points back into them.
    const std::vector<std::string> names = familyNames(Estate(options).collectors());
    EXPECT_EQ(std::count(names.begin(), names.end(), "estate_exporter_tenants_excluded"), c.counted ? 1 : 0);
  }
}

// Neither estate is started; the test plays the part of the tasks and stores into the first one's
// maps itself. Tenants are keyed by id ("t1"), endpoint lists by tenant name ("Acme").
TEST(Estate, ItsCollectorsReadItsOwnMapsAndNoOtherEstates) {
  auto first = std::make_unique<Estate>(EstateOptions{});
  auto second = std::make_unique<Estate>(EstateOptions{});
  first->tenantsMap().store("t1", testsupport::tenant("t1", "Acme"));
  first->firewallsMap().store("fw1", testsupport::firewall({"fw1", "edge", "S1", "19.5", "Acme", true}));
  first->enpointsMap().store("Acme", TenantEndpoints::from({testsupport::endpoint("server", "bad")}));

  // One registry for each estate, so that a page can show just what that estate's own collectors
  // read.
  metrics::Registry firstPage, secondPage;
  for (auto& collector : first->collectors()) ASSERT_EQ(firstPage.Register(collector), "");
  for (auto& collector : second->collectors()) ASSERT_EQ(secondPage.Register(collector), "");
  const std::string seen = testsupport::textPage(firstPage.Gather());
  EXPECT_NE(seen.find("sophos_firewall_up{name=\"edge\",serial=\"S1\",tenant=\"Acme\",version=\"19.5\"} 1"),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find("sophos_endpoints_status{status=\"bad\",tenant=\"Acme\",type=\"server\"} 1"),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find("estate_exporter_tenants 1"), std::string::npos) << seen;
  const std::string other = testsupport::textPage(secondPage.Gather());
  // Nothing was stored in the second estate, so its inventory families have no line at all, while
  // the tenant count is still written, as 0.
  EXPECT_EQ(other.find("sophos_"), std::string::npos) << other;
  EXPECT_NE(other.find("estate_exporter_tenants 0"), std::string::npos) << other;
}

TEST(Estate, ItsCallObserverCountsEveryCallInItsOwnTallies) {
  auto estate = std::make_unique<Estate>(EstateOptions{});
  auto other = std::make_unique<Estate>(EstateOptions{});
  // Calls the observer by hand, with no request made. Calls are grouped by request and code: the
  // two "get_tenants" calls answered 200 become one entry with 2 calls, and the login without a
  // status code gets the code "error".
  const sophos::CallObserver observe = estate->callObserver();
  observe({"get_tenants", 200, 20ms});
  observe({"get_tenants", 200, 30ms});
  observe({"login", std::nullopt, 1s});

  const ApiCalls::Tally tally = estate->apiCalls().tally();
  ASSERT_EQ(tally.counts.size(), 2u);
  EXPECT_EQ(tally.counts[0].request, "get_tenants");
  EXPECT_EQ(tally.counts[0].code, "200");
  EXPECT_EQ(tally.counts[0].calls, 2u);
  EXPECT_EQ(tally.counts[1].request, "login");
  EXPECT_EQ(tally.counts[1].code, "error");
  EXPECT_EQ(tally.counts[1].calls, 1u);
  EXPECT_TRUE(other->apiCalls().tally().counts.empty());
}

TEST(Estate, NotReadyUntilItsTasksHaveSweptTheListedTenants) {
  // The line is checked on both sides of the change: before start no tenant listing has ended, and
  // after the wait the one listed tenant has been swept.
  auto estate = std::make_unique<Estate>(optionsWith(false, false));
  EXPECT_FALSE(estate->readiness().ready);
  EXPECT_EQ(estate->readiness().line,
            "estate-exporter is not ready: the first tenant listing has not ended yet");
  OneTenant listed;
  estate->start(listed.listings());
  ASSERT_TRUE(becomesReady(*estate));
  EXPECT_EQ(estate->readiness().line, "estate-exporter is ready: every listed tenant has been swept once");
}

// Listings that wait for a first login (ON_API_FAILURE=continue, a login that failed at start):
// nothing is listed and the probe says why until the login succeeds.
TEST(Estate, NotReadyAndListingNothingBeforeAFirstLogin) {
  EstateOptions options = optionsWith(false, false);
  // Keeps the retries close together, so the 50 ms sleep below spans ten of these waits and the
  // change of loggedIn is noticed well within the time becomesReady allows.
  options.periods.tenantsAfterFailure = 5ms;
  auto estate = std::make_unique<Estate>(options);
  OneTenant listed;
  std::atomic<bool> loggedIn{false};
  Listings listings = listed.listings();
  // Reads the flag anew at each call, so the test can let the login succeed later without handing
  // over new listings.
  listings.loggedIn = [&loggedIn] { return loggedIn.load(); };
  estate->start(std::move(listings));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(listed.tenantCalls.load(), 0) << "listed before any login";
  EXPECT_FALSE(estate->readiness().ready);
  EXPECT_EQ(
      estate->readiness().line,
      "estate-exporter is not ready: no login has succeeded yet (see the log); the login is tried again "
      "until one succeeds");

  loggedIn = true;
  ASSERT_TRUE(becomesReady(*estate)) << estate->readiness().line;
  EXPECT_GE(listed.tenantCalls.load(), 1);
  EXPECT_TRUE(estate->tenantsMap().load("t1"));
  estate->stop();
}

// What the tasks store follows the options: the posture counts with each endpoint list, and
// the open alerts, which are not even asked for when they are off.
TEST(Estate, ItsTasksFillItsMapsAsItsOptionsSay) {
  struct Case {
    bool posture, alerts;
  } cases[] = {{false, false}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "posture " << c.posture << ", alerts " << c.alerts);
    auto estate = std::make_unique<Estate>(optionsWith(c.posture, c.alerts));
    OneTenant listed;
    estate->start(listed.listings());
    ASSERT_TRUE(becomesReady(*estate));
    // Stopping before the checks keeps later sweeps from replacing values while they are being
    // read.
    estate->stop();

    ASSERT_TRUE(estate->tenantsMap().load("t1"));
    const FirewallsMap::Value firewall = estate->firewallsMap().load("fw1");
    ASSERT_TRUE(firewall);
    EXPECT_EQ(firewall->Tenant.Name, "Acme") << "the tenant map's name replaces the API's";
    const EndpointsMap::Value endpoints = estate->enpointsMap().load("Acme");
    ASSERT_TRUE(endpoints);
    EXPECT_EQ(endpoints->counts().serversGood, 1u);
    // extraSet gives null when the options left the set out, so the pointer itself shows whether
    // the set exists, and its contents are read just when it does.
    const PostureSet* posture = estate->extraSet<PostureSet>();
    EXPECT_EQ(posture != nullptr, c.posture);
    if (posture) {
      ASSERT_TRUE(posture->tenants().load("Acme"));
      EXPECT_EQ(posture->tenants().load("Acme")->servers.tamperProtectionDisabled, 1u) << "its one server";
    }
    EXPECT_EQ(estate->health().sweeps().completed > 0, true);
    EXPECT_EQ(listed.alertCalls > 0, c.alerts);
    const AlertsSet* alertsSet = estate->extraSet<AlertsSet>();
    EXPECT_EQ(alertsSet != nullptr, c.alerts);
    // Open alerts are keyed by tenant id, "t1", whereas the posture counts above are keyed by
    // tenant name, "Acme". With the set off the value stays null without touching the missing set.
    const OpenAlerts::Map::Value alerts = alertsSet ? alertsSet->openAlerts().tenants().load("t1") : nullptr;
    EXPECT_EQ(alerts != nullptr, c.alerts);
    if (alerts) {
      EXPECT_EQ(alerts->open, (std::vector<AlertCount>{{"malware", "endpoint", "high", 1}}));
    }
  }
}

TEST(Estate, StartsItsTasksOnceAndStopsThemForGood) {
  auto estate = std::make_unique<Estate>(optionsWith(false, false));
  OneTenant first, second;
  estate->start(first.listings());
  estate->start(second.listings());
  // Readiness would come too early here, as it needs just one sweep. Waiting for a second firewall
  // listing proves that the sweeper goes on after the first.
  for (int i = 0; i < 5000 && first.firewallCalls < 2; ++i) std::this_thread::sleep_for(1ms);
  estate->stop();
  EXPECT_GE(first.firewallCalls, 2) << "the sweeper keeps sweeping";
  EXPECT_EQ(first.tenantCalls, 1);
  EXPECT_EQ(second.tenantCalls + second.firewallCalls, 0) << "a second start starts nothing";

  // Taken after stop has returned, so it is the final count. The 30 ms that follow are six times
  // the 5 ms between sweeps, enough for a sweeper still at work to raise it.
  const int swept = first.firewallCalls;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(first.firewallCalls, swept) << "nothing is listed once stopped";
  estate->start(second.listings());
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(second.tenantCalls + second.firewallCalls, 0) << "nor after a start once stopped";
}

}  // namespace
}  // namespace inventory
