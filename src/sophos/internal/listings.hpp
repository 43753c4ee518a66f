// The paged listings of the API, over one session.
#pragma once

#include <string>

#include "internal/session.hpp"
#include "sophos/listing.hpp"
#include "sophos/records.hpp"

namespace sophos {

// The text of the refusal when the tenant's API host or ID is missing; the endpoint
// listing gives the same text.
inline constexpr const char* kMissingTenantError =
    "'BaseURL' or 'TenantID' can't be empty when getting Firewalls";
// The same refusal for the alert listing.
inline constexpr const char* kMissingTenantAlertsError =
    "'BaseURL' or 'TenantID' can't be empty when getting Alerts";

// The error of a tenant listing asked for before any login succeeded.
inline constexpr const char* kNotLoggedInError = "no login has succeeded yet";

// Lists every tenant of the account from the global API host, page by page: as the partner,
// or as the organization. A tenant's account lists nothing: it gives its one tenant.
Listing<Tenant> GetTenants(const Session& session);

// Lists every firewall of the tenant from its API host (`tenantApiURL`), page by page.
Listing<Firewall> GetFirewalls(const Session& session, const std::string& tenantApiURL,
                               const std::string& tenantID);

// Lists every endpoint of the tenant from its API host, following the page keys.
Listing<Endpoint> GetEndpoints(const Session& session, const std::string& tenantApiURL,
                               const std::string& tenantID);
// The same, each page's endpoints handed to `eachPage` as the page comes and let go once it
// returns. Gives the error of the first page that failed, or empty.
std::string GetEndpoints(const Session& session, const std::string& tenantApiURL, const std::string& tenantID,
                         const PageVisitor<Endpoint>& eachPage);

// Lists every open alert of the tenant from its API host, following the page keys, and hands
// each page's alerts to `eachPage` as it comes. Gives the error of the first page that failed,
// or empty.
std::string GetAlerts(const Session& session, const std::string& tenantApiURL, const std::string& tenantID,
                      const PageVisitor<Alert>& eachPage);

}  // namespace sophos
