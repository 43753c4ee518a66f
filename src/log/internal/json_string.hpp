// Texts as JSON strings, for the JSON form of log lines.
#pragma once

#include <string>
#include <string_view>

namespace logging {

// Appends `text` to `out` as a JSON string, quotes included: the quote, the backslash and every
// control character are escaped (\n, \r, \t, \b, \f, or \u00XX), well-formed UTF-8 is copied
// as it is, and each byte that does not begin a well-formed UTF-8 character becomes U+FFFD.
// So a message of any bytes gives a valid JSON string in valid UTF-8, on one line.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace logging
