/*
 * Sends GET requests to the Prometheus HTTP API on a given port and copies the JSON answers into
 * standard containers. Each query function builds a target, apiData fetches it through httpGet,
 * parses it and hands back the "data" member, and the function picks its fields from there. The
 * parser lives in the query function because simdjson elements and string views point into it,
 * while the returned containers own their strings.
 */
#include "query.hpp"

#include <simdjson.h>

#include "support/raw_http.hpp"

namespace promtest {
namespace {

using namespace std::chrono_literals;

// The "data" member of a successful API answer.
std::optional<simdjson::dom::element> apiData(simdjson::dom::parser& parser, int port,
                                              const std::string& target, std::string& error) {
  auto body = httpGet(port, target, error);
  if (!body) return std::nullopt;
  simdjson::dom::element root;
  // The parser holds its own copy of the strings, so the returned element outlives body, but only
  // until the parser is reused or destroyed.
  if (parser.parse(*body).get(root) != simdjson::SUCCESS) {
    error = std::string("not JSON: ").append(*body);
    return std::nullopt;
  }
  std::string_view status;
  simdjson::dom::element data;
  if (root["status"].get(status) != simdjson::SUCCESS || status != "success" ||
      root["data"].get(data) != simdjson::SUCCESS) {
    error = std::string("query failed: ").append(*body);
    return std::nullopt;
  }
  return data;
}

// Copies the string members into a sorted map, so the label order of the answer does not affect
// comparisons. With dropTargetLabels, {job="a", code="200"} becomes {code="200"}.
LabelSet labelsOf(simdjson::dom::object object, bool dropTargetLabels) {
  LabelSet labels;
  for (auto [key, value] : object) {
    if (dropTargetLabels && (key == "__name__" || key == "job" || key == "instance")) continue;
    std::string_view text;
    if (value.get(text) == simdjson::SUCCESS) labels.emplace(key, text);
  }
  return labels;
}

}  // namespace

std::optional<std::string> httpGet(int port, const std::string& target, std::string& error) {
  auto connection = testsupport::RawConnection::open(port, 5s);
  if (!connection) {
    error = "cannot connect to port " + std::to_string(port);
    return std::nullopt;
  }
  // The target enters the request line as it is, so callers must have encoded blanks and other
  // special characters.
  connection->send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  auto response = connection->readResponse();
  if (!response) {
    error = "no answer to " + target;
    return std::nullopt;
  }
  if (response->status != 200) {
    error = response->statusLine + ": " + response->body;
    return std::nullopt;
  }
  return response->body;
}

std::string urlEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes above 127 from turning negative, which neither isalnum nor the
  // index c >> 4 could take. For '{', 0x7B, the digits are hex[7] and hex[11], giving %7B.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<Series> instantQuery(int port, const std::string& promql, std::string& error) {
  simdjson::dom::parser parser;
  auto data = apiData(parser, port, "/api/v1/query?query=" + urlEncode(promql), error);
  if (!data) return std::nullopt;
  simdjson::dom::array result;
  if ((*data)["result"].get(result) != simdjson::SUCCESS) {
    error = "no vector result for " + promql;
    return std::nullopt;
  }
  Series series;
  for (simdjson::dom::element sample : result) {
    simdjson::dom::object metric;
    std::string_view value;
    // A sample's value is a pair of timestamp and text, such as [t, "1"], so index 1 holds the
    // text. One malformed sample fails the whole query.
    if (sample["metric"].get(metric) != simdjson::SUCCESS ||
        sample["value"].at(1).get(value) != simdjson::SUCCESS) {
      error = "unexpected sample in the answer to " + promql;
      return std::nullopt;
    }
    // Of two series that differ only in the dropped labels, emplace keeps the first.
    series.emplace(labelsOf(metric, true), value);
  }
  return series;
}

std::optional<std::map<LabelSet, std::string>> activeAlerts(int port, std::string& error) {
  simdjson::dom::parser parser;
  auto data = apiData(parser, port, "/api/v1/alerts", error);
  if (!data) return std::nullopt;
  std::map<LabelSet, std::string> alerts;
  simdjson::dom::array list;
  // Unlike in instantQuery, a missing list yields an empty map rather than a failure, and entries
  // lacking labels or state are passed over.
  if ((*data)["alerts"].get(list) != simdjson::SUCCESS) return alerts;
  for (simdjson::dom::element alert : list) {
    simdjson::dom::object labels;
    std::string_view state;
    if (alert["labels"].get(labels) == simdjson::SUCCESS && alert["state"].get(state) == simdjson::SUCCESS) {
      alerts.emplace(labelsOf(labels, false), state);
    }
  }
  return alerts;
}

std::optional<std::map<std::string, std::string>> ruleHealth(int port, std::string& error) {
  simdjson::dom::parser parser;
  auto data = apiData(parser, port, "/api/v1/rules", error);
  if (!data) return std::nullopt;
  std::map<std::string, std::string> health;
  simdjson::dom::array groups;
  if ((*data)["groups"].get(groups) != simdjson::SUCCESS) return health;
  for (simdjson::dom::element group : groups) {
    simdjson::dom::array rules;
    if (group["rules"].get(rules) != simdjson::SUCCESS) continue;
    for (simdjson::dom::element rule : rules) {
      std::string_view name, state, lastError;
      if (rule["name"].get(name) != simdjson::SUCCESS || rule["health"].get(state) != simdjson::SUCCESS)
        continue;
      std::string text(state);
      // Health "err" with the error "bad" is stored as "err: bad"; without an error text the
      // health stands alone.
      if (rule["lastError"].get(lastError) == simdjson::SUCCESS && !lastError.empty()) {
        text.append(": ").append(lastError);
      }
      health.emplace(name, text);
    }
  }
  return health;
}

std::optional<std::vector<std::string>> labelValues(int port, const std::string& label,
                                                    const std::string& selector, std::string& error) {
  simdjson::dom::parser parser;
  // Only the selector is encoded; label goes into the path unchanged and must be a plain label
  // name.
  auto data =
      apiData(parser, port, "/api/v1/label/" + label + "/values?match[]=" + urlEncode(selector), error);
  if (!data) return std::nullopt;
  std::vector<std::string> values;
  simdjson::dom::array list;
  if (data->get(list) != simdjson::SUCCESS) return values;
  for (simdjson::dom::element value : list) {
    std::string_view text;
    if (value.get(text) == simdjson::SUCCESS) values.emplace_back(text);
  }
  return values;
}

}  // namespace promtest
