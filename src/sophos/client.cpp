/*
 * Forwards the public calls to the listing and login functions, which work on the one Session the
 * client owns. Login makes the first attempt on the caller's thread and then creates a
 * RenewalTask, due after the renewal period on success or after the login retry time when the
 * failure is tolerated; any other failure ends the process.
 */
#include "sophos/client.hpp"

#include <utility>

#include "internal/listings.hpp"
#include "internal/login.hpp"
#include "internal/session.hpp"

namespace sophos {

Client::Client(ClientConfig config) : session_(std::make_unique<Session>(std::move(config))) {}

Client::~Client() = default;

void Client::Login() {
  // An earlier task is dropped first, so it is gone before this login works on the same session.
  renewal_.reset();
  const ClientTimings& timings = session_->config.timings;
  std::optional<LoginFailure> failure = TryLogin(*session_);
  // Taken after the attempt, so that a slow login does not eat into the time until the next one.
  const auto now = std::chrono::steady_clock::now();
  if (!failure) {
    renewal_ = std::make_unique<RenewalTask>(*session_, now + timings.renewalPeriod);
    return;
  }
  // Credentials refused at the very first login are a mistake in the settings, which no
  // later attempt mends.
  if (session_->config.onFailure == FailureMode::Exit || failure->credentialsRefused) EndProcess(*failure);
  ReportKept(*failure, timings.loginRetry);
  renewal_ = std::make_unique<RenewalTask>(*session_, now + timings.loginRetry);
}

// The acquire load lets a caller that sees true also see what was written before the matching
// release store.
bool Client::LoggedIn() const { return session_->login.loggedIn.load(std::memory_order_acquire); }

Listing<Tenant> Client::GetTenants() const {
  // Before a first login the partner is not known yet, nor is a token.
  if (!LoggedIn()) return {{}, kNotLoggedInError};
  return sophos::GetTenants(*session_);
}

Listing<Firewall> Client::GetFirewalls(const std::string& tenantApiURL, const std::string& tenantID) const {
  return sophos::GetFirewalls(*session_, tenantApiURL, tenantID);
}

Listing<Endpoint> Client::GetEndpoints(const std::string& tenantApiURL, const std::string& tenantID) const {
  return sophos::GetEndpoints(*session_, tenantApiURL, tenantID);
}

std::string Client::GetEndpoints(const std::string& tenantApiURL, const std::string& tenantID,
                                 const PageVisitor<Endpoint>& eachPage) const {
  return sophos::GetEndpoints(*session_, tenantApiURL, tenantID, eachPage);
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
