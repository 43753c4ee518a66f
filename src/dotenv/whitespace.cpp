#include <cstdint>

#include "dotenv/internal.hpp"

namespace dotenv::internal {
namespace {

struct Decoded {
  char32_t codePoint;
  bool valid;  // false for a byte that does not start a well-formed UTF-8 sequence
};

constexpr bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the character that fills all of text (1 to 4 bytes). Overlong forms, surrogates and
// code points past U+10FFFF are rejected.
Decoded decodeExactly(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const std::size_t length = text.size();
  const unsigned char lead = byte(0);
  std::size_t expected = 0;
  char32_t codePoint = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead < 0x80) {
    return {lead, length == 1};
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, false};
  }
  if (length != expected || byte(1) < low || byte(1) > high) return {0, false};
  for (std::size_t i = 1; i < length; ++i) {
    if (!isContinuation(byte(i))) return {0, false};
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  return {codePoint, true};
}

// Length of the well-formed character at the start of text, or 0 if there is none.
std::size_t firstCharacterLength(std::string_view text, char32_t& codePoint) {
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    const Decoded decoded = decodeExactly(text.substr(0, length));
    if (decoded.valid) {
      codePoint = decoded.codePoint;
      return length;
    }
  }
  return 0;
}

// Length of the well-formed character at the end of text, or 0 if there is none.
std::size_t lastCharacterLength(std::string_view text, char32_t& codePoint) {
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    const Decoded decoded = decodeExactly(text.substr(text.size() - length));
    if (decoded.valid) {
      codePoint = decoded.codePoint;
      return length;
    }
  }
  return 0;
}

// The Unicode White_Space property.
constexpr bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view text) {
  char32_t codePoint = 0;
  while (!text.empty()) {
    const std::size_t length = firstCharacterLength(text, codePoint);
    if (length == 0 || !isWhiteSpace(codePoint)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    const std::size_t length = lastCharacterLength(text, codePoint);
    if (length == 0 || !isWhiteSpace(codePoint)) break;
    text.remove_suffix(length);
  }
  return text;
}

}  // namespace dotenv::internal
