#include "sophos/client.hpp"

#include <utility>

#include "internal/listings.hpp"
#include "internal/login.hpp"
#include "internal/session.hpp"

namespace sophos {

Client::Client(ClientConfig config) : session_(std::make_unique<Session>(std::move(config))) {}

Client::~Client() = default;

void Client::Login() {
  renewal_.reset();
  LoginOnce(*session_);
  renewal_ = std::make_unique<RenewalTask>(*session_, session_->config.timings.renewalPeriod);
}

Listing<Tenant> Client::GetTenants() const { return sophos::GetTenants(*session_); }

Listing<Firewall> Client::GetFirewalls(const std::string& tenantApiURL, const std::string& tenantID) const {
  return sophos::GetFirewalls(*session_, tenantApiURL, tenantID);
}

Listing<Endpoint> Client::GetEndpoints(const std::string& tenantApiURL, const std::string& tenantID) const {
  return sophos::GetEndpoints(*session_, tenantApiURL, tenantID);
}

std::string Client::GetAlerts(const std::string& tenantApiURL, const std::string& tenantID,
                              const PageVisitor<Alert>& eachPage) const {
  return sophos::GetAlerts(*session_, tenantApiURL, tenantID, eachPage);
}

void Client::ReleaseIdle() const {
  session_->decoder.ReleaseBuffers();
  session_->transport.CloseIdleConnections();
}

}  // namespace sophos
