// The login values: the bearer token and the whoami ID. Every login replaces them, each
// whole, while data requests read them from other threads; a reader always gets either the
// previous or the new text, never a mix. The account's kind (and a tenant's API host) are
// decided once, by the first login.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal/account.hpp"

namespace sophos {

// A text that one thread replaces whole while others read it.
class SharedText {
 public:
  std::string Load() const;
  void Store(std::string value);

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const std::string> value_ = std::make_shared<const std::string>();
};

// How the logins went, for the status page: when one last succeeded, and since when and why
// they fail (FailureMode::Continue keeps the process through failed logins).
class LoginRecord {
 public:
  struct Values {
    std::optional<std::chrono::system_clock::time_point> lastSuccess;
    std::optional<std::chrono::system_clock::time_point> failingSince;  // none while the last succeeded
    std::string failure;  // the last failed attempt's text, while failing
  };
  void succeeded(std::chrono::system_clock::time_point at);
  void failed(std::chrono::system_clock::time_point at, std::string why);
  Values values() const;

 private:
  mutable std::mutex lock_;
  Values values_;
};

struct LoginState {
  SharedText LoginToken;
  // The whoami ID: the partner's, the organization's or the tenant's, by the kind.
  SharedText PartnerID;
  // Set by the first login that succeeds; until then no data request can be made.
  std::atomic<bool> loggedIn{false};
  // Held for the whole of a login, so that the renewal task and the calls that met a 401 never
  // log in at the same time, and that calls which met a 401 together share one new login.
  std::mutex loggingIn;
  // Written by the first login only, before any data request.
  std::atomic<AccountKind> Kind{AccountKind::Undecided};
  // A tenant's API host, from whoami's apiHosts.dataRegion; empty for the other kinds.
  SharedText DataRegion;
  LoginRecord record;
};

}  // namespace sophos
