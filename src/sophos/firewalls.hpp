// All firewalls of one tenant.
#pragma once

#include <string>

#include "sophos/records.hpp"
#include "sophos/request_paging.hpp"

namespace sophos {

// The text of the refusal when the tenant's API host or ID is missing; the endpoint
// listing gives the same text.
inline constexpr const char* kMissingTenantError =
    "'BaseURL' or 'TenantID' can't be empty when getting Firewalls";

// Lists every firewall of the tenant from its API host (`tenantApiURL`), page by page.
Listing<Firewall> GetFirewalls(const std::string& tenantApiURL, const std::string& tenantID);

}  // namespace sophos
