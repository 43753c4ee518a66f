#include <cstdint>
#include <cstring>

#include "internal/names.hpp"
#include "internal/number_format.hpp"
#include "internal/page_writers.hpp"

namespace metrics {
namespace {

// Help texts escape backslash and line feed; label values also the double quote.
template <bool kQuote>
constexpr bool NeedsEscape(char c) {
  return c == '\\' || c == '\n' || (kQuote && c == '"');
}

template <bool kQuote>
void AppendEscaped(BodyWriter& out, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!NeedsEscape<kQuote>(c)) continue;
    out.Append(text.substr(start, i - start));
    out.Append('\\');
    out.Append(c == '\n' ? 'n' : c);
    start = i + 1;
  }
  out.Append(text.substr(start));
}

// Whether any byte of the word is a backslash, a line feed or a double quote: a byte equal to
// one of them makes a zero byte of the word xor'ed with it, which the classic test finds.
bool WordNeedsEscape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  auto zeroByte = [](std::uint64_t w) { return (w - kOnes) & ~w & (kOnes << 7); };
  return (zeroByte(word ^ (kOnes * '\\')) | zeroByte(word ^ (kOnes * '\n')) |
          zeroByte(word ^ (kOnes * '"'))) != 0;
}

// Copies the text to `p`; returns the new end. Label names and values are short: words moved
// here (the last one overlapping the one before) cost less than a call to memcpy.
char* Put(char* p, std::string_view text) {
  const char* from = text.data();
  const std::size_t n = text.size();
  if (n >= 8) {
    std::uint64_t word;
    for (std::size_t at = 0; at + 8 <= n; at += 8) {
      std::memcpy(&word, from + at, 8);
      std::memcpy(p + at, &word, 8);
    }
    std::memcpy(&word, from + n - 8, 8);
    std::memcpy(p + n - 8, &word, 8);
  } else if (n >= 4) {
    std::uint32_t first, last;
    std::memcpy(&first, from, 4);
    std::memcpy(&last, from + n - 4, 4);
    std::memcpy(p, &first, 4);
    std::memcpy(p + n - 4, &last, 4);
  } else if (n > 0) {
    p[0] = from[0];
    p[n / 2] = from[n / 2];
    p[n - 1] = from[n - 1];
  }
  return p + n;
}

// Writes the escaped text at `p`, which has room for twice its length; returns the new end.
char* PutEscapedValue(char* p, std::string_view text) {
  // Nearly every value needs no escape: checked a word at a time as it is copied.
  const std::size_t n = text.size();
  if (n >= 8) {
    bool clean = true;
    std::uint64_t word;
    for (std::size_t at = 0; at + 8 <= n && clean; at += 8) {
      std::memcpy(&word, text.data() + at, 8);
      std::memcpy(p + at, &word, 8);
      clean = !WordNeedsEscape(word);
    }
    std::memcpy(&word, text.data() + n - 8, 8);  // the last bytes, overlapping
    std::memcpy(p + n - 8, &word, 8);
    if (clean && !WordNeedsEscape(word)) return p + n;
  } else {
    bool clean = true;
    for (char c : text) clean = clean && !NeedsEscape<true>(c);
    if (clean) return Put(p, text);
  }
  // Written again from the start, over what the check copied.
  for (char c : text) {
    if (NeedsEscape<true>(c)) {
      *p++ = '\\';
      *p++ = c == '\n' ? 'n' : c;
    } else {
      *p++ = c;
    }
  }
  return p;
}

// The most a sample line can take: every value fully escaped.
std::size_t LineBound(std::string_view name, const Sample& sample) {
  std::size_t bound = name.size() + 3 + kNumberBufferSize;
  for (const LabelPair& label : sample.labels) bound += label.name.size() + 2 * label.value.size() + 4;
  return bound;
}

// A sample line written in pieces: `<name><suffix>{<labels>[,le="<bound>"]} <value>`, for
// lines longer than the buffer and for the series of histograms. The bucket label comes
// after the sample's own labels, as Prometheus' clients write it.
void AppendLineInPieces(BodyWriter& out, std::string_view name, std::string_view suffix, const Sample& sample,
                        std::string_view le, double value) {
  out.Append(name);
  out.Append(suffix);
  char separator = '{';
  for (const LabelPair& label : sample.labels) {
    out.Append(separator);
    out.Append(label.name);
    out.Append("=\"");
    AppendEscaped<true>(out, label.value);
    out.Append('"');
    separator = ',';
  }
  if (!le.empty()) {
    out.Append(separator);
    out.Append("le=\"");
    out.Append(le);
    out.Append('"');
    separator = ',';
  }
  if (separator == ',') out.Append('}');
  char number[kNumberBufferSize];
  out.Append(' ');
  out.Append(std::string_view(number, FormatSampleValue(value, number)));
  out.Append('\n');
}

// The buckets in increasing order of bound, then +Inf, then the sum and the count.
void AppendHistogramSample(BodyWriter& out, std::string_view name, const Sample& sample) {
  const HistogramValue& histogram = *sample.histogram;
  char bound[kNumberBufferSize];
  for (std::size_t i = 0; i < histogram.upperBounds.size(); ++i) {
    const std::string_view le(bound, FormatSampleValue(histogram.upperBounds[i], bound));
    AppendLineInPieces(out, name, "_bucket", sample, le, static_cast<double>(histogram.cumulativeCounts[i]));
  }
  const auto count = static_cast<double>(histogram.count);
  AppendLineInPieces(out, name, "_bucket", sample, "+Inf", count);
  AppendLineInPieces(out, name, "_sum", sample, {}, histogram.sum);
  AppendLineInPieces(out, name, "_count", sample, {}, count);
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
  if (family.type == MetricType::Histogram) {
    for (const Sample& sample : family.samples) AppendHistogramSample(out, family.name, sample);
    out.Flush();
    return;
  }
  const std::size_t count = family.samples.size();
  for (std::size_t i = 0; i < count; ++i) {
    PrefetchLabels(family.samples, i);
    const Sample& sample = family.samples[i];
    std::size_t bound = LineBound(family.name, sample);
    if (bound > BodyWriter::kBufferSize) {
      AppendLineInPieces(out, family.name, {}, sample, {}, sample.value);
      continue;
    }
    // The usual case: the whole line is written straight into the buffer.
    char* const start = out.Reserve(bound);
    char* p = Put(start, family.name);
    if (!sample.labels.empty()) {
      char separator = '{';
      for (const LabelPair& label : sample.labels) {
        *p++ = separator;
        p = Put(p, label.name);
        *p++ = '=';
        *p++ = '"';
        p = PutEscapedValue(p, label.value);
        *p++ = '"';
        separator = ',';
      }
      *p++ = '}';
    }
    *p++ = ' ';
    p += FormatSampleValue(sample.value, p);
    *p++ = '\n';
    out.Commit(static_cast<std::size_t>(p - start));
  }
  out.Flush();
}

}  // namespace metrics
