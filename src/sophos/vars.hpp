// Process-wide login values of the API client.
//
// ClientID, ClientSecret, TokenURL and GlobalBaseURL are written once during start-up,
// before any task exists, and only read afterwards. LoginToken and PartnerID are replaced
// whole by every login while data requests read them from other tasks; a reader always
// gets either the previous or the new text, never a mix.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace sophos {

// A text that one task replaces whole while others read it.
class SharedText {
 public:
  std::string Load() const;
  void Store(std::string value);

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const std::string> value_ = std::make_shared<const std::string>();
};

extern std::string ClientID;
extern std::string ClientSecret;
extern SharedText LoginToken;
extern SharedText PartnerID;

// The identity service's token address and the global API host (no trailing slash).
extern std::string TokenURL;
extern std::string GlobalBaseURL;

// The whoami address on the global API host.
std::string WhoamiURL();

}  // namespace sophos
