// What is kept of a tenant's firewall listing: the shown fields only, in a pool of their own
// that outlives the listing's records and pool, each repeated text stored once.
#include "inventory/stored_firewall.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sophos/text_pool.hpp"

namespace {

TEST(KeptFirewalls, HoldTheShownFieldsAfterTheListingIsGoneAndShareRepeatedTexts) {
  auto listingPool = std::make_unique<sophos::TextPool>();
  std::vector<sophos::Firewall> records(2);
  for (int i = 0; i < 2; ++i) {
    sophos::Firewall& f = records[static_cast<std::size_t>(i)];
    const std::string n = std::to_string(i);
    f.ID = listingPool->intern("fw-" + n);
    f.Name = listingPool->intern("edge-" + n);
    f.SerialNumber = listingPool->intern("SN" + n);
    f.FirmwareVersion = listingPool->intern("SFOS 19.5." + n + n);  // not interned alike: copied apart
    f.Model = listingPool->intern("XGS2100");
    f.Tenant.Name = listingPool->intern("the API's name");
    f.Cluster.Mode = listingPool->intern(i == 0 ? "activePassive" : "");
    f.Cluster.Status = listingPool->intern("primary");
    f.Status.Managing = listingPool->intern("approved");
    f.Status.Reporting = listingPool->intern("pending");
    f.Status.Connected = i == 0;
    f.Status.Suspended = i == 1;
    f.Hostname = listingPool->intern("host-" + n);  // shown nowhere: not kept
    if (i == 0) {
      f.StatusChangedAt.Text = listingPool->intern("2024-06-01T00:00:00.5Z");
      f.StatusChangedAt.UnixSeconds = 1717200000;
      f.StatusChangedAt.Nanoseconds = 500000000;
    }
  }
  const std::shared_ptr<inventory::KeptFirewalls> kept = inventory::keepFirewalls(records, "Acme");
  records.clear();
  listingPool.reset();  // the records' texts are gone; the kept ones must not point there

  ASSERT_EQ(kept->firewalls.size(), 2u);
  const inventory::StoredFirewall& first = kept->firewalls[0];
  const inventory::StoredFirewall& second = kept->firewalls[1];
  EXPECT_EQ(first.ID, "fw-0");
  EXPECT_EQ(first.Name, "edge-0");
  EXPECT_EQ(first.SerialNumber, "SN0");
  EXPECT_EQ(first.FirmwareVersion, "SFOS 19.5.00");
  EXPECT_EQ(first.Model, "XGS2100");
  EXPECT_EQ(first.Tenant.Name, "Acme") << "the sweep's tenant name replaces the API's";
  EXPECT_EQ(first.Cluster.Mode, "activePassive");
  EXPECT_TRUE(second.Cluster.Mode.empty());
  EXPECT_EQ(first.Cluster.Status, "primary");
  EXPECT_EQ(first.Status.Managing, "approved");
  EXPECT_EQ(first.Status.Reporting, "pending");
  EXPECT_TRUE(first.Status.Connected);
  EXPECT_FALSE(first.Status.Suspended);
  EXPECT_FALSE(second.Status.Connected);
  EXPECT_TRUE(second.Status.Suspended);
  EXPECT_EQ(first.StatusChangedAt, (inventory::StoredFirewall::Instant{1717200000, 500000000, true}));
  EXPECT_TRUE(second.StatusChangedAt.IsZero());
  // Each repeated text is stored once in the kept pool.
  EXPECT_EQ(first.Model.view().data(), second.Model.view().data());
  EXPECT_EQ(first.Tenant.Name.view().data(), second.Tenant.Name.view().data());
  EXPECT_EQ(first.Status.Managing.view().data(), second.Status.Managing.view().data());
}

}  // namespace
