// The HTTPS transport under every call to the vendor's API.
//
// All calls share one pool of connections, DNS answers and TLS sessions. The pool grows with
// the number of calls in flight, and a host never has more connections than it has had
// calls in flight at once. Each call has an overall time limit (connection, request,
// redirects and the whole answer together) and follows redirects itself so that the
// Authorization header survives a move to a subdomain but not to another host. Proxies come
// from the environment; the local host is never proxied.
//
// A failure before the answer's status line and headers have arrived is a failed send;
// once they have arrived, a failure is a failure to read the body and the status is kept.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sophos::transport {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string url;
  Headers headers;
  std::optional<std::string> body;
};

struct Response {
  long status = 0;
  Headers headers;
  std::string body;
  // Set when no complete answer head arrived (refused connection, TLS failure, time
  // limit before the headers, too many redirects...).
  std::string sendError;
  // Set when the head arrived but the body did not arrive whole; `body` holds what came.
  std::string readError;
};

// Sets a header, replacing any earlier value of the same name (names compare without
// regard to case).
void SetHeader(Headers& headers, std::string_view name, std::string value);
// The value of the first header of that name, or nothing.
std::optional<std::string> HeaderValue(const Headers& headers, std::string_view name);

// Sends the request through the shared pool, following at most 10 redirects.
Response Send(const Request& request);

// Closes every pooled connection no call is using; later calls open new ones. For quiet
// times, when the connections would otherwise sit idle until they are too old to reuse.
void CloseIdleConnections();

// The overall limit of one call: 60 seconds.
inline constexpr std::chrono::milliseconds kCallTimeLimit{60'000};

// Header name in its canonical form: each hyphen-separated word with an upper-case first
// letter and lower-case rest ("x-tenant-id" -> "X-Tenant-Id").
std::string CanonicalHeaderName(std::string_view name);

// Whether headers that carry credentials may follow a redirect from `initialHost` to
// `newHost`: only to the same host or to a subdomain of it.
bool KeepsCredentialsOnRedirect(std::string_view initialHost, std::string_view newHost);

// The proxy for a URL, from the environment (empty: no proxy). `lookup` reads a variable.
struct ProxyChoice {
  std::string proxy;
  std::string noProxy;
};
template <class Lookup>
ProxyChoice ChooseProxy(std::string_view scheme, std::string_view host, Lookup lookup);
ProxyChoice ChooseProxyFromEnvironment(std::string_view scheme, std::string_view host);

// The overall limit of every later call. The exporter always sets kCallTimeLimit; only
// tests shorten it, never a setting.
void SetCallTimeLimit(std::chrono::milliseconds limit);
// Test hook: resolve entries ("host:port:address") give names to the loopback address.
void SetResolveForTesting(std::vector<std::string> entries);

// --- details ---
bool IsLoopbackHost(std::string_view host);

template <class Lookup>
ProxyChoice ChooseProxy(std::string_view scheme, std::string_view host, Lookup lookup) {
  auto firstSet = [&](const char* upper, const char* lower) {
    std::string value = lookup(upper);
    if (value.empty()) value = lookup(lower);
    return value;
  };
  ProxyChoice choice;
  if (IsLoopbackHost(host)) return choice;
  if (scheme == "https") {
    choice.proxy = firstSet("HTTPS_PROXY", "https_proxy");
  } else if (scheme == "http") {
    choice.proxy = firstSet("HTTP_PROXY", "http_proxy");
  }
  if (!choice.proxy.empty()) choice.noProxy = firstSet("NO_PROXY", "no_proxy");
  return choice;
}

}  // namespace sophos::transport

namespace sophos::transport {
// Checks that a URL can be sent at all; the error text, or empty when it can.
std::string CheckUrl(const std::string& url);
}  // namespace sophos::transport
