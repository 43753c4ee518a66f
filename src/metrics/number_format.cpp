/*
 * Writes sample values as characters into the caller's buffer and returns their number, without a
 * terminating null. The buffer must hold kNumberBufferSize characters. The two value formats
 * differ only in how they spell NaN and the infinities; these are handled first, so that
 * FormatFinite sees finite values only.
 */
#include "internal/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "internal/names.hpp"
#include "text/escape.hpp"

namespace metrics {
namespace {

std::size_t Put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return text.size();
}

std::size_t FormatFinite(double value, char* out) {
  // Whole numbers below a million are the usual case (counts, 0/1 gauges): write them directly.
  if (value > -1e6 && value < 1e6) {
    auto whole = static_cast<std::int64_t>(value);
    // Negative zero is left to the code below, since the integer would lose its sign; it comes out
    // as "-0".
    if (static_cast<double>(whole) == value && !(whole == 0 && std::signbit(value))) {
      return static_cast<std::size_t>(std::to_chars(out, out + kNumberBufferSize, whole).ptr - out);
    }
  }
  // The shortest scientific form tells the decimal exponent; within [-4, 6) the shortest plain
  // form has the same digits.
  char* end = std::to_chars(out, out + kNumberBufferSize, value, std::chars_format::scientific).ptr;
  const char* e = static_cast<const char*>(std::memchr(out, 'e', static_cast<std::size_t>(end - out)));
  int exponent = 0;
  // from_chars reads a minus but not a plus, so the plus is stepped over: "1e+06" gives 6 and
  // "1e-05" gives -5.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  // 1000000 thus stays "1e+06", while 0.0001, with exponent -4, is written again as plain
  // "0.0001".
  if (exponent < -4 || exponent >= 6) return static_cast<std::size_t>(end - out);
  return static_cast<std::size_t>(
      std::to_chars(out, out + kNumberBufferSize, value, std::chars_format::fixed).ptr - out);
}

}  // namespace

std::size_t FormatSampleValue(double value, char* out) {
  if (std::isnan(value)) return Put(out, "NaN");
  if (std::isinf(value)) return Put(out, value > 0 ? "+Inf" : "-Inf");
  return FormatFinite(value, out);
}

std::size_t FormatProtoTextValue(double value, char* out) {
  if (std::isnan(value)) return Put(out, "nan");
  if (std::isinf(value)) return Put(out, value > 0 ? "inf" : "-inf");
  return FormatFinite(value, out);
}

std::string QuoteText(std::string_view text) { return text::quoted(text, text::kQuotedText); }

}  // namespace metrics
