// The client of the vendor's API: it logs in and keeps the login fresh, and lists the
// account's tenants (a partner's, an organization's, or a tenant's one) and each tenant's
// firewalls, endpoints and open alerts.
//
// One client per process, built once from its configuration. Its listings may run from
// several threads at once; Login is called from one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "sophos/client_config.hpp"
#include "sophos/listing.hpp"
#include "sophos/records.hpp"

namespace sophos {

struct Session;
class RenewalTask;

class Client {
 public:
  explicit Client(ClientConfig config);
  // Stops the renewal task; listings must be over.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Logs in on the calling thread (the token, then the whoami ID), then starts the task that
  // logs in again every renewal period from now on, for as long as the client lives. A second
  // call stops the first task and starts the period over. With FailureMode::Exit it returns
  // only after a successful login: every failure ends the process with a fatal log line. With
  // FailureMode::Continue only credentials refused by the token endpoint end it; any other
  // failure is logged and the task tries again every login retry period until a login
  // succeeds.
  void Login();
  // Whether a login has succeeded yet.
  bool LoggedIn() const;

  // All tenants of the account (a partner's or an organization's, by whoami's idType at the
  // first login), from the global API host, page by page; for a tenant's credentials, that
  // one tenant, without any call. Before a first login, an error without any call.
  Listing<Tenant> GetTenants() const;
  // All firewalls of the tenant, from its API host (`tenantApiURL`), page by page.
  Listing<Firewall> GetFirewalls(const std::string& tenantApiURL, const std::string& tenantID) const;
  // All endpoints of the tenant, from its API host, following the page keys.
  Listing<Endpoint> GetEndpoints(const std::string& tenantApiURL, const std::string& tenantID) const;
  // The same, page by page: each page's endpoints are handed to `eachPage` as the page arrives
  // and let go once it returns, so only what it makes of them stays. Gives the error of the
  // first page that failed (the pages before it were handed over already), or empty.
  std::string GetEndpoints(const std::string& tenantApiURL, const std::string& tenantID,
                           const PageVisitor<Endpoint>& eachPage) const;
  // All open alerts of the tenant, from its API host, following the page keys. Each page's
  // alerts are handed to `eachPage` as the page arrives and let go once it returns, so only
  // what it makes of them stays. Gives the error of the first page that failed (403, an answer
  // that could not be decoded; the pages before it were handed over already), or empty.
  std::string GetAlerts(const std::string& tenantApiURL, const std::string& tenantID,
                        const PageVisitor<Alert>& eachPage) const;

  // Lets go of what the client keeps between calls for reuse: idle connections (by the next
  // call they might be too old to reuse) and parsing buffers. For quiet times, such as the
  // pause between two sweeps.
  void ReleaseIdle() const;

 private:
  std::unique_ptr<Session> session_;
  std::unique_ptr<RenewalTask> renewal_;
};

}  // namespace sophos
