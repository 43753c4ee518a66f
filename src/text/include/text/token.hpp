// Tokens of HTTP (RFC 9110 §5.6.2): header names, methods. Visible ASCII but the separators.
#pragma once

#include <algorithm>
#include <string_view>

namespace text {

constexpr bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

constexpr bool isToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

}  // namespace text
