// The pure rules of the transport: header names, redirects and proxies.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>

#include "internal/transport.hpp"
#include "text/ascii.hpp"
#include "text/token.hpp"

namespace sophos::transport {
using text::loweredAscii;
using text::sameIgnoringCase;

// Erases every earlier entry of the name, not just the first, then appends the new one, so a
// replaced header moves to the end of the list.
void SetHeader(Headers& headers, std::string_view name, std::string value) {
  for (auto it = headers.begin(); it != headers.end();) {
    if (sameIgnoringCase(it->first, name)) {
      it = headers.erase(it);
    } else {
      ++it;
    }
  }
  headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> HeaderValue(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (sameIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

std::string CanonicalHeaderName(std::string_view name) {
  // Names holding a space or other odd byte are left as they are.
  if (!std::all_of(name.begin(), name.end(), text::isTokenChar)) return std::string(name);
  std::string out(name);
  bool startOfWord = true;
  for (char& c : out) {
    // A hyphen has no case and starts a new word, so "ETAG-x" becomes "Etag-X".
    c = startOfWord ? text::upperAscii(c) : text::lowerAscii(c);
    startOfWord = c == '-';
  }
  return out;
}

bool KeepsCredentialsOnRedirect(std::string_view initialHost, std::string_view newHost) {
  std::string parent = loweredAscii(initialHost);
  std::string sub = loweredAscii(newHost);
  if (sub == parent) return true;
  // An IPv6 literal has no subdomains.
  if (sub.find_first_of(":%") != std::string::npos) return false;
  // Requires at least one character and a dot in front of the parent, which also keeps the index
  // below in range.
  if (sub.size() <= parent.size() + 1) return false;
  // The dot rules out a mere suffix match. For parent "example.com", "api.example.com" has '.' at
  // index 15 - 11 - 1 = 3 and passes, while "badexample.com" has 'd' at index 2 and fails.
  return sub.ends_with(parent) && sub[sub.size() - parent.size() - 1] == '.';
}

namespace {

bool isLoopbackHost(std::string_view host) {
  std::string h = loweredAscii(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // An IPv4 loopback address written in its IPv6-mapped form.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace

ProxyChoice ChooseProxy(std::string_view scheme, std::string_view host,
                        const std::function<std::string(const char*)>& lookup) {
  // An unset variable and an empty one look alike here, so an empty upper-case one falls through
  // to the lower-case name.
  auto firstSet = [&](const char* upper, const char* lower) {
    std::string value = lookup(upper);
    if (value.empty()) value = lookup(lower);
    return value;
  };
  ProxyChoice choice;
  if (isLoopbackHost(host)) return choice;
  if (scheme == "https") {
    choice.proxy = firstSet("HTTPS_PROXY", "https_proxy");
  } else if (scheme == "http") {
    choice.proxy = firstSet("HTTP_PROXY", "http_proxy");
  }
  // The exclusion list is only passed along, not applied to the host here, and without a proxy it
  // is not looked up.
  if (!choice.proxy.empty()) choice.noProxy = firstSet("NO_PROXY", "no_proxy");
  return choice;
}

ProxyChoice ChooseProxy(std::string_view scheme, std::string_view host, const Settings& settings) {
  return ChooseProxy(scheme, host, [&settings](const char* name) {
    auto found = settings.proxyVariables.find(name);
    return found == settings.proxyVariables.end() ? std::string() : found->second;
  });
}

Settings SettingsFromEnvironment(std::chrono::milliseconds callTimeLimit, std::vector<std::string> resolve) {
  auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  Settings settings{
      callTimeLimit, std::move(resolve), variable("SSL_CERT_FILE"), variable("SSL_CERT_DIR"), {}};
  // These names must cover the ones ChooseProxy asks for; one left out would read as unset there.
  for (const char* name :
       {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
    if (std::string value = variable(name); !value.empty()) settings.proxyVariables.emplace(name, value);
  }
  return settings;
}

}  // namespace sophos::transport
