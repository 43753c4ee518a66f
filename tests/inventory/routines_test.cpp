/*
 * Drives the tenant refresh and the sweep over firewalls and endpoints, mostly with lambdas in
 * place of the API, and checks what reaches the maps, the health, the readiness and the log. A
 * sweep takes its tenants from the tenant map and asks for two listings for each; firewalls are
 * stored under their id, endpoint counts under the tenant's name. A tenant whose listing fails
 * leaves the tenant map until a refresh lists it again, so the order of refreshes and sweeps
 * matters in many tests. Tests of the repeating routines run them on threads, wait with a time
 * limit for counters to move, and stop the threads before the final checks.
 */
#include "inventory/routines.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "inventory/posture_set.hpp"
#include "inventory/refresh_tasks.hpp"
#include "log/log.hpp"
#include "sophos/client.hpp"
#include "support/log_capture.hpp"
#include "support/records.hpp"

namespace inventory {
namespace {

using namespace std::chrono_literals;
using sophos::Endpoint;
using sophos::Firewall;
using sophos::Listing;
using sophos::Tenant;

using testsupport::endpoint;
using testsupport::tenant;

// Only the id, the tenant name and the connection matter to these tests; the name is made from the
// id, and the other two texts stay empty.
Firewall firewall(const std::string& id, const std::string& tenantName, bool connected) {
  return testsupport::firewall({id, "fw-" + id, "", "", tenantName, connected});
}

using testsupport::countOf;
using testsupport::LogCapture;

// GoogleTest builds a new fixture object for each test, so the maps start out empty every time.
class RoutinesTest : public ::testing::Test {
 protected:
  TenantsMap tenants;
  FirewallsMap firewalls;
  EndpointsMap endpoints;
  // Declared after the maps because it refers to them and members are built in the order of their
  // declaration. It has no health, readiness or extra sets; tests that need these add them or
  // build their own.
  Inventory inventory{tenants, firewalls, endpoints};
};

TEST(FormatDuration, WritesUnitsFromTheLargestNonZeroOne) {
  // The time is rounded to the nearest second before it is split: 499ms gives 0s, 500ms gives 1s,
  // and 59500ms becomes 60 seconds and so 1m0s, not 60s. Hours don't turn into days: 90061 = 25 *
  // 3600 + 60 + 1 gives 25h1m1s.
  struct Case {
    std::chrono::nanoseconds elapsed;
    const char* text;
  } cases[] = {
      {0ns, "0s"},       {499ms, "0s"},     {500ms, "1s"},       {42s, "42s"},
      {59500ms, "1m0s"}, {60s, "1m0s"},     {61s, "1m1s"},       {3599s, "59m59s"},
      {3600s, "1h0m0s"}, {3605s, "1h0m5s"}, {90061s, "25h1m1s"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatDuration(c.elapsed), c.text) << c.elapsed.count() << "ns";
}

TEST_F(RoutinesTest, SweepStoresFirewallsUnderOwningTenantNameAndEndpointListsUnderTenantName) {
  tenants.store("t1", tenant("t1", "Acme", "https://eu.example"));
  tenants.store("t2", tenant("t2", "Beta", "https://us.example"));
  // The two listings of a tenant run at the same time, so both lambdas take this lock before they
  // add to calls.
  std::mutex lock;
  std::vector<std::string> calls;
  Listings listings;
  listings.firewalls = [&](const std::string& host, const std::string& id) {
    std::lock_guard guard(lock);
    calls.push_back("fw " + host + " " + id);
    // The API's own tenant name differs from the tenant map's: the map's name wins.
    return Listing<Firewall>{{firewall(id + "-fw", "name from the API", id == "t1")}, ""};
  };
  listings.endpoints = [&](const std::string& host, const std::string& id) {
    std::lock_guard guard(lock);
    calls.push_back("ep " + host + " " + id);
    if (id == "t1") return Listing<Endpoint>{{endpoint("server", "good"), endpoint("computer", "bad")}, ""};
    return Listing<Endpoint>{{}, ""};  // an empty list is stored too
  };

  processFirewallsAndEndpoints(inventory, listings);

  // Which of a tenant's two listings gets in first is not fixed, so the calls are sorted before
  // they are compared.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"ep https://eu.example t1", "ep https://us.example t2",
                                             "fw https://eu.example t1", "fw https://us.example t2"}));
  // load gives a null pointer for a missing key, so the test has to stop here before it follows
  // the pointer.
  ASSERT_TRUE(firewalls.load("t1-fw"));
  EXPECT_EQ(firewalls.load("t1-fw")->Tenant.Name, "Acme");
  EXPECT_TRUE(firewalls.load("t1-fw")->Status.Connected);
  ASSERT_TRUE(firewalls.load("t2-fw"));
  EXPECT_EQ(firewalls.load("t2-fw")->Tenant.Name, "Beta");
  ASSERT_TRUE(endpoints.load("Acme"));
  EXPECT_EQ(endpoints.load("Acme")->counts().total(), 2u);
  EXPECT_EQ(endpoints.load("Acme")->counts().serversGood, 1u);
  EXPECT_EQ(endpoints.load("Acme")->counts().othersBad, 1u);
  ASSERT_TRUE(endpoints.load("Beta"));
  EXPECT_EQ(endpoints.load("Beta")->counts(), EndpointCounts{}) << "stored, with eight zeros";
  // Listings that succeed, the empty one included, leave their tenants in the map for the next
  // sweep.
  EXPECT_EQ(tenants.size(), 2u);
}

TEST_F(RoutinesTest, FailedListingRemovesTheTenantWhileTheOtherListingStillStores) {
  struct Case {
    const char* name;
    bool firewallsFail;
    bool endpointsFail;
  } cases[] = {
      {"firewalls refused", true, false},
      {"endpoints refused", false, true},
      {"both refused", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Maps of this round only. With the fixture's maps, the endpoint list stored for "Refusing" in
    // the first round would still be there in the second, which expects none.
    TenantsMap tenantMap;
    FirewallsMap firewallMap;
    EndpointsMap endpointMap;
    Inventory inv{tenantMap, firewallMap, endpointMap};
    tenantMap.store("bad", tenant("bad", "Refusing", "https://h"));
    tenantMap.store("good", tenant("good", "Fine", "https://h"));
    Listings listings;
    listings.firewalls = [&](const std::string&, const std::string& id) {
      if (id == "bad" && c.firewallsFail)
        return Listing<Firewall>{{}, "get_firewalls: API return forbidden (403)"};
      return Listing<Firewall>{{firewall(id + "-fw", "", true)}, ""};
    };
    listings.endpoints = [&](const std::string&, const std::string& id) {
      if (id == "bad" && c.endpointsFail)
        return Listing<Endpoint>{{}, "get_endpoints: API return forbidden (403)"};
      return Listing<Endpoint>{{endpoint("server", "good")}, ""};
    };

    processFirewallsAndEndpoints(inv, listings);

    // One refused listing is enough to remove the tenant, whichever of the two it is.
    EXPECT_FALSE(tenantMap.load("bad"));
    EXPECT_TRUE(tenantMap.load("good"));
    // The cast is needed because a pointer object like this one doesn't turn into a bool by itself
    // inside EXPECT_EQ. What is expected depends only on the firewall listing, not on the endpoint
    // one.
    EXPECT_EQ(static_cast<bool>(firewallMap.load("bad-fw")), !c.firewallsFail);
    EXPECT_EQ(static_cast<bool>(endpointMap.load("Refusing")), !c.endpointsFail);
  }
}

TEST_F(RoutinesTest, HealthHearsOfTenantListingsEveryListingAndTheSweepsEnd) {
  Health health;
  Inventory inv{tenants, firewalls, endpoints, &health};
  int tenantCalls = 0;
  Listings listings;
  listings.tenants = [&] {
    // Three refreshes in a fixed order: both tenants, then a failure, then t1 alone, as if t2 had
    // been taken away.
    switch (++tenantCalls) {
      case 1:
        return Listing<Tenant>{{tenant("t1", "Acme", "https://h"), tenant("t2", "Locked", "https://h")}, ""};
      case 2:
        return Listing<Tenant>{{}, "get_tenants: API return forbidden (403) for ''"};
      default:
        return Listing<Tenant>{{tenant("t1", "Acme", "https://h")}, ""};
    }
  };
  listings.firewalls = [&](const std::string&, const std::string& id) {
    if (id == "t2") return Listing<Firewall>{{}, "get_firewalls: API return forbidden (403)"};
    return Listing<Firewall>{{firewall(id + "-fw", "", true)}, ""};
  };
  listings.endpoints = [&](const std::string&, const std::string&) { return Listing<Endpoint>{{}, ""}; };
  auto refreshOnce = [&] {
    std::stop_source stop;
    // routineTenants lists once before it heeds the stop, so a stop requested beforehand gives
    // exactly one listing and no wait for the hour. It also keeps the refresh on the test's own
    // thread.
    stop.request_stop();  // one listing, no tick
    routineTenants(inv, listings, 1h, stop.get_token());
  };
  // Tells three states apart: no outcome for the key at all, a listing that failed (false) and one
  // that was stored (true). Keys are the kind of listing, a slash and the tenant's id.
  auto stored = [&](const char* key) {
    Health::Outcomes::Value outcome = health.outcomes().load(key);
    return outcome ? std::optional<bool>(outcome->stored) : std::nullopt;
  };

  refreshOnce();
  // Taken right before the sweep, so that its end has to fall between this moment and the one read
  // after it.
  const auto before = std::chrono::system_clock::now();
  processFirewallsAndEndpoints(inv, listings);
  EXPECT_EQ(stored("firewalls/t1"), true);
  EXPECT_EQ(stored("endpoints/t1"), true);
  EXPECT_EQ(stored("firewalls/t2"), false);
  // The refused firewall listing doesn't cancel the endpoint listing of the same tenant, which is
  // recorded as stored.
  EXPECT_EQ(stored("endpoints/t2"), true);
  // No firewall listing of t2 has ever been stored, so there is no time of a last success.
  EXPECT_FALSE(health.outcomes().load("firewalls/t2")->lastStored);
  EXPECT_FALSE(tenants.load("t2")) << "refused: out of the map until the next tenant refresh";
  const Health::Sweeps sweeps = health.sweeps();
  EXPECT_EQ(sweeps.completed, 1u);
  EXPECT_GE(sweeps.lastEnd, unixSeconds(before));
  EXPECT_LE(sweeps.lastEnd, unixSeconds(std::chrono::system_clock::now()));
  EXPECT_GE(sweeps.lastDuration, 0);
  EXPECT_LT(sweeps.lastDuration, 60);

  refreshOnce();  // fails: nothing changes
  EXPECT_EQ(stored("firewalls/t2"), false);
  // Two listings for each of two tenants. A failed tenant listing says nothing about which tenants
  // exist, so it must not drop an outcome.
  EXPECT_EQ(health.outcomes().size(), 4u);

  refreshOnce();  // t2 is no longer listed
  // A successful listing without t2 removes both of its outcomes, while those of t1 stay as they
  // were.
  EXPECT_EQ(stored("firewalls/t2"), std::nullopt);
  EXPECT_EQ(stored("endpoints/t2"), std::nullopt);
  EXPECT_EQ(stored("firewalls/t1"), true);
  processFirewallsAndEndpoints(inv, listings);
  EXPECT_EQ(health.sweeps().completed, 2u);
}

TEST_F(RoutinesTest, ReadyOnceASweepThatBeganAfterASuccessfulTenantListingHasEnded) {
  Readiness readiness;
  // Named members, so that the health can be left out and only the readiness is set.
  Inventory inv{.tenants = tenants, .firewalls = firewalls, .endpoints = endpoints, .readiness = &readiness};
  int tenantCalls = 0;
  Listings listings;
  listings.tenants = [&] {
    if (++tenantCalls == 1) return Listing<Tenant>{{}, "get_tenants: API return forbidden (403) for ''"};
    return Listing<Tenant>{{tenant("t1", "Acme", "https://h"), tenant("t2", "Locked", "https://h")}, ""};
  };
  auto refreshOnce = [&] {
    std::stop_source stop;
    stop.request_stop();  // one listing, no tick
    routineTenants(inv, listings, 1h, stop.get_token());
  };
  // A tenant already in the map whose listing runs while the tenant refresh stores the list.
  tenants.store("t0", tenant("t0", "Early", "https://h"));
  bool refreshDuringSweep = false;
  listings.firewalls = [&](const std::string&, const std::string& id) {
    // Runs a whole tenant refresh from inside a firewall listing. The successful listing thus ends
    // in the middle of a sweep on every run, without threads or timing.
    if (id == "t0" && refreshDuringSweep) refreshOnce();
    if (id == "t2") return Listing<Firewall>{{}, "get_firewalls: API return forbidden (403)"};
    return Listing<Firewall>{};
  };
  listings.endpoints = [](const std::string&, const std::string&) { return Listing<Endpoint>{}; };
  auto state = [&] { return readiness.state(); };
  const std::string notReady = "estate-exporter is not ready: ";

  EXPECT_FALSE(state().ready);
  EXPECT_EQ(state().line, notReady + "the first tenant listing has not ended yet");
  // This sweep covers t0 and ends well, but no tenant listing has come before it, so it must not
  // count.
  processFirewallsAndEndpoints(inv, listings);
  EXPECT_FALSE(state().ready);

  refreshOnce();  // fails
  EXPECT_FALSE(state().ready);
  // A failed listing changes the line from "has not ended yet" to "has succeeded yet", though the
  // state is still not ready.
  EXPECT_EQ(state().line, notReady +
                              "no tenant listing has succeeded yet (see the log); the tenants are listed "
                              "again at the next refresh");
  tenants.store("t0", tenant("t0", "Early", "https://h"));
  processFirewallsAndEndpoints(inv, listings);  // only the tenant already there
  EXPECT_FALSE(state().ready);

  // A sweep that began before the listing's tenants were stored may miss some of them.
  tenants.store("t0", tenant("t0", "Early", "https://h"));
  refreshDuringSweep = true;
  processFirewallsAndEndpoints(inv, listings);
  refreshDuringSweep = false;
  // The first call failed before, so a count of 2 shows that the refresh inside the sweep took
  // place. Without it the next checks would prove nothing about that overlap.
  ASSERT_EQ(tenantCalls, 2);
  EXPECT_FALSE(state().ready);
  // The 2 are t1 and t2 from the successful listing; t0 is in the tenant map but was never listed,
  // so it isn't counted.
  EXPECT_EQ(state().line, notReady + "the first sweep over the 2 listed tenants has not ended yet");

  // The next one tries them all; a refused listing is tried too.
  processFirewallsAndEndpoints(inv, listings);
  // t2's firewall listing was refused and t2 is out of the map, yet having been tried is enough.
  EXPECT_TRUE(state().ready);
  EXPECT_EQ(state().line, "estate-exporter is ready: every listed tenant has been swept once");
  EXPECT_FALSE(tenants.load("t2"));

  // Ready stays: later failures keep the last data on the page.
  tenantCalls = 0;
  // With the counter back at 0, the next tenant listing is call 1 again and fails.
  refreshOnce();
  processFirewallsAndEndpoints(inv, listings);
  EXPECT_TRUE(state().ready);
}

TEST_F(RoutinesTest, TenantWithoutApiHostFailsBothListingsWithoutARequest) {
  // The real listings refuse an empty host before sending anything, so no server is needed.
  tenants.store("t1", tenant("t1", "No Host", ""));
  const sophos::Client client(sophos::ClientConfig{});
  processFirewallsAndEndpoints(inventory, apiListings(client));
  // The tenant goes like any other whose listing failed, and no empty endpoint list is stored in
  // its place.
  EXPECT_EQ(tenants.size(), 0u);
  EXPECT_EQ(firewalls.size(), 0u);
  EXPECT_EQ(endpoints.size(), 0u);
}

TEST_F(RoutinesTest, TenantWithoutApiHostIsNeverTriedForTheHealth) {
  Health health;
  // The health is told of t1 first, so the missing outcomes below can't be put down to a tenant it
  // has never heard of.
  health.tenantsListed({"t1"});
  Inventory inv{tenants, firewalls, endpoints, &health};
  tenants.store("t1", tenant("t1", "No Host", ""));
  const sophos::Client client(sophos::ClientConfig{});
  processFirewallsAndEndpoints(inv, apiListings(client));
  EXPECT_EQ(tenants.size(), 0u);
  EXPECT_EQ(health.outcomes().size(), 0u) << "no listing of it was asked for";
  // The sweep counts as completed even though its only tenant could not be asked.
  EXPECT_EQ(health.sweeps().completed, 1u);
}

TEST_F(RoutinesTest, ListingsOfATenantRunSideBySideAndTenantsOneAfterAnother) {
  for (const char* id : {"t0", "t1", "t2", "t3", "t4"}) tenants.store(id, tenant(id, id, "https://h"));
  // Listings running at this moment, and the highest number seen at once.
  std::atomic<int> inFlight{0}, maxInFlight{0};
  std::mutex lock;
  std::map<std::string, int> started;  // listings started per tenant
  std::vector<std::string> order;      // "start id" / "end id" of each listing
  // Shared body of both listings: it notes the start, waits for its partner, then notes the end.
  auto listing = [&](const std::string& id) {
    int now = ++inFlight;
    // Raises the maximum without a lock. If another thread changed it in between, the exchange
    // fails and loads the new value into seen, and the loop ends once now is no longer larger.
    // With now = 2 and seen = 1 it stores 2.
    for (int seen = maxInFlight; now > seen && !maxInFlight.compare_exchange_weak(seen, now);) {
    }
    {
      std::lock_guard guard(lock);
      ++started[id];
      order.push_back(std::string("start ").append(id));
    }
    // Waits (boundedly) for the other listing of the same tenant to have started too.
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard guard(lock);
        // Reads the count under the same lock that guards its change. If the listings ran one
        // after the other, the first would give up after 2000 rounds of at least 1 ms, and the
        // checks below would fail instead of the test hanging.
        if (started[id] == 2) break;
      }
      std::this_thread::sleep_for(1ms);
    }
    {
      std::lock_guard guard(lock);
      order.push_back(std::string("end ").append(id));
    }
    --inFlight;
  };
  Listings listings;
  listings.firewalls = [&](const std::string&, const std::string& id) {
    listing(id);
    return Listing<Firewall>{};
  };
  listings.endpoints = [&](const std::string&, const std::string& id) {
    listing(id);
    return Listing<Endpoint>{};
  };

  processFirewallsAndEndpoints(inventory, listings);

  // Less than 2 would mean that a tenant's listings don't overlap, more that tenants do.
  EXPECT_EQ(maxInFlight, 2);
  // Five tenants, two listings each, a start and an end for each listing: 5 * 2 * 2 = 20. An
  // ASSERT, since the loop below reads four entries at a time.
  ASSERT_EQ(order.size(), 20u);
  // Every group of four events belongs to one tenant: both start before either ends, and
  // the next tenant starts only after both have ended.
  for (size_t i = 0; i < order.size(); i += 4) {
    // Cuts off "start ", which is 6 characters, and leaves the id that the whole group has to
    // share.
    const std::string id = order[i].substr(6);
    EXPECT_EQ(order[i], "start " + id);
    EXPECT_EQ(order[i + 1], "start " + id);
    EXPECT_EQ(order[i + 2], "end " + id);
    EXPECT_EQ(order[i + 3], "end " + id);
  }
}

// An endpoint listing is counted, and read by the extra sets, page by page as the pages come;
// what is kept is replaced only once the whole listing is in, so a listing that fails after
// some pages leaves the tenant's counts and posture counts as the last complete one made them.
TEST_F(RoutinesTest, EndpointPagesAreCountedAsTheyComeAndOnlyACompleteListingIsStored) {
  tenants.store("t1", tenant("t1", "Acme", "https://h"));
  PostureSet posture;
  // The posture set is told of each page and of a completed listing by the sweep itself.
  inventory.extras = {&posture};
  bool failSecondPage = false;
  int pagesHanded = 0;
  Listings listings;
  listings.firewalls = [](const std::string&, const std::string&) { return Listing<Firewall>{}; };
  // The form that hands over pages: it calls the visitor once per page and returns an error text,
  // empty on success. The other tests use the form that returns a whole Listing.
  listings.endpoints = [&](const std::string&, const std::string&,
                           const sophos::PageVisitor<Endpoint>& each) {
    const std::vector<Endpoint> first = {endpoint("server", "good"), endpoint("computer", "bad")};
    each(first);
    ++pagesHanded;
    // Fails after the first page has been handed over, when there already are partial counts that
    // must not be stored.
    if (failSecondPage) return std::string("get_endpoints: API return forbidden (403)");
    const std::vector<Endpoint> second = {endpoint("computer", "bad")};
    each(second);
    ++pagesHanded;
    return std::string();
  };

  processFirewallsAndEndpoints(inventory, listings);
  EXPECT_EQ(pagesHanded, 2);
  ASSERT_TRUE(endpoints.load("Acme"));
  EXPECT_EQ(endpoints.load("Acme")->counts(), (EndpointCounts{.serversGood = 1, .othersBad = 2}));
  ASSERT_TRUE(posture.tenants().load("Acme"));
  // One computer on each page, neither reporting tamper protection, so 2 can only come from both
  // pages.
  EXPECT_EQ(posture.tenants().load("Acme")->workstations.tamperProtectionDisabled, 2u) << "both pages read";
  const auto countsBefore = endpoints.load("Acme");
  const auto postureBefore = posture.tenants().load("Acme");

  failSecondPage = true;
  processFirewallsAndEndpoints(inventory, listings);
  // This compares the loaded pointers and not what they point to, so an entry replaced by one with
  // equal counts would fail as well.
  EXPECT_EQ(endpoints.load("Acme"), countsBefore) << "a listing that failed part-way stores nothing";
  EXPECT_EQ(posture.tenants().load("Acme"), postureBefore);
  EXPECT_FALSE(tenants.load("t1")) << "the refused tenant leaves the tenant map";
}

TEST_F(RoutinesTest, TenantsSharingANameShareOneEndpointEntryAndTheLastStoredListWins) {
  tenants.store("a", tenant("a", "Same", "https://h"));
  tenants.store("b", tenant("b", "Same", "https://h"));
  std::mutex lock;
  std::string lastStored;
  Listings listings;
  listings.firewalls = [](const std::string&, const std::string&) { return Listing<Firewall>{}; };
  listings.endpoints = [&](const std::string&, const std::string& id) {
    std::lock_guard guard(lock);
    lastStored = id;  // tenants run one after another, so the later call stores later
    // Tenant a has one endpoint, tenant b two: the stored size tells whose list won.
    return Listing<Endpoint>{std::vector<Endpoint>(id == "a" ? 1 : 2, endpoint("server", "good")), ""};
  };
  // The order in which the tenant map yields a and b is not assumed. The test notes which came
  // last and expects 1 endpoint if that was a, 2 if it was b.
  processFirewallsAndEndpoints(inventory, listings);
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints.load("Same")->counts().total(), lastStored == "a" ? 1u : 2u);
}

TEST_F(RoutinesTest, SweepOverNoTenantLogsItsStartAndAZeroDuration) {
  LogCapture log;
  // The listings are empty functions, which is fine only because no tenant is in the map and so
  // none is called.
  processFirewallsAndEndpoints(inventory, Listings{});
  const std::string text = log.text();
  EXPECT_NE(text.find("[DBUG] "), std::string::npos) << text;
  EXPECT_NE(text.find(" Start processing Firewalls and Endpoints...\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" Routine firewalls and endpoints took 0s\n"), std::string::npos) << text;
}

TEST_F(RoutinesTest, TenantRefresherKeepsTickingAfterAFailedFirstListing) {
  LogCapture log;
  std::atomic<int> calls{0};
  Listings listings;
  listings.tenants = [&] {
    // Only the first call fails; each later one lists both tenants.
    if (++calls == 1) return Listing<Tenant>{{}, "get_tenants: API return forbidden (403) for ''"};
    return Listing<Tenant>{{tenant("t1", "Acme", "https://h"), tenant("t2", "Beta", "https://h")}, ""};
  };
  {
    std::jthread refresher([&](std::stop_token stop) { routineTenants(inventory, listings, 20ms, stop); });
    // Waits for the tenants rather than a fixed time, for at least 5 seconds before giving up, so
    // a slow machine doesn't fail the test.
    for (int i = 0; i < 5000 && tenants.size() < 2; ++i) std::this_thread::sleep_for(1ms);
  }  // stops and joins the refresher
  EXPECT_EQ(tenants.size(), 2u);
  ASSERT_TRUE(tenants.load("t1"));
  EXPECT_EQ(tenants.load("t1")->Name, "Acme");
  const std::string text = log.text();
  // Exactly one error, from the first call. The success line may be there several times, as the
  // ticks go on until the stop, so it is only searched for.
  EXPECT_EQ(countOf(text, "[ERRO] "), 1u) << text;
  EXPECT_NE(text.find(" Error getting tenants: get_tenants: API return forbidden (403) for ''\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" Successfully getting 2 tenants\n"), std::string::npos) << text;
}

// A failed listing is tried again after the retry period, not the whole period; a listing that
// succeeds keeps the period. Without a retry period, a failure waits for the next period.
TEST_F(RoutinesTest, AFailedTenantListingIsTriedAgainAfterTheRetryPeriodWhenThereIsOne) {
  // Without a retry period first: the tenant map is shared by both rounds.
  for (const auto afterFailure : {0ms, 20ms}) {
    SCOPED_TRACE(afterFailure.count());
    LogCapture log;
    std::atomic<int> calls{0};
    Listings listings;
    listings.tenants = [&] {
      // Two failures in a row show that a retry which fails is followed by another retry.
      if (++calls <= 2) return Listing<Tenant>{{}, "get_tenants: '502' is bad status code, result : down"};
      return Listing<Tenant>{{tenant("t1", "Acme", "https://h")}, ""};
    };
    {
      std::jthread refresher(
          [&](std::stop_token stop) { routineTenants(inventory, listings, 1h, stop, afterFailure); });
      // An hour's period: whatever comes within 300 ms comes from the retry period.
      for (int i = 0; i < 300 && calls < 4; ++i) std::this_thread::sleep_for(1ms);
    }
    // The wait above runs its full length in both rounds, since neither reaches 4 calls; a listing
    // too many would have shown by now.
    if (afterFailure > 0ms) {
      // Two failures, then a success, then the period of an hour.
      EXPECT_EQ(calls.load(), 3);
      EXPECT_TRUE(tenants.load("t1"));
      EXPECT_EQ(countOf(log.text(), " Error getting tenants: get_tenants: '502' is bad status code"), 2u);
    } else {
      // Only the first listing took place. The next one would have come after the hour, and the
      // stop ended that wait.
      EXPECT_EQ(calls.load(), 1);
      EXPECT_FALSE(tenants.load("t1"));
    }
  }
}

TEST_F(RoutinesTest, TenantRefreshAddsAndReplacesButNeverRemoves) {
  std::atomic<int> calls{0};
  Listings listings;
  listings.tenants = [&] {
    if (++calls == 1)
      return Listing<Tenant>{{tenant("t1", "Old name", "h"), tenant("t2", "Gone later", "h")}, ""};
    return Listing<Tenant>{{tenant("t1", "New name", "h")}, ""};
  };
  {
    std::jthread refresher([&](std::stop_token stop) { routineTenants(inventory, listings, 10ms, stop); });
    // Waits for the third call, because it begins only after the second listing has been stored.
    // Stopping at the second could leave the new name out of the map.
    for (int i = 0; i < 5000 && calls < 3; ++i) std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(calls, 2);
  EXPECT_EQ(tenants.load("t1")->Name, "New name");
  // t2 is missing from the later listings and stays all the same; in these tests only a failed
  // listing in a sweep takes a tenant out.
  EXPECT_TRUE(tenants.load("t2"));
}

TEST_F(RoutinesTest, SweeperWaitsForItsFirstDelayThenSweepsRepeatedly) {
  tenants.store("t1", tenant("t1", "Acme", "https://h"));
  std::atomic<int> sweeps{0};
  Listings listings;
  listings.firewalls = [&](const std::string&, const std::string&) {
    // There is one tenant and one firewall listing for it per sweep, so this counts sweeps.
    ++sweeps;
    return Listing<Firewall>{};
  };
  listings.endpoints = [](const std::string&, const std::string&) { return Listing<Endpoint>{}; };
  RefreshPeriods periods;
  periods.firstSweep = 200ms;
  periods.betweenSweeps = 5ms;
  // Taken before the thread starts, so the time it needs to start can only add to firstAt.
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration firstAt{};
  {
    std::jthread sweeper(
        [&](std::stop_token stop) { routineFirewallsAndEndpoints(inventory, listings, periods, 1, stop); });
    for (int i = 0; i < 5000 && sweeps == 0; ++i) std::this_thread::sleep_for(1ms);
    firstAt = std::chrono::steady_clock::now() - start;
    for (int i = 0; i < 5000 && sweeps < 3; ++i) std::this_thread::sleep_for(1ms);
  }
  // Only the lower bound is checked, as the upper one would depend on how busy the machine is.
  EXPECT_GE(firstAt, 200ms);
  EXPECT_GE(sweeps, 3);
}

TEST_F(RoutinesTest, RefreshTasksRunBothRoutinesUntilStopped) {
  std::atomic<int> tenantListings{0}, sweptTenants{0}, released{0};
  Listings listings;
  listings.tenants = [&] {
    ++tenantListings;
    return Listing<Tenant>{{tenant("t1", "Acme", "https://h")}, ""};
  };
  listings.firewalls = [&](const std::string&, const std::string&) {
    ++sweptTenants;
    return Listing<Firewall>{};
  };
  listings.endpoints = [](const std::string&, const std::string&) { return Listing<Endpoint>{}; };
  listings.releaseIdle = [&] { ++released; };
  RefreshPeriods periods;
  periods.tenants = 10ms;
  periods.firstSweep = 5ms;
  periods.betweenSweeps = 5ms;

  // Creating the object starts both routines; there is no separate start call. The tenant map is
  // empty at this point, so sweptTenants can grow only once the refresher has stored t1.
  RefreshTasks tasks(inventory, listings, periods, 1);
  for (int i = 0; i < 5000 && (tenantListings < 2 || sweptTenants < 2); ++i) std::this_thread::sleep_for(1ms);
  // Stopped before the counters are compared, because a sweep still running could have counted its
  // tenant and not yet released.
  tasks.stop();
  EXPECT_GE(tenantListings, 2) << "the refresher keeps listing";
  EXPECT_GE(sweptTenants, 2) << "the sweeper keeps sweeping";
  EXPECT_EQ(released, sweptTenants) << "what the listings keep goes after every sweep";
  EXPECT_TRUE(tenants.load("t1"));

  // Stopped: both threads are over, and nothing is listed any more.
  const int listed = tenantListings, swept = sweptTenants;
  // 50 ms is five tenant periods and ten sweep periods, long enough for a thread still running to
  // move one of the counters.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(tenantListings, listed);
  EXPECT_EQ(sweptTenants, swept);
  tasks.stop();  // stopping again does nothing
}

}  // namespace
}  // namespace inventory
