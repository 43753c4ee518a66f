#include "config/settings.hpp"

#include <cstdlib>

#include "log/log.hpp"

namespace config {

std::string parseEnv(std::string_view keyName, std::string_view defaultValue) {
  const char* value = std::getenv(std::string(keyName).c_str());
  if (value != nullptr && *value != '\0') return value;
  if (!defaultValue.empty()) return std::string(defaultValue);
  logging::Fatalf("Failed loading env variable '%v' can't be empty", keyName);
}

namespace {

// An optional variable: empty when unset or empty.
std::string optionalEnv(const char* keyName) {
  const char* value = std::getenv(keyName);
  return value == nullptr ? "" : value;
}

}  // namespace

ListenSettings readListenSettings() {
  return {optionalEnv("APP_LISTEN_ADDRESS"), optionalEnv("WEB_CONFIG_FILE")};
}

Settings readSettings() {
  logging::SetLevel(parseEnv("LOG_LEVEL", "info"));
  Settings settings;
  settings.port = parseEnv("APP_PORT", "8080");
  settings.metricsPath = parseEnv("METRICS_PATH", "/metrics");
  settings.ClientID = parseEnv("SOPHOS_ID", "");
  settings.ClientSecret = parseEnv("SOPHOS_SECRET", "");
  settings.tokenURL = parseEnv("SOPHOS_TOKEN_URL", kDefaultTokenURL);
  settings.apiURL = parseEnv("SOPHOS_API_URL", kDefaultAPIURL);
  // Request URLs are built as host + "/path"; a slash typed at the end would double.
  while (!settings.apiURL.empty() && settings.apiURL.back() == '/') settings.apiURL.pop_back();
  return settings;
}

}  // namespace config
