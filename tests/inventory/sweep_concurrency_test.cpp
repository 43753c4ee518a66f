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

// State the threads of a test share, and a way to wait (a few seconds at most) until it
// reaches some condition.
class Board {
 public:
  template <class Change>
  void update(Change change) {
    std::lock_guard guard(lock_);
    change();
    changed_.notify_all();
  }
  template <class Done>
  bool waitFor(Done done) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 5s, done);
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
};

// The first of `total` things begun in batches of `size`, for the one begun `turn`-th, is
// the one after its batch's last.
size_t batchEnd(size_t turn, size_t size, size_t total) { return std::min(total, (turn / size + 1) * size); }

TEST(TenantWorkers, RunUpToTheLimitAtOnceAndEveryJobOnce) {
  constexpr size_t kJobs = 20;
  for (size_t limit : {1u, 3u, 8u}) {
    SCOPED_TRACE(limit);
    Board board;
    size_t begun = 0, running = 0, most = 0;
    std::vector<size_t> ran;
    {
      TenantWorkers workers(limit);
      for (size_t i = 0; i < kJobs; ++i) {
        workers.run([&, i] {
          // Jobs hold on in batches as large as the limit: each until its whole batch has
          // begun. Workers too few never complete a batch (the waits time out); too many
          // begin the next batch early.
          size_t end = 0;
          board.update([&] {
            end = batchEnd(begun++, limit, kJobs);
            most = std::max(most, ++running);
          });
          board.waitFor([&] { return begun >= end; });
          board.update([&] {
            --running;
            ran.push_back(i);
          });
        });
      }
    }  // waits for every job
    EXPECT_EQ(most, limit);
    ASSERT_EQ(ran.size(), kJobs);
    std::vector<size_t> sorted = ran;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < kJobs; ++i) EXPECT_EQ(sorted[i], i);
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
  Board board;
  std::map<std::string, int> begun;    // listings begun per tenant
  std::map<std::string, size_t> turn;  // the order in which tenants began
  size_t bothBegun = 0;                // tenants whose two listings have begun
  std::map<std::string, int> running;  // listings running per tenant, for tenants with one
  size_t listingsRunning = 0;
  size_t mostTenants = 0, mostListings = 0;
  std::map<std::string, int> calls;  // "fw t3", "ep t3": how often each listing ran
  auto listing = [&](const std::string& kind, const std::string& id) {
    // Tenants hold on in batches as large as the concurrency: each listing until every
    // tenant of its batch has both listings under way. A sweep with fewer tenants in hand
    // never completes a batch (the waits time out); one with more begins the next early.
    size_t end = 0;
    board.update([&] {
      ++calls[kind + " " + id];
      turn.try_emplace(id, turn.size());
      if (++begun[id] == 2) ++bothBegun;
      ++running[id];
      mostTenants = std::max(mostTenants, running.size());
      mostListings = std::max(mostListings, ++listingsRunning);
      end = batchEnd(turn[id], kConcurrency, kTenants);
    });
    board.waitFor([&] { return bothBegun >= end; });
    board.update([&] {
      if (--running[id] == 0) running.erase(id);
      --listingsRunning;
    });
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
  EXPECT_EQ(mostListings, 2 * kConcurrency);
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
