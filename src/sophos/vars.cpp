/*
 * Defines the process-wide login values and the text holder whose readers and writers meet only
 * for a pointer copy or swap under its lock.
 */
#include "sophos/vars.hpp"

#include <utility>

namespace sophos {

std::string SharedText::Load() const {
  std::shared_ptr<const std::string> current;
  {
    std::lock_guard guard(lock_);
    current = value_;
  }
  return *current;
}

void SharedText::Store(std::string value) {
  // Declared before the guard, so the old text it receives is let go after the lock is released.
  auto next = std::make_shared<const std::string>(std::move(value));
  std::lock_guard guard(lock_);
  value_.swap(next);
}

std::string ClientID;
std::string ClientSecret;
SharedText LoginToken;
SharedText PartnerID;

std::string TokenURL = "https://id.sophos.com/api/v2/oauth2/token";
std::string GlobalBaseURL = "https://api.central.sophos.com";

std::string WhoamiURL() { return GlobalBaseURL + "/whoami/v1"; }

}  // namespace sophos
