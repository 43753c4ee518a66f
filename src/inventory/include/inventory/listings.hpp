// Where the refresh routines get their lists from: the vendor's API in the process, fakes in
// tests.
#pragma once

#include <concepts>
#include <functional>
#include <string>
#include <utility>

#include "sophos/listing.hpp"
#include "sophos/records.hpp"

namespace sophos {
class Client;
}

namespace inventory {

// A tenant's listing handed over page by page, so that what is made of it is made as the pages
// come and each page goes once read. Made from a function that hands its pages to a visitor and
// gives the error of the first page that failed (the API client's), or from one that gives the
// whole listing at once (a stand-in's), whose items then come as one page.
template <class Item>
class PagedListing {
 public:
  using Visit = std::function<std::string(const std::string& host, const std::string& tenantID,
                                          const sophos::PageVisitor<Item>& eachPage)>;

  PagedListing() = default;
  template <class F>
  requires std::invocable < const F&, const std::string&, const std::string&, const sophos::PageVisitor<Item>
  & > PagedListing(F visit) : visit_(std::move(visit)) {}  // NOLINT: a listing function is one
  template <class F>
  requires std::invocable<const F&, const std::string&, const std::string&> PagedListing(F whole)  // NOLINT
      : visit_([whole = std::move(whole)](const std::string& host, const std::string& tenantID,
                                          const sophos::PageVisitor<Item>& eachPage) {
          sophos::Listing<Item> listed = whole(host, tenantID);
          if (listed.error.empty()) eachPage(listed.items);
          return listed.error;
        }) {}

  // Hands each page to `eachPage`; the error of the first page that failed, or empty.
  std::string operator()(const std::string& host, const std::string& tenantID,
                         const sophos::PageVisitor<Item>& eachPage) const {
    return visit_(host, tenantID, eachPage);
  }
  explicit operator bool() const { return static_cast<bool>(visit_); }

 private:
  Visit visit_;
};

// The lists a sweep and the tenant refresher ask for.
struct Listings {
  std::function<sophos::Listing<sophos::Tenant>()> tenants;
  std::function<sophos::Listing<sophos::Firewall>(const std::string& host, const std::string& tenantID)>
      firewalls;
  PagedListing<sophos::Endpoint> endpoints;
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
