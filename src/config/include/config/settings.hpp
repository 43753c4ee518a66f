// The exporter's configuration: environment variables only, read once at start.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"

namespace config {

// Where the API credentials are exchanged for a bearer token.
inline constexpr std::string_view kDefaultTokenURL = "https://id.sophos.com/api/v2/oauth2/token";
// The global API host (whoami and tenant listings); no trailing slash.
inline constexpr std::string_view kDefaultAPIURL = "https://api.central.sophos.com";
// How many tenants a sweep handles at once: one by default, at most 64.
inline constexpr unsigned kDefaultSweepConcurrency = 1;
inline constexpr unsigned kMaxSweepConcurrency = 64;
// How many processes may share the estate's tenants.
inline constexpr unsigned kMaxShards = 1024;
// How many unhealthy endpoints of a tenant the page lists by name (EXTRA_METRICS=unhealthy): 20
// by default, at most 1000.
inline constexpr unsigned kDefaultUnhealthyEndpointsPerTenant = 20;
inline constexpr unsigned kMaxUnhealthyEndpointsPerTenant = 1000;

// The value of the environment variable `keyName` when it is set and not empty; otherwise
// `defaultValue` when that is not empty; otherwise a fatal log line names the variable and
// the process ends with status 1.
std::string parseEnv(std::string_view keyName, std::string_view defaultValue);

// The names of the optional sets of families that EXTRA_METRICS turns on, each once; none by
// default. Which names there are is not the configuration's to know: the estate declares its
// extra sets, and readSettings is told their names. The estate takes this set as it is.
using ExtraMetrics = std::set<std::string, std::less<>>;

// ON_API_FAILURE: what a failure of the vendor's service that outlasted its attempts does.
// exit (also when unset or empty): the process ends, as for any unexpected failure; continue:
// it goes on with what it has, and tries again later.
enum class OnApiFailure { exit, continueRunning };

// LOG_FORMAT: text (also when unset or empty) or json, exactly so; none for any other value.
// The entry reads it right after the .env file, so that even the notice about that file takes
// the format; readSettings reads it again, and ends the process on a value it does not know.
std::optional<logging::Format> readLogFormat();

struct Settings {
  std::string port;          // APP_PORT: the server listens on ":" + port
  std::string metricsPath;   // METRICS_PATH: the metrics route and the target of "/"
  std::string ClientID;      // SOPHOS_ID
  std::string ClientSecret;  // SOPHOS_SECRET
  std::string tokenURL;      // SOPHOS_TOKEN_URL
  std::string apiURL;        // SOPHOS_API_URL, without trailing slashes
  unsigned sweepConcurrency = kDefaultSweepConcurrency;  // SWEEP_CONCURRENCY
  ExtraMetrics extraMetrics{};                           // EXTRA_METRICS
  logging::Format logFormat = logging::Format::Text;     // LOG_FORMAT
  OnApiFailure onApiFailure = OnApiFailure::exit;        // ON_API_FAILURE
  // TENANT_NAME: the tenant label of a tenant's credentials; empty: the tenant's ID.
  std::string tenantName{};
  // TOTAL_SHARDS and SHARD: this process keeps the tenants of shard `shard` of `totalShards`.
  unsigned totalShards = 1;
  unsigned shard = 0;
  // TENANT_INCLUDE and TENANT_EXCLUDE: the patterns of the tenants watched and left out, blanks
  // around each removed; none when unset or empty.
  std::optional<std::vector<std::string>> tenantInclude{};
  std::optional<std::vector<std::string>> tenantExclude{};
  // UNHEALTHY_ENDPOINTS_PER_TENANT: the most unhealthy endpoints of one tenant listed by name.
  unsigned unhealthyEndpointsPerTenant = kDefaultUnhealthyEndpointsPerTenant;
};

// Where and how the metrics port listens. Both optional: empty keeps the plain-HTTP port on
// every local address.
struct ListenSettings {
  std::string host;           // APP_LISTEN_ADDRESS: a local address ("127.0.0.1", "::1"...)
  std::string webConfigFile;  // WEB_CONFIG_FILE: TLS, passwords and headers of the port
};

ListenSettings readListenSettings();

// Reads LOG_LEVEL first and hands it to the logger at once, so that everything after it,
// a missing credential included, is logged under the configured level; then LOG_FORMAT, also
// handed to the logger at once (a value other than text and json is a fatal line naming the
// variable and the formats); then the other settings in the order of the fields above. A SWEEP_CONCURRENCY
// that is not a whole number from 1 to 64 (decimal digits only) is a fatal line naming the variable and its
// value; so is an EXTRA_METRICS that is not a comma-separated list of `extraMetricNames` (no empty item, no
// blank anywhere; the line lists the names in the order given; with no names, EXTRA_METRICS must be unset
// or empty), an ON_API_FAILURE other than exit and continue, a TOTAL_SHARDS that is not a whole number from
// 1 to 1024, a SHARD that is not one from 0 to TOTAL_SHARDS - 1, a TENANT_INCLUDE or TENANT_EXCLUDE with an
// empty item (or only blanks), and an UNHEALTHY_ENDPOINTS_PER_TENANT that is not one from 1 to 1000 (read
// whether or not EXTRA_METRICS names the set it is for, so that a mistake shows before the set is turned on).
Settings readSettings(std::span<const std::string_view> extraMetricNames = {});

// The items of a comma-separated list of tenant patterns, blanks (spaces, tabs, line ends)
// around each removed; none when one of them is empty.
std::optional<std::vector<std::string>> splitPatterns(std::string_view list);

}  // namespace config
