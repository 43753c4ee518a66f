/*
 * Lists a tenant's endpoints by page key, borrowing the refusal text for empty arguments from the
 * firewall listing.
 */
#include "sophos/endpoints.hpp"

#include "sophos/firewalls.hpp"

namespace sophos {

Listing<Endpoint> GetEndpoints(const std::string& tenantApiURL, const std::string& tenantID) {
  if (tenantApiURL.empty() || tenantID.empty()) return {{}, kMissingTenantError};
  return listByPageKey<resultGetEndpoints>(kGetEndpoints, tenantApiURL, tenantID);
}

}  // namespace sophos
