// All endpoints of one tenant.
#pragma once

#include <string>

#include "sophos/records.hpp"
#include "sophos/request_paging.hpp"

namespace sophos {

// Lists every endpoint of the tenant from its API host (`tenantApiURL`), following the
// page keys.
Listing<Endpoint> GetEndpoints(const std::string& tenantApiURL, const std::string& tenantID);

}  // namespace sophos
