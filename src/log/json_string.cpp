/*
 * Appends a text as one quoted JSON string, consuming the view from the front. Bytes from 0x80 up
 * go through the UTF-8 decoder, plain ASCII is copied, and the rest is escaped.
 */
#include "internal/json_string.hpp"

#include <utility>

#include "text/utf8.hpp"

namespace logging {
namespace {

// The two-character escapes of JSON; empty for every other byte.
constexpr std::string_view shortEscape(unsigned char byte) {
  constexpr std::pair<char, std::string_view> kShort[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"},
      {'\t', "\\t"}, {'\b', "\\b"},  {'\f', "\\f"},
  };
  for (const auto& [from, to] : kShort) {
    if (byte == static_cast<unsigned char>(from)) return to;
  }
  return {};
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text.front());
    if (byte >= 0x80) {
      const std::size_t length = text::decodeUtf8(text).length;
      if (length == 0) {
        out += "\xef\xbf\xbd";  // U+FFFD, the replacement character
        // Only one byte is dropped, so decoding resumes at the very next one and a valid character
        // after a bad byte survives.
        text.remove_prefix(1);
      } else {
        out.append(text.substr(0, length));
        text.remove_prefix(length);
      }
      continue;
    }
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      out += static_cast<char>(byte);
    } else if (const std::string_view escape = shortEscape(byte); !escape.empty()) {
      out += escape;
    } else {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
    text.remove_prefix(1);
  }
  out += '"';
}

}  // namespace logging
