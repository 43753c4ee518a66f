#include "internal/number_format.hpp"

#include "internal/names.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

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
    if (static_cast<double>(whole) == value && !(whole == 0 && std::signbit(value))) {
      return static_cast<std::size_t>(std::to_chars(out, out + kNumberBufferSize, whole).ptr - out);
    }
  }
  // The shortest scientific form tells the decimal exponent; within [-4, 6) the shortest plain
  // form has the same digits.
  char* end = std::to_chars(out, out + kNumberBufferSize, value, std::chars_format::scientific).ptr;
  const char* e = static_cast<const char*>(std::memchr(out, 'e', static_cast<std::size_t>(end - out)));
  int exponent = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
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

std::string QuoteText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (c >= 0x80) {
      // A whole UTF-8 sequence is kept; a stray byte is shown as \xNN.
      std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (c >= 0xC0 && i + length <= text.size() && IsValidUtf8(text.substr(i, length))) {
        out.append(text.substr(i, length));
        i += length - 1;
        continue;
      }
    } else if (c >= 0x20 && c != 0x7f) {
      out += static_cast<char>(c);
      continue;
    }
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  }
  out += '"';
  return out;
}

}  // namespace metrics
