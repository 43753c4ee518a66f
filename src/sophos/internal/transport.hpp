// The HTTPS transport under every call to the vendor's API.
//
// A transport's calls share one pool of connections, DNS answers and TLS sessions. The pool
// grows with the number of calls in flight, and a host never has more connections than it has
// had calls in flight at once. Each call has an overall time limit (connection, request,
// redirects and the whole answer together) and follows redirects itself so that the
// Authorization header survives a move to a subdomain but not to another host. The trusted
// roots and the proxies come from the environment as it was when the settings were read
// (SettingsFromEnvironment); the local host is never proxied.
//
// A failure before the answer's status line and headers have arrived is a failed send;
// once they have arrived, a failure is a failure to read the body and the status is kept.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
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
  // With a send error: whether a second attempt might well not meet it (a refused, reset or
  // closed connection, a name not resolved, the time limit). A certificate that fails
  // verification, a URL that cannot be sent or a redirect loop would be met again.
  bool transient = false;
};

struct Settings {
  std::chrono::milliseconds callTimeLimit;  // the overall limit of one call
  std::vector<std::string> resolve;         // names given to addresses: "host:port:address"
  // Trusted roots: a bundle file and a folder of certificates; the system's when both are
  // empty.
  std::string caFile;
  std::string caDirectory;
  // The proxy variables that were set (HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy,
  // NO_PROXY, no_proxy), by name.
  std::map<std::string, std::string> proxyVariables;
};

// Settings with the trusted roots (SSL_CERT_FILE, SSL_CERT_DIR) and the proxy variables of the
// process environment as it is now. Read once, when the client is made: every call then uses
// the same.
Settings SettingsFromEnvironment(std::chrono::milliseconds callTimeLimit, std::vector<std::string> resolve);

class Pool;

class Transport {
 public:
  explicit Transport(Settings settings);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends the request through the pool, following at most 10 redirects.
  Response Send(const Request& request) const;

  // Closes every pooled connection no call is using; later calls open new ones. For quiet
  // times, when the connections would otherwise sit idle until they are too old to reuse.
  void CloseIdleConnections() const;

 private:
  const Settings settings_;
  const std::unique_ptr<Pool> pool_;
};

// Sets a header, replacing any earlier value of the same name (names compare without
// regard to case).
void SetHeader(Headers& headers, std::string_view name, std::string value);
// The value of the first header of that name, or nothing.
std::optional<std::string> HeaderValue(const Headers& headers, std::string_view name);

// Checks that a URL can be sent at all; the error text, or empty when it can.
std::string CheckUrl(const std::string& url);

// Header name in its canonical form: each hyphen-separated word with an upper-case first
// letter and lower-case rest ("x-tenant-id" -> "X-Tenant-Id").
std::string CanonicalHeaderName(std::string_view name);

// Whether headers that carry credentials may follow a redirect from `initialHost` to
// `newHost`: only to the same host or to a subdomain of it.
bool KeepsCredentialsOnRedirect(std::string_view initialHost, std::string_view newHost);

// The proxy for a URL, from the environment as `lookup` reads its variables (empty: no proxy).
struct ProxyChoice {
  std::string proxy;
  std::string noProxy;
};
ProxyChoice ChooseProxy(std::string_view scheme, std::string_view host,
                        const std::function<std::string(const char*)>& lookup);
// The same over the variables of `settings`.
ProxyChoice ChooseProxy(std::string_view scheme, std::string_view host, const Settings& settings);

}  // namespace sophos::transport
