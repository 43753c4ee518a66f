#include "internal/json_repair.hpp"

#include <simdjson.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "text/utf8.hpp"

namespace sophos {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape \uXXXX starting at text[pos], or -1 when there is none.
int escapedCodeUnit(std::string_view text, size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  int value = 0;
  for (size_t i = pos + 2; i < pos + 6; ++i) {
    const int digit = hexValue(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Quick test for bodies that certainly need no repair: valid UTF-8 and no escape that could
// name a surrogate (a backslash, "u", then D or d).
bool certainlyClean(std::string_view body) {
  if (!simdjson::validate_utf8(body.data(), body.size())) return false;
  const char* at = body.data();
  const char* end = body.data() + body.size();
  while ((at = static_cast<const char*>(std::memchr(at, '\\', end - at))) != nullptr) {
    if (end - at >= 3 && at[1] == 'u' && (at[2] == 'd' || at[2] == 'D')) return false;
    at += 2;  // the escaped character cannot start another escape
    if (at >= end) break;
  }
  return true;
}

// Copies `body` to `out` with the repairs, tracking whether each byte is inside a string.
// Outside strings nothing is changed: any non-ASCII byte or backslash there is a syntax error
// that the parser reports anyway.
void repairInto(std::string_view body, std::string& out) {
  out.clear();
  out.reserve(body.size() + 16);
  size_t copiedUpTo = 0;
  const auto replace = [&](size_t from, size_t length, std::string_view with) {
    out.append(body.substr(copiedUpTo, from - copiedUpTo)).append(with);
    copiedUpTo = from + length;
  };

  size_t pos = 0;
  bool inString = false;
  while (pos < body.size()) {
    const unsigned char c = static_cast<unsigned char>(body[pos]);
    if (!inString) {
      inString = c == '"';
      ++pos;
    } else if (c == '"') {
      inString = false;
      ++pos;
    } else if (c == '\\') {
      const int unit = escapedCodeUnit(body, pos);
      if (isHighSurrogate(unit) && isLowSurrogate(escapedCodeUnit(body, pos + 6))) {
        pos += 12;
      } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
        replace(pos, 6, "\\ufffd");
        pos += 6;
      } else {
        pos += unit >= 0 ? 6 : 2;
      }
    } else if (c < 0x80) {
      ++pos;
    } else if (const size_t length = text::decodeUtf8(body.substr(pos)).length; length > 0) {
      pos += length;
    } else {
      replace(pos, 1, kReplacementCharacter);
      ++pos;
    }
  }
  out.append(body.substr(copiedUpTo));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the JSON number token at text[pos], or 0 when the grammar does not match.
// `isInteger` tells whether it has neither fraction nor exponent.
size_t numberTokenLength(std::string_view text, size_t pos, bool& isInteger) {
  size_t at = pos;
  const auto digitsFrom = [&](size_t from) {
    size_t to = from;
    while (to < text.size() && isDigit(text[to])) ++to;
    return to;
  };
  if (at < text.size() && text[at] == '-') ++at;
  if (at >= text.size() || !isDigit(text[at])) return 0;
  at = text[at] == '0' ? at + 1 : digitsFrom(at);
  isInteger = true;
  if (at < text.size() && text[at] == '.') {
    const size_t end = digitsFrom(at + 1);
    if (end == at + 1) return 0;
    at = end;
    isInteger = false;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const size_t end = digitsFrom(at);
    if (end == at) return 0;
    at = end;
    isInteger = false;
  }
  return at - pos;
}

bool integerBeyond64Bits(std::string_view token) {
  const bool negative = token.front() == '-';
  const std::string_view digits = negative ? token.substr(1) : token;
  // The parser holds -9223372036854775808 to 18446744073709551615.
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
}

bool overflowsDouble(std::string_view token) {
  const std::string copy(token);
  errno = 0;
  const double value = std::strtod(copy.c_str(), nullptr);
  return std::isinf(value);
}

}  // namespace

bool RepairStrings(std::string_view body, std::string& repaired) {
  if (certainlyClean(body)) return false;
  repairInto(body, repaired);
  return true;
}

bool ReplaceOversizedNumbers(std::string& body) {
  bool replaced = false;
  size_t pos = 0;
  bool inString = false;
  while (pos < body.size()) {
    const char c = body[pos];
    if (inString) {
      if (c == '\\')
        pos += 2;
      else {
        inString = c != '"';
        ++pos;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      ++pos;
      continue;
    }
    if (c != '-' && !isDigit(c)) {
      ++pos;
      continue;
    }
    bool isInteger = false;
    const size_t length = numberTokenLength(body, pos, isInteger);
    if (length == 0) {  // not a number: the parser will say so
      ++pos;
      continue;
    }
    const std::string_view token(body.data() + pos, length);
    std::string_view stand_in;
    if (isInteger && integerBeyond64Bits(token))
      stand_in = "18446744073709551615";
    else if (!isInteger && overflowsDouble(token))
      stand_in = "0.0";
    if (!stand_in.empty() && stand_in.size() <= length) {
      body.replace(pos, length, std::string(stand_in) + std::string(length - stand_in.size(), ' '));
      replaced = true;
    }
    pos += length;
  }
  return replaced;
}

}  // namespace sophos
