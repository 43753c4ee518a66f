// Decoding UTF-8 as it is written: only well-formed sequences count. An overlong form, a
// surrogate (U+D800 to U+DFFF), a code point past U+10FFFF, a lone continuation byte and a
// sequence cut short are not characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace text {

struct Utf8Char {
  std::size_t length = 0;  // 1 to 4 bytes; 0 when no well-formed character starts the text
  char32_t codePoint = 0;
};

// The character at the start of `text`.
constexpr Utf8Char decodeUtf8(std::string_view text) {
  if (text.empty()) return {};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, lead};
  std::size_t length = 0;
  char32_t codePoint = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong form
    if (lead == 0xED) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return {};
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  return {length, codePoint};
}

// Whether the whole text is well-formed UTF-8.
inline bool isValidUtf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // Mostly ASCII in practice: eight such bytes at a time.
    while (text.size() - at >= 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      if (word & 0x8080808080808080ULL) break;
      at += 8;
    }
    if (at == text.size()) break;
    const std::size_t length = decodeUtf8(text.substr(at)).length;
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// The start of `text` up to `characters` characters, whole ones: each well-formed character
// counts once, and so does each byte that is not part of one.
inline std::string_view firstCharacters(std::string_view text, std::size_t characters) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < characters && at < text.size(); ++taken) {
    const std::size_t length = decodeUtf8(text.substr(at)).length;
    at += length == 0 ? 1 : length;
  }
  return text.substr(0, at);
}

}  // namespace text
