// The listings of the vendor's API, through the API client.
#include "inventory/listings.hpp"

#include "sophos/client.hpp"

namespace inventory {

// The functions are matched to the members of Listings by position, so the empty {} must keep its
// place. They hold the client by reference, and it must outlive them.
Listings apiListings(const sophos::Client& client) {
  return {[&client] { return client.GetTenants(); },
          [&client](const std::string& host, const std::string& tenantID) {
            return client.GetFirewalls(host, tenantID);
          },
          [&client](const std::string& host, const std::string& tenantID,
                    const sophos::PageVisitor<sophos::Endpoint>& eachPage) {
            return client.GetEndpoints(host, tenantID, eachPage);
          },
          {},
          [&client] { client.ReleaseIdle(); },
          [&client] { return client.LoggedIn(); }};
}

// Kept apart from apiListings(), so a caller adds it separately. The returned function also refers
// to the client and must not outlive it.
decltype(Listings::alerts) apiAlertsListing(const sophos::Client& client) {
  return [&client](const std::string& host, const std::string& tenantID,
                   const sophos::PageVisitor<sophos::Alert>& eachPage) {
    return client.GetAlerts(host, tenantID, eachPage);
  };
}

}  // namespace inventory
