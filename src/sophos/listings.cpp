/*
 * Lists the tenants, firewalls, endpoints and alerts an account can reach, choosing for each the
 * request and the way of paging. Tenants and firewalls are paged by number, endpoints and alerts
 * by key. GetTenants depends on the kind and IDs that a login stores in the session, so a login
 * has to come first.
 */
#include "internal/listings.hpp"

#include "internal/request_paging.hpp"

namespace sophos {

namespace {

// A tenant's credentials reach only the tenant itself: its ID is the whoami ID, its API host
// the whoami data region, and its name the configured one, or else its ID.
Tenant ownTenant(const Session& session) {
  Tenant tenant;
  tenant.ID = session.login.PartnerID.Load();
  tenant.Name = session.config.TenantName.empty() ? tenant.ID : session.config.TenantName;
  tenant.ShowAs = tenant.Name;
  tenant.APIHost = session.login.DataRegion.Load();
  return tenant;
}

}  // namespace

Listing<Tenant> GetTenants(const Session& session) {
  switch (session.login.Kind.load()) {
    case AccountKind::Organization:
      return ListByPageNumber<resultGetTenants>(session, kGetOrganizationTenants, "", "");
    case AccountKind::Tenant:
      // A tenant account is answered from the login values alone, without a request and with an
      // empty error.
      return {{ownTenant(session)}, {}};
    default:
      // An account whose kind is still undecided takes this path too.
      return ListByPageNumber<resultGetTenants>(session, kGetTenants, "", "");
  }
}

Listing<Firewall> GetFirewalls(const Session& session, const std::string& tenantApiURL,
                               const std::string& tenantID) {
  // Both values are needed to address a tenant, so a missing one is reported before anything is
  // sent.
  if (tenantApiURL.empty() || tenantID.empty()) return {{}, kMissingTenantError};
  return ListByPageNumber<resultGetFirewalls>(session, kGetFirewalls, tenantApiURL, tenantID);
}

Listing<Endpoint> GetEndpoints(const Session& session, const std::string& tenantApiURL,
                               const std::string& tenantID) {
  if (tenantApiURL.empty() || tenantID.empty()) return {{}, kMissingTenantError};
  return ListByPageKey<resultGetEndpoints>(session, kGetEndpoints, tenantApiURL, tenantID);
}

// Hands the endpoints to `eachPage` page by page instead of gathering them in one list; the return
// value carries only the error text.
std::string GetEndpoints(const Session& session, const std::string& tenantApiURL, const std::string& tenantID,
                         const PageVisitor<Endpoint>& eachPage) {
  if (tenantApiURL.empty() || tenantID.empty()) return kMissingTenantError;
  return VisitByPageKey<resultGetEndpoints>(session, kGetEndpoints, tenantApiURL, tenantID, eachPage);
}

std::string GetAlerts(const Session& session, const std::string& tenantApiURL, const std::string& tenantID,
                      const PageVisitor<Alert>& eachPage) {
  if (tenantApiURL.empty() || tenantID.empty()) return kMissingTenantAlertsError;
  return VisitByPageKey<resultGetAlerts>(session, kGetAlerts, tenantApiURL, tenantID, eachPage);
}

}  // namespace sophos
