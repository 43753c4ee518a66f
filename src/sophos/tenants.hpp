// All tenants of the partner.
#pragma once

#include "sophos/records.hpp"
#include "sophos/request_paging.hpp"

namespace sophos {

// Lists every tenant from the global API host, page by page, as the partner.
Listing<Tenant> GetTenants();

}  // namespace sophos
