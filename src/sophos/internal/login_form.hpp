// Encoding of "application/x-www-form-urlencoded" bodies.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace sophos {

// Percent-encodes a text as a query component: letters, digits and "-_.~" stay, a space
// becomes "+", every other byte becomes "%XX" with upper-case hex digits.
std::string QueryEscape(std::string_view text);

// "key=value" pairs joined by "&", keys in ascending byte order.
std::string EncodeForm(const std::map<std::string, std::string>& fields);

}  // namespace sophos
