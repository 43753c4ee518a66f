#include <cstring>

#include "metrics/number_format.hpp"
#include "metrics/page_writers.hpp"

namespace metrics {
namespace {

std::string_view TypeWord(MetricType type) {
  switch (type) {
    case MetricType::Counter:
      return "counter";
    case MetricType::Gauge:
      return "gauge";
    case MetricType::Summary:
      return "summary";
    case MetricType::Untyped:
      return "untyped";
    case MetricType::Histogram:
      return "histogram";
  }
  return "untyped";
}

// Help texts escape backslash and line feed; label values also the double quote.
template <bool kQuote>
void AppendEscaped(BodyWriter& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    const char* escape = nullptr;
    if (c == '\\') {
      escape = "\\\\";
    } else if (c == '\n') {
      escape = "\\n";
    } else if (kQuote && c == '"') {
      escape = "\\\"";
    } else {
      continue;
    }
    out.Append(text.substr(start, i - start));
    out.Append(std::string_view(escape, 2));
    start = i + 1;
  }
  out.Append(text.substr(start));
}

}  // namespace

void WriteTextFamily(BodyWriter& out, const Family& family) {
  out.Append("# HELP ");
  out.Append(family.name);
  out.Append(' ');
  AppendEscaped<false>(out, family.help);
  out.Append("\n# TYPE ");
  out.Append(family.name);
  out.Append(' ');
  out.Append(TypeWord(family.type));
  out.Append('\n');
  for (const Sample& sample : family.samples) {
    out.Append(family.name);
    if (!sample.labels.empty()) {
      char separator = '{';
      for (const LabelPair& label : sample.labels) {
        out.Append(separator);
        out.Append(label.name);
        out.Append("=\"");
        AppendEscaped<true>(out, label.value);
        out.Append('"');
        separator = ',';
      }
      out.Append('}');
    }
    char* number = out.Reserve(kNumberBufferSize + 2);
    number[0] = ' ';
    std::size_t length = 1 + FormatSampleValue(sample.value, number + 1);
    number[length++] = '\n';
    out.Commit(length);
  }
  out.Flush();
}

}  // namespace metrics
