/*
 * Prints a metric family, or a single sample, in the protobuf text format. AppendProtoTextFamily
 * writes the family's own fields and wraps each sample in a metric message; AppendCompactSample
 * writes one sample's fields without that wrapper. Both go through PrintSample, so a sample has
 * the same fields either way. TextPrinter adds the separators and indentation and tracks the
 * nesting depth, so each Open needs its Close. Output is appended to what the string already
 * holds.
 */
#include "internal/proto_text.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/names.hpp"
#include "internal/number_format.hpp"
#include "text/escape.hpp"

namespace metrics {
namespace {

std::string_view ValueField(MetricType type) {
  switch (type) {
    case MetricType::Counter:
      return "counter";
    case MetricType::Gauge:
      return "gauge";
    // Histograms never get here, since PrintSample handles them before asking for a field name.
    default:
      return "untyped";
  }
}

// A protobuf text string: quotes, backslashes and control bytes escaped, UTF-8 kept as is.
void AppendQuoted(std::string& out, std::string_view text) {
  text::appendQuoted(out, text, text::kProtoTextString);
}

void AppendValue(std::string& out, double value) {
  char buffer[kNumberBufferSize];
  // The returned length is passed along because the buffer has no terminating null.
  out.append(buffer, FormatProtoTextValue(value, buffer));
}

// Writes messages either on one line (`field:<...> `) or indented over several lines.
class TextPrinter {
 public:
  TextPrinter(std::string& out, bool compact) : out_(out), compact_(compact) {}

  void Field(std::string_view name, std::string_view quoted) {
    Start(name);
    AppendQuoted(out_, quoted);
    End();
  }
  // Enum values are written bare; in quotes they would read as a string.
  void Enum(std::string_view name, std::string_view value) {
    Start(name);
    out_ += value;
    End();
  }
  void Number(std::string_view name, double value) {
    Start(name);
    AppendValue(out_, value);
    End();
  }
  void Integer(std::string_view name, std::uint64_t value) {
    Start(name);
    out_ += std::to_string(value);
    End();
  }
  // A compact label comes out as `label:<name:"a" value:"b" > `, with a blank after each field and
  // after the closing bracket.
  void Open(std::string_view name) {
    Indent();
    out_ += name;
    out_ += compact_ ? ":<" : ": <\n";
    ++depth_;
  }
  void Close() {
    // The depth drops before the indentation is written, so the bracket lines up with the field
    // that opened it.
    --depth_;
    Indent();
    out_ += compact_ ? "> " : ">\n";
  }

 private:
  void Indent() {
    // Two blanks per level: the name inside a label inside a metric is at depth 2 and gets four.
    if (!compact_) out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }
  void Start(std::string_view name) {
    Indent();
    out_ += name;
    out_ += compact_ ? ":" : ": ";
  }
  void End() { out_ += compact_ ? ' ' : '\n'; }

  std::string& out_;
  bool compact_;
  int depth_ = 0;
};

void PrintSample(TextPrinter& p, MetricType type, const Sample& sample) {
  for (const LabelPair& label : sample.labels) {
    p.Open("label");
    p.Field("name", label.name);
    p.Field("value", label.value);
    p.Close();
  }
  // A sample of this type must have its histogram set, as the pointer is followed directly.
  if (type == MetricType::Histogram) {
    // As in the binary form, the +Inf bucket is left to sample_count.
    const HistogramValue& histogram = *sample.histogram;
    p.Open("histogram");
    p.Integer("sample_count", histogram.count);
    p.Number("sample_sum", histogram.sum);
    // The two arrays run in parallel, so there must be a count for each bound. The counts are
    // already cumulative and are written as they stand.
    for (std::size_t i = 0; i < histogram.upperBounds.size(); ++i) {
      p.Open("bucket");
      p.Integer("cumulative_count", histogram.cumulativeCounts[i]);
      p.Number("upper_bound", histogram.upperBounds[i]);
      p.Close();
    }
    p.Close();
    return;
  }
  p.Open(ValueField(type));
  p.Number("value", sample.value);
  p.Close();
}

}  // namespace

// The blank after the last field stays, so a gauge of 1 without labels gives `gauge:<value:1 > `.
void AppendCompactSample(std::string& out, MetricType type, const Sample& sample) {
  TextPrinter p(out, true);
  PrintSample(p, type, sample);
}

void AppendProtoTextFamily(std::string& out, const Family& family, bool compact) {
  TextPrinter p(out, compact);
  p.Field("name", family.name);
  p.Field("help", family.help);
  // The type is written once per family, while each sample also shows it through the name of its
  // value field.
  p.Enum("type", NamesOf(family.type).enumName);
  for (const Sample& sample : family.samples) {
    p.Open("metric");
    PrintSample(p, family.type, sample);
    p.Close();
  }
  // The compact form ends with the separator of its last field; the line ends right after it.
  if (compact && !out.empty() && out.back() == ' ') out.pop_back();
}

}  // namespace metrics
