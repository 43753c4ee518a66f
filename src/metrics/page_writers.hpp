// Writers of one metric family in each of the page formats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "metrics/body_writer.hpp"
#include "metrics/registry.hpp"

namespace metrics {

// The text exposition format 0.0.4: HELP and TYPE lines, then one line per sample.
void WriteTextFamily(BodyWriter& out, const Family& family);

// One io.prometheus.client.MetricFamily message preceded by its length as a varint.
// `sizes` holds the sizes of the family's Metric messages; it is kept between calls so that its
// storage is reused.
void WriteDelimitedFamily(BodyWriter& out, const Family& family, std::vector<std::uint32_t>& sizes);

// The message in the protobuf text format (on one line when `compact`), then a line feed.
// `scratch` holds the family's text and is kept between calls.
void WriteProtoTextFamily(BodyWriter& out, const Family& family, bool compact, std::string& scratch);

}  // namespace metrics
