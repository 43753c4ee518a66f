#include "config/settings.hpp"

#include <algorithm>
#include <charconv>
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

// A whole number from `lowest` to `highest`, decimal digits only: no sign, no blanks, no
// unit. Unset or empty: `fallback`.
unsigned readWholeNumber(const char* keyName, unsigned fallback, unsigned lowest, unsigned highest) {
  const std::string text = parseEnv(keyName, std::to_string(fallback));
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < lowest || value > highest) {
    logging::Fatalf("Failed loading env variable '%v': '%v' is not a whole number from %d to %d", keyName,
                    text, lowest, highest);
  }
  return value;
}

// Unset or empty: no extra family. Names are exact (no blank, no other letter case), so that a
// typing mistake is told at start rather than leaving a set silently off.
ExtraMetrics readExtraMetrics(std::span<const std::string_view> known) {
  const std::string text = optionalEnv("EXTRA_METRICS");
  ExtraMetrics extra;
  if (text.empty()) return extra;
  std::string_view rest = text;
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view name = rest.substr(0, comma);
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      std::string names;
      for (const std::string_view each : known) names += (names.empty() ? "" : ", ") + std::string(each);
      logging::Fatalf("Failed loading env variable '%v': '%v' is not a comma-separated list of the names %v",
                      "EXTRA_METRICS", text, names);
    }
    extra.emplace(name);
    if (comma == std::string_view::npos) return extra;
    rest.remove_prefix(comma + 1);
  }
}

// Exactly one of the two words, so that a typing mistake is told at start rather than leaving
// the process to end at the first failure it was meant to outlive.
OnApiFailure readOnApiFailure() {
  const std::string text = optionalEnv("ON_API_FAILURE");
  if (text.empty() || text == "exit") return OnApiFailure::exit;
  if (text == "continue") return OnApiFailure::continueRunning;
  logging::Fatalf("Failed loading env variable '%v': '%v' is not one of %v", "ON_API_FAILURE", text,
                  "exit, continue");
}

// Unset or empty: none. An empty item is a mistake told at start (a comma too many, or a list
// left blank), not a pattern that would match nothing or everything.
std::optional<std::vector<std::string>> readPatterns(const char* keyName) {
  const std::string text = optionalEnv(keyName);
  if (text.empty()) return std::nullopt;
  std::optional<std::vector<std::string>> patterns = splitPatterns(text);
  if (!patterns) {
    logging::Fatalf(
        "Failed loading env variable '%v': '%v' is not a comma-separated list of tenant IDs and name "
        "patterns (an item is empty)",
        keyName, text);
  }
  return patterns;
}

}  // namespace

std::optional<std::vector<std::string>> splitPatterns(std::string_view list) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  std::vector<std::string> patterns;
  while (true) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    const size_t first = item.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::nullopt;
    item = item.substr(first, item.find_last_not_of(blanks) - first + 1);
    patterns.emplace_back(item);
    if (comma == std::string_view::npos) return patterns;
    list.remove_prefix(comma + 1);
  }
}

std::optional<logging::Format> readLogFormat() {
  const std::string text = optionalEnv("LOG_FORMAT");
  if (text.empty() || text == "text") return logging::Format::Text;
  if (text == "json") return logging::Format::Json;
  return std::nullopt;
}

ListenSettings readListenSettings() {
  return {optionalEnv("APP_LISTEN_ADDRESS"), optionalEnv("WEB_CONFIG_FILE")};
}

Settings readSettings(std::span<const std::string_view> extraMetricNames) {
  logging::SetLevel(parseEnv("LOG_LEVEL", "info"));
  Settings settings;
  const std::optional<logging::Format> format = readLogFormat();
  if (!format) {
    logging::Fatalf("Failed loading env variable '%v': '%v' is not one of the formats %v", "LOG_FORMAT",
                    optionalEnv("LOG_FORMAT"), "text, json");
  }
  settings.logFormat = *format;
  logging::SetFormat(settings.logFormat);
  settings.port = parseEnv("APP_PORT", "8080");
  settings.metricsPath = parseEnv("METRICS_PATH", "/metrics");
  settings.ClientID = parseEnv("SOPHOS_ID", "");
  settings.ClientSecret = parseEnv("SOPHOS_SECRET", "");
  settings.tokenURL = parseEnv("SOPHOS_TOKEN_URL", kDefaultTokenURL);
  settings.apiURL = parseEnv("SOPHOS_API_URL", kDefaultAPIURL);
  // Request URLs are built as host + "/path"; a slash typed at the end would double.
  while (!settings.apiURL.empty() && settings.apiURL.back() == '/') settings.apiURL.pop_back();
  settings.sweepConcurrency =
      readWholeNumber("SWEEP_CONCURRENCY", kDefaultSweepConcurrency, 1, kMaxSweepConcurrency);
  settings.extraMetrics = readExtraMetrics(extraMetricNames);
  settings.onApiFailure = readOnApiFailure();
  settings.tenantName = optionalEnv("TENANT_NAME");
  settings.totalShards = readWholeNumber("TOTAL_SHARDS", 1, 1, kMaxShards);
  settings.shard = readWholeNumber("SHARD", 0, 0, settings.totalShards - 1);
  settings.tenantInclude = readPatterns("TENANT_INCLUDE");
  settings.tenantExclude = readPatterns("TENANT_EXCLUDE");
  settings.unhealthyEndpointsPerTenant =
      readWholeNumber("UNHEALTHY_ENDPOINTS_PER_TENANT", kDefaultUnhealthyEndpointsPerTenant, 1,
                      kMaxUnhealthyEndpointsPerTenant);
  return settings;
}

}  // namespace config
