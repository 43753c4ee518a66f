/*
 * Reads whole text files and picks keyed lines and numbers out of them. Each function returns an
 * empty optional when it finds nothing usable, so a caller can chain them and drop just the figure
 * concerned.
 */
#include "internal/proc_files.hpp"

#include <charconv>
#include <cstdio>

namespace metrics {

std::optional<std::string> ReadWholeFile(const std::string& path) {
  // Files under /proc report a size of 0, so read until the end rather than by size.
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must be
  // asked before fclose. Text read before an error is discarded.
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  return text;
}

// The result is a view into text, which must outlive it. A key with nothing after it gives an
// empty view, a missing key no value.
std::optional<std::string_view> FindLineValue(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.starts_with(key)) {
      line.remove_prefix(key.size());
      std::size_t first = line.find_first_not_of(" \t");
      return first == std::string_view::npos ? std::string_view{} : line.substr(first);
    }
    at = end + 1;
  }
  return std::nullopt;
}

// Reading stops at the first non-digit, so "1024 4096 files" gives 1024. A minus sign or a number
// beyond 64 bits gives no value.
std::optional<double> LeadingNumber(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  text.remove_prefix(first);
  unsigned long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  return static_cast<double>(value);
}

}  // namespace metrics
