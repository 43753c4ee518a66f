// Number and text renderings shared by the exposition writers and the error texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace metrics {

// Enough for any double in the forms below.
inline constexpr std::size_t kNumberBufferSize = 32;

// The shortest decimal text that reads back as the same double, in exponent form ("e", sign,
// at least two digits) when the decimal exponent is below -4 or at least 6, plain otherwise.
// NaN is "NaN" and the infinities "+Inf" and "-Inf". Returns the length written to `out`.
std::size_t FormatSampleValue(double value, char* out);

// As FormatSampleValue, but NaN and the infinities as the protobuf text format spells them
// ("nan", "inf", "-inf").
std::size_t FormatProtoTextValue(double value, char* out);

// The text in double quotes, with backslash escapes for quotes, backslashes and control
// characters (as Go's %q writes a plain text).
std::string QuoteText(std::string_view text);

}  // namespace metrics
