/*
 * Lists a tenant's firewalls by page number, returning an error before any request when either
 * argument is empty.
 */
#include "sophos/firewalls.hpp"

namespace sophos {

Listing<Firewall> GetFirewalls(const std::string& tenantApiURL, const std::string& tenantID) {
  if (tenantApiURL.empty() || tenantID.empty()) return {{}, kMissingTenantError};
  return listByPageNumber<resultGetFirewalls>(kGetFirewalls, tenantApiURL, tenantID);
}

}  // namespace sophos
