/*
 * Checks that each accessor of a shared map hands back the same object on every call, so a tenant
 * stored through one call is found through the next.
 */
#include "inventory/maps.hpp"

#include <gtest/gtest.h>

namespace {

// The process-wide maps are single objects, whoever asks for them.
TEST(ProcessMaps, AreTheSameObjectsOnEveryCall) {
  EXPECT_EQ(&inventory::tenantsMap(), &inventory::tenantsMap());
  EXPECT_EQ(&inventory::firewallsMap(), &inventory::firewallsMap());
  EXPECT_EQ(&inventory::enpointsMap(), &inventory::enpointsMap());
}

TEST(ProcessMaps, KeepWhatIsStoredAcrossCalls) {
  sophos::Tenant tenant;
  tenant.ID = "process-maps-test-tenant";
  tenant.Name = "Acme";
  inventory::tenantsMap().store(tenant.ID, tenant);
  auto found = inventory::tenantsMap().load(tenant.ID);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, tenant);
  // The map outlives this test, so the entry is taken out again.
  inventory::tenantsMap().erase(tenant.ID);
  EXPECT_EQ(inventory::tenantsMap().load(tenant.ID), nullptr);
}

}  // namespace
