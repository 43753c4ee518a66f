#include "internal/listings.hpp"

#include "internal/request_paging.hpp"

namespace sophos {

Listing<Tenant> GetTenants(const Session& session) {
  return ListByPageNumber<resultGetTenants>(session, kGetTenants, "", "");
}

Listing<Firewall> GetFirewalls(const Session& session, const std::string& tenantApiURL,
                               const std::string& tenantID) {
  if (tenantApiURL.empty() || tenantID.empty()) return {{}, kMissingTenantError};
  return ListByPageNumber<resultGetFirewalls>(session, kGetFirewalls, tenantApiURL, tenantID);
}

Listing<Endpoint> GetEndpoints(const Session& session, const std::string& tenantApiURL,
                               const std::string& tenantID) {
  if (tenantApiURL.empty() || tenantID.empty()) return {{}, kMissingTenantError};
  return ListByPageKey<resultGetEndpoints>(session, kGetEndpoints, tenantApiURL, tenantID);
}

std::string GetAlerts(const Session& session, const std::string& tenantApiURL, const std::string& tenantID,
                      const PageVisitor<Alert>& eachPage) {
  if (tenantApiURL.empty() || tenantID.empty()) return kMissingTenantAlertsError;
  return VisitByPageKey<resultGetAlerts>(session, kGetAlerts, tenantApiURL, tenantID, eachPage);
}

}  // namespace sophos
