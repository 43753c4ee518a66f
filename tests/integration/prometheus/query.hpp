// Asking a running Prometheus server through its HTTP API (query, alerts, rules, label
// values) and reading the JSON answers into plain maps.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace promtest {

using LabelSet = std::map<std::string, std::string>;
// Series of an instant query: labels (without __name__, job and instance) to value text.
using Series = std::map<LabelSet, std::string>;

// The body of a 200 answer to GET `target`; empty on any failure, with the reason in `error`.
std::optional<std::string> httpGet(int port, const std::string& target, std::string& error);

std::string urlEncode(const std::string& text);

// Evaluates `promql` now. Empty when the query fails (the reason in `error`).
std::optional<Series> instantQuery(int port, const std::string& promql, std::string& error);

// Active alerts: their labels (alertname included) to their state ("pending", "firing").
std::optional<std::map<LabelSet, std::string>> activeAlerts(int port, std::string& error);

// Every alerting and recording rule: name to health ("ok", "err", "unknown") and last error.
std::optional<std::map<std::string, std::string>> ruleHealth(int port, std::string& error);

// The values of a label among the series that match `selector`.
std::optional<std::vector<std::string>> labelValues(int port, const std::string& label,
                                                    const std::string& selector, std::string& error);

}  // namespace promtest
