// Sweeps that handle several tenants at once: the bound on tenants in flight, each tenant's
// two listings side by side, and a tenant map that stays free for the refresher meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/tenant_workers.hpp"
#include "inventory/routines.hpp"
#include "support/records.hpp"

namespace inventory {
namespace {

using namespace std::chrono_literals;
using sophos::Endpoint;
using sophos::Firewall;
using sophos::Listing;
using sophos::Tenant;

// Tenants whose two halves (listings) hold on in batches as large as the number of tenants
// that may be in hand: each half until every tenant of its batch has both halves under way.
// Whatever runs fewer tenants at once never completes a batch (the waits time out after a
// few seconds, and the figures show it); whatever runs more begins the next batch early.
class BatchedTenants {
 public:
  BatchedTenants(size_t batch, size_t tenants) : batch_(batch), tenants_(tenants) {}

  // One half of `tenant` ("fw" or "ep"): counted, then held on until its batch is whole.
  void half(const std::string& kind, const std::string& tenant) {
    std::unique_lock guard(lock_);
    ++calls_[kind + " " + tenant];
    const size_t turn = turn_.try_emplace(tenant, turn_.size()).first->second;
    if (++begun_[tenant] == 2) ++bothBegun_;
    ++running_[tenant];
    mostTenants_ = std::max(mostTenants_, running_.size());
    mostHalves_ = std::max(mostHalves_, ++halvesRunning_);
    const size_t batchEnd = std::min(tenants_, (turn / batch_ + 1) * batch_);
    changed_.notify_all();
    changed_.wait_for(guard, 5s, [&] { return bothBegun_ >= batchEnd; });
    if (--running_[tenant] == 0) {
      running_.erase(tenant);
      finished_.push_back(tenant);
    }
    --halvesRunning_;
  }

  size_t mostTenants() const { return mostTenants_; }
  size_t mostHalves() const { return mostHalves_; }
  // How often each half ran, by "fw t3", "ep t3".
  const std::map<std::string, int>& calls() const { return calls_; }
  // Tenants in the order their last half ended.
  const std::vector<std::string>& finished() const { return finished_; }

 private:
  const size_t batch_, tenants_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, int> calls_;
  std::map<std::string, size_t> turn_;  // the order in which tenants began
  std::map<std::string, int> begun_;    // halves begun per tenant
  size_t bothBegun_ = 0;                // tenants whose two halves have begun
  std::map<std::string, int> running_;  // halves running per tenant, for tenants with one
  size_t halvesRunning_ = 0;
  size_t mostTenants_ = 0, mostHalves_ = 0;
  std::vector<std::string> finished_;
};

std::string tenantID(size_t i) { return "t" + std::to_string(i); }

TEST(TenantWorkers, RunUpToTheLimitOfTenantsAtOnceEachWithItsHalvesSideBySide) {
  constexpr size_t kTenants = 20;
  for (size_t limit : {1u, 3u, 8u}) {
    SCOPED_TRACE(limit);
    BatchedTenants batched(limit, kTenants);
    {
      TenantWorkers workers(limit);
      for (size_t i = 0; i < kTenants; ++i) {
        workers.run([&, i] { batched.half("fw", tenantID(i)); }, [&, i] { batched.half("ep", tenantID(i)); });
      }
    }  // waits for every tenant
    EXPECT_EQ(batched.mostTenants(), limit);
    EXPECT_EQ(batched.mostHalves(), 2 * limit);
    ASSERT_EQ(batched.calls().size(), 2 * kTenants);
    for (const auto& [half, count] : batched.calls()) EXPECT_EQ(count, 1) << half;
    // One at a time, tenants end in the order they were handed over in.
    if (limit == 1) {
      std::vector<std::string> inOrder;
      for (size_t i = 0; i < kTenants; ++i) inOrder.push_back(tenantID(i));
      EXPECT_EQ(batched.finished(), inOrder);
    }
  }
}

TEST(TenantWorkers, OneAtATimeATenantIsOverWhenRunReturns) {
  TenantWorkers workers(1);
  for (int i = 0; i < 5; ++i) {
    std::atomic<int> done{0};
    auto half = [&] {
      std::this_thread::sleep_for(2ms);
      ++done;
    };
    workers.run(half, half);
    EXPECT_EQ(done, 2) << i;
  }
}

Tenant sweptTenant(const std::string& id) { return testsupport::tenant(id, "Name " + id, "https://h"); }

class ConcurrentSweep : public testing::Test {
 protected:
  TenantsMap tenants;
  FirewallsMap firewalls;
  EndpointsMap endpoints;
  Inventory inventory{tenants, firewalls, endpoints};
};

TEST_F(ConcurrentSweep, HandlesUpToItsConcurrencyOfTenantsEachWithBothListingsSideBySide) {
  constexpr size_t kTenants = 12;
  constexpr size_t kConcurrency = 4;
  for (size_t i = 0; i < kTenants; ++i) tenants.store(tenantID(i), sweptTenant(tenantID(i)));
  BatchedTenants batched(kConcurrency, kTenants);
  Listings listings;
  listings.firewalls = [&](const std::string&, const std::string& id) {
    batched.half("fw", id);
    Firewall f;
    f.ID = sophos::Text("fw-" + id);
    return Listing<Firewall>{{f}, ""};
  };
  listings.endpoints = [&](const std::string&, const std::string& id) {
    batched.half("ep", id);
    return Listing<Endpoint>{{Endpoint{}}, ""};
  };

  processFirewallsAndEndpoints(inventory, listings, kConcurrency);

  EXPECT_EQ(batched.mostTenants(), kConcurrency);
  EXPECT_EQ(batched.mostHalves(), 2 * kConcurrency);
  ASSERT_EQ(batched.calls().size(), 2 * kTenants);
  for (const auto& [listing, count] : batched.calls()) EXPECT_EQ(count, 1) << listing;
  for (size_t i = 0; i < kTenants; ++i) {
    const std::string id = tenantID(i);
    ASSERT_TRUE(firewalls.load("fw-" + id)) << id;
    EXPECT_EQ(firewalls.load("fw-" + id)->Tenant.Name, "Name " + id);
    ASSERT_TRUE(endpoints.load("Name " + id)) << id;
  }
  EXPECT_EQ(tenants.size(), kTenants);
}

TEST_F(ConcurrentSweep, TheRefresherStoresTenantsWhileEveryWorkerIsBusy) {
  for (const char* id : {"a", "b", "c"}) tenants.store(id, sweptTenant(id));
  std::atomic<bool> refreshed{false};
  std::atomic<int> sawRefresh{0};
  std::thread refresher;
  std::once_flag startRefresher;
  // Every listing holds on until a refresh, started from the first listing, has stored 200
  // tenants: a sweep that held the map's lock while its workers run would never let it.
  auto listing = [&](const std::string&) {
    std::call_once(startRefresher, [&] {
      refresher = std::thread([&] {
        for (int i = 0; i < 200; ++i)
          tenants.store("new" + std::to_string(i), sweptTenant("new" + std::to_string(i)));
        refreshed = true;
      });
    });
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         !refreshed && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(1ms);
    }
    if (refreshed) ++sawRefresh;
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

  processFirewallsAndEndpoints(inventory, listings, 2);
  refresher.join();

  EXPECT_TRUE(refreshed);
  EXPECT_GE(sawRefresh, 2);  // the first tenant's listings at least
  EXPECT_EQ(tenants.size(), 203u);
}

}  // namespace
}  // namespace inventory
