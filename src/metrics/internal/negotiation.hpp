// Choosing the page's format from Accept and its compression from Accept-Encoding.
#pragma once

#include <optional>
#include <string_view>

namespace metrics {

enum class Format { Text, ProtoDelimited, ProtoText, ProtoCompactText };

// The format asked for by an Accept header value (absent: the text format). Pieces are ranked
// by their q value, highest first, keeping header order at equal quality; the first piece that
// names a format we offer wins. Anything else falls back to the text format.
Format NegotiateFormat(std::optional<std::string_view> accept);

std::string_view ContentType(Format format);

// True when one comma-separated piece of the Accept-Encoding value, trimmed of white space, is
// exactly "gzip" or starts with "gzip;". Letter case counts and the q value is not looked at.
bool AcceptsGzip(std::optional<std::string_view> acceptEncoding);

}  // namespace metrics
