// Writing a text into HTML, as element content or as a quoted attribute's value: whatever bytes
// it holds, it stays text. The five characters that mean something to HTML become character
// references, every byte that is not part of well-formed UTF-8 and every control character
// but tab, line feed and carriage return (which HTML does not allow) become U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/utf8.hpp"

namespace text {

// The character reference of one of the five characters that mean something to HTML (& < > " '),
// or empty for any other byte.
constexpr std::string_view htmlReference(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&#34;";
    case '\'':
      return "&#39;";
    default:
      return {};
  }
}

inline void appendHtml(std::string& out, std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80) {
      const std::size_t length = decodeUtf8(text.substr(at)).length;
      if (length == 0) {
        out += "\xef\xbf\xbd";
        ++at;
      } else {
        out.append(text.substr(at, length));
        at += length;
      }
      continue;
    }
    if (const std::string_view reference = htmlReference(static_cast<char>(byte)); !reference.empty()) {
      out += reference;
    } else if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7f) {
      out += "\xef\xbf\xbd";
    } else {
      out += static_cast<char>(byte);
    }
    ++at;
  }
}

inline std::string html(std::string_view text) {
  std::string out;
  appendHtml(out, text);
  return out;
}

}  // namespace text
