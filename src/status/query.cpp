/*
 * Turns a raw query string into a Query in one pass: it cuts off a pair at each "&", splits it at
 * the first "=", then decodes the name and the value. The first bad state or format ends the
 * reading with an error.
 */
#include <cstddef>

#include "status/render.hpp"
#include "text/ascii.hpp"

namespace status {
namespace {

// A form's value: "+" is a space, "%XX" a byte; a "%" without two hex digits stays as it is.
std::string formDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && at + 2 < text.size() && text::hexDigitValue(text[at + 1]) >= 0 &&
               text::hexDigitValue(text[at + 2]) >= 0) {
      // "%4a" gives 4 * 16 + 10 = 74, the letter J. The loop's own step passes the "%", so only
      // the two digits are skipped below.
      out += static_cast<char>(text::hexDigitValue(text[at + 1]) * 16 + text::hexDigitValue(text[at + 2]));
      at += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

ParsedQuery parseQuery(std::string_view rawQuery) {
  ParsedQuery parsed;
  bool seenQ = false, seenState = false, seenFormat = false;
  while (!rawQuery.empty()) {
    const std::size_t end = rawQuery.find('&');
    const std::string_view pair = rawQuery.substr(0, end);
    rawQuery = end == std::string_view::npos ? std::string_view() : rawQuery.substr(end + 1);
    const std::size_t equals = pair.find('=');
    // Decoded only after the split, so an escaped "&" or "=" (%26, %3D) stays part of its text.
    // Without "=", the whole pair is the name and the value is empty.
    const std::string name = formDecoded(pair.substr(0, equals));
    const std::string value =
        equals == std::string_view::npos ? std::string() : formDecoded(pair.substr(equals + 1));
    if (name == "q" && !seenQ) {
      seenQ = true;
      parsed.query.q = value;
    } else if (name == "state" && !seenState) {
      seenState = true;
      // An empty value, as a form sends for a blank field, filters nothing, yet still counts as
      // the first: a later state is ignored.
      if (value.empty() || value == "any") continue;
      parsed.query.state = stateNamed(value);
      if (!parsed.query.state) {
        parsed.error = "unknown state: use failing, refused, pending or ok (or any)";
        return parsed;
      }
    } else if (name == "format" && !seenFormat) {
      seenFormat = true;
      if (value == "json") {
        parsed.query.format = Format::json;
      } else if (!value.empty() && value != "html") {
        parsed.error = "unknown format: use html or json";
        return parsed;
      }
    }
  }
  return parsed;
}

}  // namespace status
