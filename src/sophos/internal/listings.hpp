// The three paged listings of the API, over one session.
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

// Lists every tenant from the global API host, page by page, as the partner.
Listing<Tenant> GetTenants(const Session& session);

// Lists every firewall of the tenant from its API host (`tenantApiURL`), page by page.
Listing<Firewall> GetFirewalls(const Session& session, const std::string& tenantApiURL,
                               const std::string& tenantID);

// Lists every endpoint of the tenant from its API host, following the page keys.
Listing<Endpoint> GetEndpoints(const Session& session, const std::string& tenantApiURL,
                               const std::string& tenantID);

}  // namespace sophos
