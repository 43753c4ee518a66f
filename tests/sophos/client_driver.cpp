// A small program that runs one client operation against the stand-in service, for the
// tests whose outcome is the end of the process (fatal log lines, exit status 1).
//
//   client_driver login
//   client_driver request <kind> <base URL or -> <tenant ID or -> <n:page | k:key>
//   client_driver tenants | firewalls <base> <tenant> | endpoints <base> <tenant>
//   client_driver renew <period ms> <run ms>
//   client_driver status <period ms> <run ms>
//
// Environment: DRIVER_TOKEN_URL, DRIVER_GLOBAL_URL, DRIVER_CLIENT_ID, DRIVER_CLIENT_SECRET,
// DRIVER_TIME_LIMIT_MS, DRIVER_SECOND_MS (how long a second of the retry waits lasts),
// DRIVER_ON_FAILURE ("continue" for FailureMode::Continue), DRIVER_LOGIN_RETRY_MS, all optional. Every
// operation logs in first; "renew" logs in through the client, which then keeps renewing the login.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "internal/listings.hpp"
#include "internal/login.hpp"
#include "internal/request.hpp"
#include "internal/session.hpp"
#include "sophos/client.hpp"

namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string argument(int argc, char** argv, int i) {
  if (i >= argc) return "";
  std::string value = argv[i];
  return value == "-" ? "" : value;
}

template <class T>
int report(const sophos::Listing<T>& listing) {
  std::printf("items=%zu error=%s\n", listing.items.size(), listing.error.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  sophos::ClientConfig config;
  config.TokenURL = env("DRIVER_TOKEN_URL");
  config.GlobalBaseURL = env("DRIVER_GLOBAL_URL");
  config.ClientID = env("DRIVER_CLIENT_ID");
  config.ClientSecret = env("DRIVER_CLIENT_SECRET");
  if (std::string limit = env("DRIVER_TIME_LIMIT_MS"); !limit.empty()) {
    config.timings.callTimeLimit = std::chrono::milliseconds(std::stoll(limit));
  }
  if (std::string second = env("DRIVER_SECOND_MS"); !second.empty()) {
    config.timings.retry.secondLasts = std::chrono::milliseconds(std::stoll(second));
  }
  if (env("DRIVER_ON_FAILURE") == "continue") config.onFailure = sophos::FailureMode::Continue;
  if (std::string retry = env("DRIVER_LOGIN_RETRY_MS"); !retry.empty()) {
    config.timings.loginRetry = std::chrono::milliseconds(std::stoll(retry));
  }
  const std::string action = argv[1];

  if (action == "status") {
    config.timings.renewalPeriod = std::chrono::milliseconds(std::stoll(argument(argc, argv, 2)));
    sophos::Client client(config);
    client.Login();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(argument(argc, argv, 3))));
    const sophos::LoginStatus status = client.Status();
    std::printf("kind=%s id=%s lastSuccess=%s failing=%s failure=%s\n", status.accountKind.c_str(),
                status.accountID.c_str(), status.lastSuccess ? "yes" : "no",
                status.failingSince ? "yes" : "no", status.failure.c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (action == "renew") {
    config.timings.renewalPeriod = std::chrono::milliseconds(std::stoll(argument(argc, argv, 2)));
    sophos::Client client(config);
    client.Login();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(argument(argc, argv, 3))));
    std::printf("still running\n%s\n", client.LoggedIn() ? "logged in" : "not logged in");
    std::fflush(stdout);
    std::_Exit(0);
  }

  sophos::Session session(config);
  if (std::optional<sophos::LoginFailure> failure = sophos::TryLogin(session)) {
    if (config.onFailure == sophos::FailureMode::Exit) sophos::EndProcess(*failure);
    sophos::ReportKept(*failure, config.timings.loginRetry);
  }
  if (action == "login") {
    std::printf("partner=%s\n", session.login.PartnerID.Load().c_str());
    return 0;
  }
  if (action == "request") {
    sophos::requestType kind{std::stoll(argument(argc, argv, 2))};
    std::string position = argument(argc, argv, 5);
    sophos::PagePosition rawKey = position.starts_with("k:")
                                      ? sophos::PagePosition{position.substr(2)}
                                      : sophos::PagePosition{std::stoll(position.substr(2))};
    sophos::Fetched fetched =
        sophos::request(session, kind, argument(argc, argv, 3), argument(argc, argv, 4), rawKey);
    std::printf("bytes=%zu error=%s\n", fetched.body.size(), fetched.error.c_str());
    return 0;
  }
  if (action == "tenants") return report(sophos::GetTenants(session));
  if (action == "firewalls")
    return report(sophos::GetFirewalls(session, argument(argc, argv, 2), argument(argc, argv, 3)));
  if (action == "endpoints")
    return report(sophos::GetEndpoints(session, argument(argc, argv, 2), argument(argc, argv, 3)));
  return 2;
}
