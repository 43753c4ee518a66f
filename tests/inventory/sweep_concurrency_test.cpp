// Sweeps that handle several tenants at once: the bound on tenants in flight, each tenant's
// two listings side by side, and a tenant map that stays free for the refresher meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "inventory/routines.hpp"
#include "inventory/tenant_workers.hpp"

namespace inventory {
namespace {

using namespace std::chrono_literals;
using sophos::Endpoint;
using sophos::Firewall;
using sophos::Listing;
using sophos::Tenant;

// Counts what is in flight and remembers the most there ever was.
class InFlight {
 public:
  void enter() {
    std::lock_guard guard(lock_);
    most_ = std::max(most_, ++now_);
    changed_.notify_all();
  }
  void leave() {
    std::lock_guard guard(lock_);
    --now_;
    changed_.notify_all();
  }
  // Waits (at most a few seconds) until `done` holds, given the number now in flight.
  template <class Done>
  bool waitFor(Done done) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 5s, [&] { return done(now_); });
  }
  void notify() {
    std::lock_guard guard(lock_);
    changed_.notify_all();
  }
  int most() {
    std::lock_guard guard(lock_);
    return most_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int now_ = 0;
  int most_ = 0;
};

TEST(TenantWorkers, RunUpToTheLimitAtOnceAndEveryJobOnce) {
  constexpr int kJobs = 20;
  for (size_t limit : {1u, 3u, 8u}) {
    SCOPED_TRACE(limit);
    InFlight inFlight;
    std::atomic<bool> allHandedOver{false};
    std::mutex lock;
    std::vector<int> ran;
    {
      TenantWorkers workers(limit);
      for (int i = 0; i < kJobs; ++i) {
        workers.run([&, i] {
          inFlight.enter();
          // Holds on until the workers are all busy, or no more jobs are coming.
          inFlight.waitFor([&](int now) { return now == static_cast<int>(limit) || allHandedOver; });
          {
            std::lock_guard guard(lock);
            ran.push_back(i);
          }
          inFlight.leave();
        });
      }
      allHandedOver = true;
      inFlight.notify();
    }  // waits for every job
    EXPECT_EQ(inFlight.most(), static_cast<int>(limit));
    ASSERT_EQ(ran.size(), static_cast<size_t>(kJobs));
    std::vector<int> sorted = ran;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(sorted[i], i);
    // One at a time, the jobs keep the order they were handed over in.
    if (limit == 1) {
      EXPECT_EQ(ran, sorted);
    }
  }
}

TEST(TenantWorkers, WithOneWorkerAJobIsOverWhenRunReturns) {
  TenantWorkers workers(1);
  for (int i = 0; i < 5; ++i) {
    std::atomic<bool> done{false};
    workers.run([&] {
      std::this_thread::sleep_for(2ms);
      done = true;
    });
    EXPECT_TRUE(done) << i;
  }
}

Tenant tenant(const std::string& id) {
  Tenant t;
  t.ID = id;
  t.Name = "Name " + id;
  t.APIHost = "https://h";
  return t;
}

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
  for (size_t i = 0; i < kTenants; ++i)
    tenants.store("t" + std::to_string(i), tenant("t" + std::to_string(i)));
  InFlight listingsInFlight;
  std::mutex lock;
  std::map<std::string, int> begun;    // listings begun per tenant
  std::map<std::string, int> running;  // listings running per tenant, for tenants with one
  size_t mostTenants = 0;
  std::map<std::string, int> calls;  // "fw t3", "ep t3": how often each listing ran
  auto listing = [&](const std::string& kind, const std::string& id) {
    {
      std::lock_guard guard(lock);
      ++calls[kind + " " + id];
      ++begun[id];
      ++running[id];
      mostTenants = std::max(mostTenants, running.size());
    }
    listingsInFlight.enter();  // after the bookkeeping, so that the waiters it wakes see it
    // Holds on until the tenant's other listing has begun too and the sweep has as many
    // listings in flight as it may (or has handed out every tenant).
    listingsInFlight.waitFor([&](int listingsNow) {
      std::lock_guard guard(lock);
      return begun[id] == 2 &&
             (listingsNow == static_cast<int>(2 * kConcurrency) || begun.size() == kTenants);
    });
    {
      std::lock_guard guard(lock);
      if (--running[id] == 0) running.erase(id);
    }
    listingsInFlight.leave();
  };
  Listings listings;
  listings.firewalls = [&](const std::string&, const std::string& id) {
    listing("fw", id);
    Firewall f;
    f.ID = "fw-" + id;
    return Listing<Firewall>{{f}, ""};
  };
  listings.endpoints = [&](const std::string&, const std::string& id) {
    listing("ep", id);
    return Listing<Endpoint>{{Endpoint{}}, ""};
  };

  processFirewallsAndEndpoints(inventory, listings, kConcurrency);

  EXPECT_EQ(mostTenants, kConcurrency);
  EXPECT_EQ(listingsInFlight.most(), static_cast<int>(2 * kConcurrency));
  ASSERT_EQ(calls.size(), 2u * kTenants);
  for (const auto& [listing, count] : calls) EXPECT_EQ(count, 1) << listing;
  for (size_t i = 0; i < kTenants; ++i) {
    const std::string id = "t" + std::to_string(i);
    ASSERT_TRUE(firewalls.load("fw-" + id)) << id;
    EXPECT_EQ(firewalls.load("fw-" + id)->Tenant.Name, "Name " + id);
    ASSERT_TRUE(endpoints.load("Name " + id)) << id;
  }
  EXPECT_EQ(tenants.size(), kTenants);
}

TEST_F(ConcurrentSweep, TheRefresherStoresTenantsWhileEveryWorkerIsBusy) {
  for (const char* id : {"a", "b", "c"}) tenants.store(id, tenant(id));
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
          tenants.store("new" + std::to_string(i), tenant("new" + std::to_string(i)));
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
