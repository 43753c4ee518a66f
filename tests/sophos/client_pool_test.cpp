// Connection reuse: a sweep over many tenants on a few regional hosts opens few connections,
// because every call shares one pool, and no more to a host than calls in flight to it.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>
#include <vector>

#include "client_service_fixture.hpp"
#include "internal/listings.hpp"

namespace sophos::testing {
namespace {

class PoolTest : public ServiceTest {
 protected:
  // 50 tenants on 3 regional hosts, with pages small enough that each listing takes
  // several requests.
  void StartFiftyTenants() {
    fakeapi::RunResult made =
        fakeapi::RunProgram({"python3", MAKE_SCENARIO, "--tenants", "50", "--hosts", "3", "--firewalls", "5",
                             "--endpoints", "7", "--page-size", "3", "--client-id", kClientID,
                             "--client-secret", kClientSecret, "--partner-id", kPartnerID});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ASSERT_NO_FATAL_FAILURE(StartLoggedIn(made.output));
  }

  void expectAtMost(int perHost, const char* label) {
    auto connections = api().connections();
    for (const char* host : {"region1", "region2", "region3"}) {
      std::cout << label << ": " << host << " " << connections[host] << " connection(s) for "
                << api().requests(host).size() << " requests\n";
      EXPECT_GE(connections[host], 1) << host;
      EXPECT_LE(connections[host], perHost) << host;
    }
    EXPECT_EQ(connections["identity"], 1);
    EXPECT_EQ(connections["global"], 1);
  }
};

TEST_F(PoolTest, OneConnectionPerHostForASweepInTurn) {
  ASSERT_NO_FATAL_FAILURE(StartFiftyTenants());
  Listing<Tenant> tenants = GetTenants(session());
  ASSERT_EQ(tenants.error, "");
  ASSERT_EQ(tenants.items.size(), 50u);
  size_t firewalls = 0, endpoints = 0;
  for (const Tenant& t : tenants.items) {
    auto f = GetFirewalls(session(), t.APIHost, t.ID);
    auto e = GetEndpoints(session(), t.APIHost, t.ID);
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(e.error, "");
    firewalls += f.items.size();
    endpoints += e.items.size();
  }
  EXPECT_EQ(firewalls, 250u);
  EXPECT_EQ(endpoints, 350u);
  expectAtMost(1, "in turn");
}

TEST_F(PoolTest, TwoConnectionsPerHostWhenListingsRunSideBySide) {
  ASSERT_NO_FATAL_FAILURE(StartFiftyTenants());
  Listing<Tenant> tenants = GetTenants(session());
  ASSERT_EQ(tenants.error, "");
  for (const Tenant& t : tenants.items) {
    Listing<Firewall> f;
    Listing<Endpoint> e;
    std::thread a([&] { f = GetFirewalls(session(), t.APIHost, t.ID); });
    std::thread b([&] { e = GetEndpoints(session(), t.APIHost, t.ID); });
    a.join();
    b.join();
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(e.error, "");
  }
  expectAtMost(2, "side by side");
}

TEST_F(PoolTest, ConnectionsGrowWithTheListingsInFlightAndServeTenantAfterTenant) {
  ASSERT_NO_FATAL_FAILURE(StartFiftyTenants());
  Listing<Tenant> tenants = GetTenants(session());
  ASSERT_EQ(tenants.error, "");
  // Six tenants at a time, each with its two listings side by side: at most twelve calls in
  // flight, and never more than twelve connections to one host.
  constexpr size_t kWorkers = 6;
  std::atomic<size_t> next{0};
  std::atomic<size_t> firewalls{0}, endpoints{0}, failures{0};
  std::vector<std::thread> workers;
  for (size_t w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < tenants.items.size();) {
        const Tenant& t = tenants.items[i];
        std::thread side([&] {
          auto f = GetFirewalls(session(), t.APIHost, t.ID);
          failures += !f.error.empty();
          firewalls += f.items.size();
        });
        auto e = GetEndpoints(session(), t.APIHost, t.ID);
        failures += !e.error.empty();
        endpoints += e.items.size();
        side.join();
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(failures, 0u);
  EXPECT_EQ(firewalls, 250u);
  EXPECT_EQ(endpoints, 350u);
  expectAtMost(2 * kWorkers, "six tenants at a time");
  // Reused across tenants: each region's ~17 tenants take about 80 requests.
  auto connections = api().connections();
  for (const char* host : {"region1", "region2", "region3"}) {
    EXPECT_LT(static_cast<size_t>(connections[host]) * 4, api().requests(host).size()) << host;
  }
}

TEST_F(PoolTest, ClosingIdleConnectionsMakesTheNextCallConnectAgain) {
  ASSERT_NO_FATAL_FAILURE(StartFiftyTenants());
  ASSERT_EQ(GetTenants(session()).error, "");
  ASSERT_EQ(GetTenants(session()).error, "");
  EXPECT_EQ(api().connections()["global"], 1);
  session().transport.CloseIdleConnections();
  ASSERT_EQ(GetTenants(session()).error, "");
  EXPECT_EQ(api().connections()["global"], 2);
}

}  // namespace
}  // namespace sophos::testing
