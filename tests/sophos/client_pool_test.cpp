// Connection reuse: a sweep over many tenants on a few regional hosts opens few connections,
// because every call shares one pool.
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "client_service_fixture.hpp"
#include "sophos/endpoints.hpp"
#include "sophos/firewalls.hpp"
#include "sophos/tenants.hpp"

namespace sophos::testing {
namespace {

class PoolTest : public ServiceTest {
 protected:
  // 50 tenants on 3 regional hosts, with pages small enough that each listing takes
  // several requests.
  void StartFiftyTenants() {
    fakeapi::RunResult made = fakeapi::RunProgram(
        {"python3", MAKE_SCENARIO, "--tenants", "50", "--hosts", "3", "--firewalls", "5", "--endpoints", "7",
         "--page-size", "3", "--client-id", kClientID, "--client-secret", kClientSecret, "--partner-id", kPartnerID});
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
  Listing<Tenant> tenants = GetTenants();
  ASSERT_EQ(tenants.error, "");
  ASSERT_EQ(tenants.items.size(), 50u);
  size_t firewalls = 0, endpoints = 0;
  for (const Tenant& t : tenants.items) {
    auto f = GetFirewalls(t.APIHost, t.ID);
    auto e = GetEndpoints(t.APIHost, t.ID);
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
  Listing<Tenant> tenants = GetTenants();
  ASSERT_EQ(tenants.error, "");
  for (const Tenant& t : tenants.items) {
    Listing<Firewall> f;
    Listing<Endpoint> e;
    std::thread a([&] { f = GetFirewalls(t.APIHost, t.ID); });
    std::thread b([&] { e = GetEndpoints(t.APIHost, t.ID); });
    a.join();
    b.join();
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(e.error, "");
  }
  expectAtMost(2, "side by side");
}

}  // namespace
}  // namespace sophos::testing
