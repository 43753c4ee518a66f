/*
 * Checks names against plain ASCII ranges, independent of the locale, and label values for being
 * valid UTF-8.
 */
#include "internal/names.hpp"

#include "text/utf8.hpp"

namespace metrics {
namespace {

bool IsLetterOrUnderscore(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsValidMetricName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (IsLetterOrUnderscore(c) || c == ':') continue;
    // A digit may stand anywhere but first: "a1" passes, "1a" does not.
    if (i > 0 && IsDigit(c)) continue;
    return false;
  }
  return true;
}

bool IsValidLabelName(std::string_view name) {
  if (name.empty() || name.starts_with("__")) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (IsLetterOrUnderscore(c)) continue;
    if (i > 0 && IsDigit(c)) continue;
    return false;
  }
  return true;
}

// ASCII text is already valid UTF-8, so the full check runs only when other bytes are present.
bool IsValidUtf8(std::string_view text) { return IsAscii(text) || text::isValidUtf8(text); }

}  // namespace metrics
