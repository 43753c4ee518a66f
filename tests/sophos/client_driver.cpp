// A small program that runs one client operation against the stand-in service, for the
// tests whose outcome is the end of the process (fatal log lines, exit status 1).
//
//   client_driver login
//   client_driver request <kind> <base URL or -> <tenant ID or -> <n:page | k:key>
//   client_driver tenants | firewalls <base> <tenant> | endpoints <base> <tenant>
//   client_driver renew <period ms> <run ms>
//
// Environment: DRIVER_TOKEN_URL, DRIVER_GLOBAL_URL, DRIVER_CLIENT_ID, DRIVER_CLIENT_SECRET,
// DRIVER_TIME_LIMIT_MS (optional). Every operation but "login" logs in first.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "sophos/endpoints.hpp"
#include "sophos/firewalls.hpp"
#include "sophos/login.hpp"
#include "sophos/request.hpp"
#include "sophos/tenants.hpp"
#include "sophos/transport.hpp"
#include "sophos/vars.hpp"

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
  sophos::TokenURL = env("DRIVER_TOKEN_URL");
  sophos::GlobalBaseURL = env("DRIVER_GLOBAL_URL");
  sophos::ClientID = env("DRIVER_CLIENT_ID");
  sophos::ClientSecret = env("DRIVER_CLIENT_SECRET");
  if (std::string limit = env("DRIVER_TIME_LIMIT_MS"); !limit.empty()) {
    sophos::transport::SetCallTimeLimit(std::chrono::milliseconds(std::stoll(limit)));
  }
  const std::string action = argv[1];

  sophos::loginOnce();
  if (action == "login") {
    std::printf("partner=%s\n", sophos::PartnerID.Load().c_str());
    return 0;
  }
  if (action == "request") {
    sophos::requestType kind{std::stoll(argument(argc, argv, 2))};
    std::string position = argument(argc, argv, 5);
    sophos::PagePosition rawKey = position.starts_with("k:")
                                      ? sophos::PagePosition{position.substr(2)}
                                      : sophos::PagePosition{std::stoll(position.substr(2))};
    sophos::Fetched fetched = sophos::request(kind, argument(argc, argv, 3), argument(argc, argv, 4), rawKey);
    std::printf("bytes=%zu error=%s\n", fetched.body.size(), fetched.error.c_str());
    return 0;
  }
  if (action == "tenants") return report(sophos::GetTenants());
  if (action == "firewalls")
    return report(sophos::GetFirewalls(argument(argc, argv, 2), argument(argc, argv, 3)));
  if (action == "endpoints")
    return report(sophos::GetEndpoints(argument(argc, argv, 2), argument(argc, argv, 3)));
  if (action == "renew") {
    sophos::RenewalTask renewal{std::chrono::milliseconds(std::stoll(argument(argc, argv, 2)))};
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(argument(argc, argv, 3))));
    std::printf("still running\n");
    std::fflush(stdout);
    std::_Exit(0);
  }
  return 2;
}
