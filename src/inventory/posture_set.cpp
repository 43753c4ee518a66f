/*
 * Tallies a tenant's endpoint posture page by page while its listing comes in, and shows the
 * results through the posture collectors. readEndpoints() makes one reader per listing; its tally
 * reaches the shared map only in complete(), so a reader dropped after a failed listing leaves the
 * tenant's earlier posture in place.
 */
#include "inventory/posture_set.hpp"

#include <utility>

#include "inventory/posture_collector.hpp"

namespace inventory {
namespace {

class PostureReader final : public ListingReader<sophos::Endpoint> {
 public:
  // `at` is the moment against which the tally measures how long ago endpoints were seen.
  PostureReader(PostureMap& store, std::string tenantName, std::chrono::system_clock::time_point at)
      : store_(store), tenantName_(std::move(tenantName)), tally_(at) {}

  void page(std::span<const sophos::Endpoint> items) override {
    for (const sophos::Endpoint& endpoint : items) tally_.add(endpoint);
  }
  // Call once, after the last page: the name is moved out. Tenants of the same name share one
  // entry, and the later listing replaces the earlier.
  void complete() override { store_.store(std::move(tenantName_), tally_.result()); }

 private:
  PostureMap& store_;
  std::string tenantName_;
  PostureTally tally_;
};

}  // namespace

std::unique_ptr<ListingReader<sophos::Endpoint>> PostureSet::readEndpoints(
    const ListedTenant& tenant, std::chrono::system_clock::time_point listedAt) {
  return std::make_unique<PostureReader>(tenants_, tenant.name, listedAt);
}

void PostureSet::collectors(const StoredMaps& maps,
                            std::vector<std::shared_ptr<metrics::Collector>>& out) const {
  out.push_back(std::make_shared<EndpointPostureCollector>(tenants_));
  out.push_back(std::make_shared<FirewallPostureCollector>(maps.firewalls));
}

}  // namespace inventory
