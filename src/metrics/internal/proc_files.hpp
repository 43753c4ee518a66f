// Small readers of the files under /proc.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace metrics {

// The whole file, or nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// The text after "<key>" on the first line that starts with it, trimmed of blanks.
std::optional<std::string_view> FindLineValue(std::string_view text, std::string_view key);

// The number at the start of the text (after blanks), or nothing.
std::optional<double> LeadingNumber(std::string_view text);

}  // namespace metrics
