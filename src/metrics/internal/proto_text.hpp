// The protobuf text format of io.prometheus.client.MetricFamily and of one sample.
#pragma once

#include <string>

#include "metrics/registry.hpp"

namespace metrics {

// Appends the sample as its Metric message on one line, e.g.
// `label:<name:"code" value:"200" > counter:<value:1 > `.
void AppendCompactSample(std::string& out, MetricType type, const Sample& sample);

// Appends the whole family as one MetricFamily message: on one line when `compact`, else over
// several indented lines. No line feed at the end.
void AppendProtoTextFamily(std::string& out, const Family& family, bool compact);

}  // namespace metrics
