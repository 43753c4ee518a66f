/*
 * Lists tenants; the empty base URL selects the global host.
 */
#include "sophos/tenants.hpp"

namespace sophos {

Listing<Tenant> GetTenants() { return listByPageNumber<resultGetTenants>(kGetTenants, "", ""); }

}  // namespace sophos
