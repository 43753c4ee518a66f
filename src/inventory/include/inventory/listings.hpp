// Where the refresh routines get their lists from: the vendor's API in the process, fakes in
// tests.
#pragma once

#include <functional>
#include <string>

#include "sophos/listing.hpp"
#include "sophos/records.hpp"

namespace sophos {
class Client;
}

namespace inventory {

// The lists a sweep and the tenant refresher ask for.
struct Listings {
  std::function<sophos::Listing<sophos::Tenant>()> tenants;
  std::function<sophos::Listing<sophos::Firewall>(const std::string& host, const std::string& tenantID)>
      firewalls;
  std::function<sophos::Listing<sophos::Endpoint>(const std::string& host, const std::string& tenantID)>
      endpoints;
  // Each open alert of the tenant, page by page, with the error of the first page that failed;
  // none: no alert is ever asked for (EXTRA_METRICS without "alerts").
  std::function<std::string(const std::string& host, const std::string& tenantID,
                            const sophos::PageVisitor<sophos::Alert>& eachPage)>
      alerts;
  // Lets go of what the listings keep for reuse, once a sweep is over (the API client's idle
  // connections and parsing buffers); none for listings that keep nothing.
  std::function<void()> releaseIdle;
  // Whether the API client has logged in yet: until it has, nothing can be listed. None:
  // listings that need no login.
  std::function<bool()> loggedIn;
};

// The paged listings of the vendor's API through `client`, which must outlive them; no alerts.
Listings apiListings(const sophos::Client& client);
// The alert listing of the vendor's API through `client`, for Listings::alerts.
decltype(Listings::alerts) apiAlertsListing(const sophos::Client& client);

}  // namespace inventory
