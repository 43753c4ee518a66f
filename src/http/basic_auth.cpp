/*
 * Checks Basic credentials against bcrypt hashes and remembers those that passed, so a repeated
 * login costs an HMAC instead of a hash. lookup parses the header, picks a hash and searches the
 * remembered digests; verify takes its result and runs crypt only if still needed. Threads share
 * the digests under mutex_, which is not held while hashing. A Check points into users_, so it
 * must not outlive its BasicAuth.
 */
#include "internal/basic_auth.hpp"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "text/ascii.hpp"

namespace http {
namespace {

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64, padding optional; empty on any other character.
std::optional<std::string> decodeBase64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One character beyond a multiple of four carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value = base64Value(c);
    if (value < 0) return std::nullopt;
    // Old bits shift out at the top harmlessly, as only the low ones are read. For "TW", 19 and 22
    // give 1238 with 12 bits; shifting by 4 yields 77, "M".
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

// CRYPTO_memcmp needs equal sizes, hence the length test first; its time does not tell where the
// contents differ.
bool equalInConstantTime(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The eight-byte length before each field keeps boundaries distinct: "ab" + "c" and "a" + "bc"
// give different messages.
void appendField(std::string& out, std::string_view field) {
  const size_t size = field.size();
  for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
  out.append(field);
}

// Clears its text on every way out of a scope, early returns and exceptions included.
struct Wiped {
  std::string text;
  ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

BasicCredentials::~BasicCredentials() { OPENSSL_cleanse(password.data(), password.size()); }

std::optional<BasicCredentials> parseBasicAuthorization(std::string_view header) {
  constexpr std::string_view kScheme = "Basic";
  size_t start = header.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  header.remove_prefix(start);
  // The size test comes first so that reading the character after the scheme stays in range.
  if (header.size() <= kScheme.size() || !text::sameIgnoringCase(header.substr(0, kScheme.size()), kScheme) ||
      header[kScheme.size()] != ' ') {
    return std::nullopt;
  }
  header.remove_prefix(kScheme.size());
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  while (!header.empty() && header.back() == ' ') header.remove_suffix(1);
  std::optional<std::string> decoded = decodeBase64(header);
  if (!decoded) return std::nullopt;
  Wiped plain{std::move(*decoded)};
  // Only the first colon separates: "bob:a:b" is user "bob" with password "a:b". Either side may
  // be empty.
  size_t colon = plain.text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::optional<BasicCredentials> credentials(std::in_place);
  credentials->user = plain.text.substr(0, colon);
  credentials->password = plain.text.substr(colon + 1);
  return credentials;
}

bool bcryptMatches(std::string_view password, const std::string& hash) {
  // crypt reads the password up to its first zero byte, which would let "secret\0anything"
  // pass for "secret": such a password is refused, after paying the same price.
  const bool usable = password.find('\0') == std::string_view::npos;
  Wiped phrase{std::string(password)};
  auto data = std::make_unique<crypt_data>();
  // The stored hash doubles as the setting, supplying salt and cost, so a match reproduces the
  // whole string.
  const char* computed = crypt_rn(phrase.text.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
  const bool matches = computed != nullptr && equalInConstantTime(computed, hash);
  OPENSSL_cleanse(data.get(), sizeof(crypt_data));
  return usable && matches;
}

BasicAuth::BasicAuth(HeaderList users) : users_(std::move(users)) {
  if (users_.empty()) throw std::invalid_argument("basic authentication without users");
  if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) {
    throw std::runtime_error("no random bytes for the credential key");
  }
  // Reserving the full capacity keeps push_back from reallocating and leaving unwiped digests in
  // freed memory.
  passed_.reserve(kRemembered);
}

BasicAuth::~BasicAuth() {
  OPENSSL_cleanse(key_.data(), key_.size());
  for (Digest& entry : passed_) OPENSSL_cleanse(entry.data(), entry.size());
}

// Including the hash ties a remembered pass to the exact entry it was verified against.
BasicAuth::Digest BasicAuth::digest(const BasicCredentials& credentials, const std::string& hash) const {
  Wiped message;
  appendField(message.text, credentials.user);
  appendField(message.text, credentials.password);
  appendField(message.text, hash);
  Digest out{};
  unsigned length = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(message.text.data()), message.text.size(), out.data(), &length);
  return out;
}

bool BasicAuth::remembered(const Digest& key) const {
  std::lock_guard guard(mutex_);
  bool found = false;
  // No early exit, so the time does not show which entry matched.
  for (const Digest& entry : passed_) found |= CRYPTO_memcmp(entry.data(), key.data(), key.size()) == 0;
  return found;
}

void BasicAuth::remember(const Digest& key) const {
  std::lock_guard guard(mutex_);
  if (passed_.size() < kRemembered) {
    passed_.push_back(key);
    return;
  }
  // Once full, the slots are overwritten in turn, which bounds both memory and the search in
  // remembered.
  passed_[next_] = key;
  next_ = (next_ + 1) % kRemembered;
}

BasicAuth::Check BasicAuth::lookup(std::optional<std::string_view> authorization) const {
  Check check;
  if (!authorization) return check;
  check.credentials_ = parseBasicAuthorization(*authorization);
  if (!check.credentials_) return check;
  // Runs through the whole list even after a match; if a name is listed twice, its first hash
  // counts.
  for (const auto& [user, userHash] : users_) {
    if (equalInConstantTime(user, check.credentials_->user) && check.hash_ == nullptr)
      check.hash_ = &userHash;
  }
  check.known_ = check.hash_ != nullptr;
  // An unknown user is checked against a listed user's hash, at the same cost, and fails.
  if (!check.known_) check.hash_ = &users_.front().second;
  check.key_ = digest(*check.credentials_, *check.hash_);
  check.kind_ = check.known_ && remembered(check.key_) ? Check::Kind::Remembered : Check::Kind::NeedsHash;
  return check;
}

bool BasicAuth::verify(const Check& check) const {
  // Only NeedsHash goes on to crypt; Remembered passes at once and any other kind is refused.
  if (check.kind_ != Check::Kind::NeedsHash) return check.kind_ == Check::Kind::Remembered;
  computed_.fetch_add(1, std::memory_order_relaxed);
  // bcryptMatches must stay left of known_: the other way round, && would skip the hash for
  // unknown users and their quicker refusal would reveal which names exist.
  const bool passed = bcryptMatches(check.credentials_->password, *check.hash_) && check.known_;
  // Failures are not stored, so each wrong attempt pays for a full hash.
  if (passed) remember(check.key_);
  return passed;
}

bool BasicAuth::allows(std::optional<std::string_view> authorization) const {
  return verify(lookup(authorization));
}

}  // namespace http
