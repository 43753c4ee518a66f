// The exporter's configuration: environment variables only, read once at start.
#pragma once

#include <string>
#include <string_view>

namespace config {

// Where the API credentials are exchanged for a bearer token.
inline constexpr std::string_view kDefaultTokenURL = "https://id.sophos.com/api/v2/oauth2/token";
// The global API host (whoami and tenant listings); no trailing slash.
inline constexpr std::string_view kDefaultAPIURL = "https://api.central.sophos.com";

// The value of the environment variable `keyName` when it is set and not empty; otherwise
// `defaultValue` when that is not empty; otherwise a fatal log line names the variable and
// the process ends with status 1.
std::string parseEnv(std::string_view keyName, std::string_view defaultValue);

struct Settings {
  std::string port;          // APP_PORT: the server listens on ":" + port
  std::string metricsPath;   // METRICS_PATH: the metrics route and the target of "/"
  std::string ClientID;      // SOPHOS_ID
  std::string ClientSecret;  // SOPHOS_SECRET
  std::string tokenURL;      // SOPHOS_TOKEN_URL
  std::string apiURL;        // SOPHOS_API_URL, without trailing slashes
};

// Where and how the metrics port listens. Both optional: empty keeps the plain-HTTP port on
// every local address.
struct ListenSettings {
  std::string host;           // APP_LISTEN_ADDRESS: a local address ("127.0.0.1", "::1"...)
  std::string webConfigFile;  // WEB_CONFIG_FILE: TLS, passwords and headers of the port
};

ListenSettings readListenSettings();

// Reads LOG_LEVEL first and hands it to the logger at once, so that everything after it,
// a missing credential included, is logged under the configured level; then the other
// settings in the order of the fields above.
Settings readSettings();

}  // namespace config
