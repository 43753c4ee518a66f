// Rewrites applied to an answer before it reaches the JSON parser, so that the parser accepts
// what the decoding rules accept. Each rewrite keeps a valid document valid and an invalid one
// invalid; only texts inside strings (or number tokens, see below) change.
#pragma once

#include <string>
#include <string_view>

namespace sophos {

// Makes every string of `body` decode to valid UTF-8: each byte that is not part of a valid
// UTF-8 sequence becomes U+FFFD, and each escaped surrogate (\uD800 to \uDFFF) that is not
// part of a high-low pair becomes the escape \ufffd. Returns false, leaving `repaired`
// untouched, when `body` needs no change (the usual case, checked quickly); otherwise writes
// the repaired body to `repaired` and returns true.
bool RepairStrings(std::string_view body, std::string& repaired);

// Replaces, in place, the number tokens the parser cannot hold but JSON allows: integers
// beyond the unsigned 64-bit range become 18446744073709551615 (still refused by integer
// fields as too large) and numbers that overflow a double become 0.0 (still refused by integer
// fields for their fraction). Padding with spaces keeps every other byte where it was.
// Returns true when something was replaced.
bool ReplaceOversizedNumbers(std::string& body);

}  // namespace sophos
