// Basic authentication against bcrypt hashes (internal to the server).
//
// bcrypt is slow on purpose (tens of milliseconds at cost 10), so a credential that passed is
// remembered: not the password, but an HMAC of the user, the password and the hash under a
// key drawn at random for this object, which the process never shows. A wrong password is
// never remembered and always pays bcrypt, and so does an unknown user (against a listed
// user's hash), so that the time of an answer does not tell whether a user exists.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/web_config_file.hpp"

namespace http {

struct BasicCredentials {
  std::string user;
  std::string password;  // overwritten when the object ends
  ~BasicCredentials();
};

// Reads an Authorization header of the Basic scheme: "Basic " and base64 of "user:password".
// Empty when the header is of another scheme or malformed.
std::optional<BasicCredentials> parseBasicAuthorization(std::string_view header);

// Whether `password` matches the bcrypt `hash` (constant-time comparison).
bool bcryptMatches(std::string_view password, const std::string& hash);

class BasicAuth {
 public:
  // `users`: user name to bcrypt hash, at least one, hashes already checked for their form.
  explicit BasicAuth(HeaderList users);
  ~BasicAuth();
  BasicAuth(const BasicAuth&) = delete;
  BasicAuth& operator=(const BasicAuth&) = delete;

  // Whether the request's Authorization header (absent: empty) names a listed user with that
  // user's password.
  bool allows(std::optional<std::string_view> authorization) const;

  // The same in two steps, so that the server can ration the costly one. First what the
  // header asks for: nothing to check (no header, another scheme, malformed), a credential
  // that passed before, or a password to put through bcrypt.
  class Check {
   public:
    enum class Kind { Refused, Remembered, NeedsHash };
    Kind kind() const { return kind_; }

   private:
    friend class BasicAuth;
    Kind kind_ = Kind::Refused;
    std::optional<BasicCredentials> credentials_;
    const std::string* hash_ = nullptr;
    bool known_ = false;
    std::array<unsigned char, 32> key_{};
  };
  Check lookup(std::optional<std::string_view> authorization) const;
  // Then, for a NeedsHash check, bcrypt: whether the password is the user's (remembered if so).
  bool verify(const Check& check) const;

  // How many passed credentials are remembered at the most.
  static constexpr size_t kRemembered = 64;

  // How many times a password has been put through bcrypt so far.
  size_t hashesComputed() const { return computed_.load(std::memory_order_relaxed); }

 private:
  using Digest = std::array<unsigned char, 32>;

  Digest digest(const BasicCredentials& credentials, const std::string& hash) const;
  bool remembered(const Digest& key) const;
  void remember(const Digest& key) const;

  HeaderList users_;
  std::array<unsigned char, 32> key_{};
  mutable std::mutex mutex_;
  mutable std::vector<Digest> passed_;
  mutable size_t next_ = 0;  // where the next remembered credential goes once full
  mutable std::atomic<size_t> computed_{0};
};

}  // namespace http
