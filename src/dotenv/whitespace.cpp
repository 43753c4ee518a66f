#include <cstdint>

#include "internal/steps.hpp"
#include "text/utf8.hpp"

namespace dotenv::internal {
namespace {

// Length of the well-formed character at the start of text, or 0 if there is none.
std::size_t firstCharacterLength(std::string_view text, char32_t& codePoint) {
  const text::Utf8Char first = text::decodeUtf8(text);
  codePoint = first.codePoint;
  return first.length;
}

// Length of the well-formed character at the end of text, or 0 if there is none.
std::size_t lastCharacterLength(std::string_view text, char32_t& codePoint) {
  for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
    const text::Utf8Char last = text::decodeUtf8(text.substr(text.size() - length));
    if (last.length == length) {
      codePoint = last.codePoint;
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
