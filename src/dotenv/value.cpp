#include <array>

#include "internal/patterns.hpp"
#include "internal/steps.hpp"

namespace dotenv::internal {
namespace {

using Groups = std::array<re2::StringPiece, 5>;

std::string_view view(const re2::StringPiece& piece) { return {piece.data(), piece.size()}; }

// Replaces every match of pattern in text, scanning left to right without overlap.
// replace(out, groups) appends the replacement of one match; groups[0] is the whole match.
template <typename Replace>
std::string replaceAll(const RE2& pattern, std::string_view text, Replace replace) {
  const int groupCount = pattern.NumberOfCapturingGroups() + 1;
  std::string out;
  out.reserve(text.size());
  Groups groups;
  std::size_t position = 0;
  while (position < text.size() &&
         pattern.Match(text, position, text.size(), RE2::UNANCHORED, groups.data(), groupCount)) {
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
    out.append(text.substr(position, start - position));
    replace(out, groups);
    position = start + groups[0].size();
    if (groups[0].empty()) {  // never happens with these patterns, but an empty match must not stall
      out.push_back(text[position]);
      ++position;
    }
  }
  if (position < text.size()) out.append(text.substr(position));
  return out;
}

bool matches(const RE2& pattern, std::string_view text) {
  return pattern.Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

// Inside double quotes: "\n" and "\r" become LF and CR, then a backslash before any other
// character but "$" is removed. "\$" stays for the reference step, which reads it as a
// literal "$".
std::string unescapeDoubleQuoted(std::string_view value) {
  const std::string controls =
      replaceAll(patterns().escapeRegex, value, [](std::string& out, const Groups& g) {
        const char escaped = g[0][1];
        if (escaped == 'n') {
          out.push_back('\n');
        } else if (escaped == 'r') {
          out.push_back('\r');
        } else {
          out.append(view(g[0]));
        }
      });
  return replaceAll(patterns().unescapeCharsRegex, controls,
                    [](std::string& out, const Groups& g) { out.append(view(g[1])); });
}

}  // namespace

std::string parseValue(std::string_view valuePart, const EnvMap& envMap) {
  std::string_view value = trimWhiteSpace(valuePart);
  if (value.size() < 2) return std::string(value);
  const bool singleQuoted = matches(patterns().singleQuotesRegex, value);
  const bool doubleQuoted = matches(patterns().doubleQuotesRegex, value);
  if (singleQuoted || doubleQuoted) value = value.substr(1, value.size() - 2);
  if (singleQuoted) return std::string(value);
  if (doubleQuoted) return expandVariables(unescapeDoubleQuoted(value), envMap);
  return expandVariables(value, envMap);
}

// Only names defined by earlier lines of the same file are seen; the process environment is
// deliberately not consulted. A "$(" reference is looked up like any other, the parenthesis
// going with the match.
std::string expandVariables(std::string_view value, const EnvMap& envMap) {
  return replaceAll(patterns().expandVarRegex, value, [&](std::string& out, const Groups& g) {
    const std::string_view match = view(g[0]);
    const std::string_view escapingBackslash = view(g[1]);
    const std::string_view name = view(g[4]);
    if (!escapingBackslash.empty()) {
      out.append(match.substr(1));
    } else if (!name.empty()) {
      const auto found = envMap.find(std::string(name));
      if (found != envMap.end()) out.append(found->second);
    } else {
      out.append(match);
    }
  });
}

}  // namespace dotenv::internal
