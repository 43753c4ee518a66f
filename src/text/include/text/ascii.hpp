// Letter case of ASCII texts: protocol names, header names, level names, JSON keys. Bytes
// outside A-Z and a-z are left as they are, so UTF-8 texts pass through unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

constexpr char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the two texts are equal once their ASCII letters are lower-cased.
constexpr bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// Whether `text` goes on, from `at`, with `prefix`, letter case aside.
constexpr bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view prefix) {
  return at <= text.size() && sameIgnoringCase(text.substr(at, prefix.size()), prefix);
}

// The value of a hexadecimal digit, either letter case; -1 for any other byte.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline std::string loweredAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

}  // namespace text
