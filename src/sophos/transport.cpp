// Sending requests with libcurl through the pool of connections of one transport.
#include "internal/transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>

namespace sophos::transport {
namespace {

constexpr int kMaxRedirects = 10;
constexpr long kIdleSeconds = 90;
// Dialling and the TLS handshake together; the call's own limit still applies.
constexpr std::chrono::milliseconds kConnectLimit{40'000};

const char* const kUserAgent = "estate-exporter/" ESTATE_VERSION;

struct CurlFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(char* s) const { curl_free(s); }
};

// A libcurl handle that keeps its one connection to one origin open between exchanges.
using Lane = std::unique_ptr<CURL, CurlFree>;

// libcurl's global state is set up once per process, before the first handle.
void initialiseCurl() {
  static const bool initialised = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)initialised;
}

}  // namespace

// The connections of one transport, and the DNS answers and TLS sessions they all share.
//
// libcurl cannot share one connection cache between threads that send at once, so each
// connection lives in a lane of its own: a handle that serves one exchange at a time and
// passes from exchange to exchange, and from thread to thread, in between. An exchange takes
// an idle lane of its origin when there is one and makes a new one only when there is none,
// so no host has more connections than it has had exchanges in flight at once, and lanes
// serve tenant after tenant. DNS answers and TLS sessions libcurl shares safely between
// threads, so every lane shares them.
class Pool {
 public:
  Pool() {
    initialiseCurl();
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Pool::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Pool::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  // An idle lane of `origin` ("https://host:port"), the latest returned, or else a new one;
  // null when libcurl could not make one.
  Lane takeLane(const std::string& origin) {
    {
      std::lock_guard guard(lanesLock_);
      auto idle = idle_.find(origin);
      if (idle != idle_.end() && !idle->second.empty()) {
        Lane lane = std::move(idle->second.back());
        idle->second.pop_back();
        return lane;
      }
    }
    Lane lane(curl_easy_init());
    if (lane) curl_easy_setopt(lane.get(), CURLOPT_SHARE, share_);
    return lane;
  }

  void returnLane(const std::string& origin, Lane lane) {
    std::lock_guard guard(lanesLock_);
    idle_[origin].push_back(std::move(lane));
  }

  ~Pool() {
    idle_.clear();
    curl_share_cleanup(share_);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void closeIdleLanes() {
    std::map<std::string, std::vector<Lane>> closing;
    {
      std::lock_guard guard(lanesLock_);
      closing.swap(idle_);
    }
    // Closed here, outside the lock: exchanges that start meanwhile make lanes of their own.
  }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Pool*>(self)->locks_[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Pool*>(self)->locks_[static_cast<size_t>(data)].unlock();
  }

  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex lanesLock_;
  std::map<std::string, std::vector<Lane>> idle_;  // by origin, the latest returned last
};

namespace {

// A lane lent to one exchange. It goes back with its options cleared, so that no idle handle
// points at the buffers of a finished exchange, and with its connection kept.
class LaneLease {
 public:
  LaneLease(Pool& pool, std::string origin)
      : pool_(pool), origin_(std::move(origin)), lane_(pool_.takeLane(origin_)) {}
  ~LaneLease() {
    if (!lane_) return;
    curl_easy_reset(lane_.get());
    pool_.returnLane(origin_, std::move(lane_));
  }
  LaneLease(const LaneLease&) = delete;
  LaneLease& operator=(const LaneLease&) = delete;

  CURL* handle() const { return lane_.get(); }

 private:
  Pool& pool_;
  std::string origin_;
  Lane lane_;
};

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string origin;  // scheme://host:port, the port written even when it is the default
  bool ok = false;
};

UrlParts splitUrl(const std::string& url) {
  UrlParts parts;
  std::unique_ptr<CURLU, CurlFree> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return parts;
  char* scheme = nullptr;
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
    parts.scheme = scheme;
    curl_free(scheme);
  }
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    parts.host = host;
    curl_free(host);
  }
  char* port = nullptr;
  std::string portText;
  if (curl_url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    portText = port;
    curl_free(port);
  }
  parts.origin = parts.scheme + "://" + parts.host + ":" + portText;
  parts.ok = !parts.scheme.empty() && !parts.host.empty();
  return parts;
}

// What one exchange (one hop of a call) gathers.
struct Exchange {
  long status = 0;
  bool headComplete = false;
  Headers headers;
  std::string body;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new answer head: an interim one (100 Continue) is replaced by the final one.
    exchange->headComplete = false;
    exchange->headers.clear();
    size_t space = line.find(' ');
    exchange->status =
        space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    if (exchange->status >= 200) exchange->headComplete = true;
    return line.size();
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
      value.remove_suffix(1);
    }
    exchange->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return line.size();
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Exchange*>(user)->body.append(data, size * count);
  return size * count;
}

std::string operationName(std::string_view method) {
  // "GET" -> "Get", as the error texts of a call name it.
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) {
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] - 'A' + 'a');
  }
  return op;
}

std::string callError(const Request& request, std::string_view reason) {
  return operationName(request.method) + " \"" + request.url + "\": " + std::string(reason);
}

struct HopResult {
  Exchange exchange;
  CURLcode code = CURLE_OK;
  std::string error;
  std::string redirectUrl;
};

// The options every hop sets: where, how long, what to accept, whom to trust, which proxy.
void setTransferOptions(CURL* h, const Settings& settings, const Request& request, const UrlParts& parts,
                        std::chrono::milliseconds remaining, char* errorText) {
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, remaining.count())));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(remaining, kConnectLimit).count() + 1));
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kIdleSeconds);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.caFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.caFile.c_str());
  if (!settings.caDirectory.empty()) curl_easy_setopt(h, CURLOPT_CAPATH, settings.caDirectory.c_str());
  // libcurl copies the proxy texts, so the choice may go once they are set. An empty proxy
  // text turns off libcurl's own reading of the environment, which differs (it honours
  // ALL_PROXY and proxies the loopback address).
  const ProxyChoice proxy = ChooseProxy(parts.scheme, parts.host, settings);
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
  if (!proxy.noProxy.empty()) curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.noProxy.c_str());
}

using List = std::unique_ptr<curl_slist, CurlFree>;

void append(List& list, const std::string& line) {
  list.reset(curl_slist_append(list.release(), line.c_str()));
}

// The request's headers, and no others: no default Accept, no 100-continue round trip. The
// list must live until the transfer is over.
List headerList(const Request& request) {
  List headers;
  for (const auto& [name, value] : request.headers) append(headers, CanonicalHeaderName(name) + ": " + value);
  if (!HeaderValue(request.headers, "Accept")) append(headers, "Accept:");
  append(headers, "Expect:");
  return headers;
}

void setMethodAndBody(CURL* h, const Request& request) {
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body || request.method == "POST") {
      // The request outlives the transfer, so its body is sent from where it is.
      const char* data = request.body ? request.body->data() : "";
      const size_t size = request.body ? request.body->size() : 0;
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
    }
  }
}

// Runs the transfer set up on `h` and gathers its answer into `result`.
void perform(CURL* h, const char* errorText, HopResult& result) {
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &result.exchange);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &result.exchange);
  result.code = curl_easy_perform(h);
  if (result.code != CURLE_OK) {
    result.error = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(result.code));
  }
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0) {
    result.exchange.status = status;
  }
  char* location = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    result.redirectUrl = location;
  }
}

// One exchange on a lane of the request's origin, without following a redirect.
HopResult sendOnce(Pool& pool, const Settings& settings, const Request& request,
                   std::chrono::milliseconds remaining) {
  HopResult result;
  const UrlParts parts = splitUrl(request.url);
  LaneLease lane(pool, parts.origin);
  CURL* h = lane.handle();
  if (!h) {
    result.code = CURLE_FAILED_INIT;
    result.error = "could not create a transfer";
    return result;
  }
  char errorText[CURL_ERROR_SIZE] = {0};
  setTransferOptions(h, settings, request, parts, remaining, errorText);
  List resolve;
  for (const std::string& entry : settings.resolve) append(resolve, entry);
  if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
  const List headers = headerList(request);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  setMethodAndBody(h, request);
  perform(h, errorText, result);
  return result;
}

// Whether a failed transfer might well succeed when sent again: the connection was refused,
// reset or closed early, the name did not resolve, the time ran out. Anything else (a
// certificate that fails verification, a protocol or URL libcurl refuses, no memory) would
// fail again the same way.
bool transientFailure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Transport::Transport(Settings settings) : settings_(std::move(settings)), pool_(std::make_unique<Pool>()) {}

Transport::~Transport() = default;

Response Transport::Send(const Request& original) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + settings_.callTimeLimit;
  const std::string initialHost = splitUrl(original.url).host;

  Request current = original;
  Response response;
  for (int redirects = 0;; ++redirects) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
      response.sendError = callError(current, "the call's time limit was reached");
      response.transient = true;
      return response;
    }
    HopResult hop = sendOnce(*pool_, settings_, current, remaining);
    response.status = hop.exchange.status;
    response.headers = std::move(hop.exchange.headers);
    response.body = std::move(hop.exchange.body);
    if (hop.code != CURLE_OK) {
      if (hop.exchange.headComplete) {
        response.readError = callError(current, hop.error);
      } else {
        response.status = 0;
        response.sendError = callError(current, hop.error);
        response.transient = transientFailure(hop.code);
      }
      return response;
    }
    if (!isRedirect(response.status) || hop.redirectUrl.empty()) return response;

    Request next = current;
    next.url = hop.redirectUrl;
    if (redirects + 1 > kMaxRedirects) {
      Response stopped;
      stopped.sendError = callError(next, "stopped after 10 redirects");
      return stopped;
    }
    if (response.status == 301 || response.status == 302 || response.status == 303) {
      if (next.method != "GET" && next.method != "HEAD") next.method = "GET";
      next.body.reset();
      std::erase_if(next.headers,
                    [](const auto& header) { return CanonicalHeaderName(header.first) == "Content-Length"; });
    }
    UrlParts target = splitUrl(next.url);
    if (!KeepsCredentialsOnRedirect(initialHost, target.host)) {
      std::erase_if(next.headers, [](const auto& header) {
        std::string name = CanonicalHeaderName(header.first);
        return name == "Authorization" || name == "Www-Authenticate" || name == "Cookie" || name == "Cookie2";
      });
    }
    current = std::move(next);
  }
}

void Transport::CloseIdleConnections() const { pool_->closeIdleLanes(); }

std::string CheckUrl(const std::string& url) {
  std::unique_ptr<CURLU, CurlFree> handle(curl_url());
  if (!handle) return "parse \"" + url + "\": out of memory";
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) return "parse \"" + url + "\": " + curl_url_strerror(code);
  return {};
}

}  // namespace sophos::transport
