/*
 * Converts parsed JSON values into the fields of the records. The DecodeValue overloads are chosen
 * by the type of the field, and all but the RawJSON one refuse a value of the wrong JSON type. A
 * refusal goes through DecodeContext::Fail, which stores the message with the place in the
 * document and returns false for the overload to pass on.
 */
#include "internal/json_fields.hpp"

#include "internal/json_timestamp.hpp"
#include "text/ascii.hpp"

namespace sophos::json {

// The links run from the value up to the document, so they are collected first and then walked
// backwards. The steps "items", index 3 and "name" give "items[3].name"; the document itself gives
// an empty text.
std::string PathText(const Path& at) {
  std::vector<const Path*> chain;
  for (const Path* step = &at; step != nullptr; step = step->parent) chain.push_back(step);
  std::string text;
  for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
    const Path& p = **step;
    if ((*step)->parent == nullptr) continue;  // the document itself
    if (p.key.empty()) {
      text.append("[").append(std::to_string(p.index)).append("]");
    } else {
      if (!text.empty()) text.append(".");
      text.append(p.key);
    }
  }
  return text;
}

bool DecodeContext::Fail(const Path& at, std::string_view what) {
  const std::string where = PathText(at);
  message = where.empty() ? std::string(what) : where + ": " + std::string(what);
  return false;
}

std::string_view TypeName(const element& value) {
  switch (value.type()) {
    case simdjson::dom::element_type::ARRAY:
      return "a list";
    case simdjson::dom::element_type::OBJECT:
      return "an object";
    case simdjson::dom::element_type::STRING:
      return "a text";
    case simdjson::dom::element_type::BOOL:
      return "a flag";
    case simdjson::dom::element_type::NULL_VALUE:
      return "null";
    default:
      return "a number";
  }
}

// Besides ASCII case, this accepts the two characters outside ASCII that fold to ASCII letters:
// the Kelvin sign (three bytes) for k and the long s (two bytes) for s.
bool FoldedEqual(std::string_view key, std::string_view fieldKey) {
  // Each character of the key stands for one ASCII character of the field's key, so a key
  // shorter than the field's key never matches and one of equal length must be ASCII.
  if (key.size() < fieldKey.size()) return false;
  size_t k = 0;
  for (const char wanted : fieldKey) {
    // The length check above counts bytes, so a key can still run out: a lone Kelvin sign has the
    // three bytes of "key" but is used up by its first letter.
    if (k >= key.size()) return false;
    const char lower = text::lowerAscii(wanted);
    if (text::lowerAscii(key[k]) == lower && static_cast<unsigned char>(key[k]) < 0x80) {
      k += 1;
    } else if (lower == 'k' && key.substr(k, 3) == "\xE2\x84\xAA") {
      k += 3;
    } else if (lower == 's' && key.substr(k, 2) == "\xC5\xBF") {
      k += 2;
    } else {
      return false;
    }
  }
  return k == key.size();
}

bool DecodeValue(const element& value, std::string& out, const Path& at, DecodeContext& context) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    return context.Fail(at, std::string("expected a text, found ").append(TypeName(value)));
  }
  out.assign(text);
  return true;
}

bool DecodeValue(const element& value, Text& out, const Path& at, DecodeContext& context) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    return context.Fail(at, std::string("expected a text, found ").append(TypeName(value)));
  }
  // Interned text belongs to the pool, which has to stay alive with the records.
  out = context.pool != nullptr ? context.pool->intern(text) : Text(text);
  return true;
}

bool DecodeValue(const element& value, int64_t& out, const Path& at, DecodeContext& context) {
  switch (value.type()) {
    case simdjson::dom::element_type::INT64:
      out = value.get_int64().value_unsafe();
      return true;
    // The parser uses this type only above 9223372036854775807. The 18446744073709551615 that
    // ReplaceOversizedNumbers puts in lands here too.
    case simdjson::dom::element_type::UINT64:
      return context.Fail(at, "integer out of the signed 64-bit range");
    // Even whole values such as 1.0 or 1e3 are refused.
    case simdjson::dom::element_type::DOUBLE:
      return context.Fail(at, "expected an integer, found a number with a fraction or an exponent");
    default:
      return context.Fail(at, std::string("expected an integer, found ").append(TypeName(value)));
  }
}

bool DecodeValue(const element& value, bool& out, const Path& at, DecodeContext& context) {
  if (value.get_bool().get(out) != simdjson::SUCCESS) {
    return context.Fail(at, std::string("expected a flag, found ").append(TypeName(value)));
  }
  return true;
}

bool DecodeValue(const element& value, Timestamp& out, const Path& at, DecodeContext& context) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    return context.Fail(at, std::string("expected a timestamp text, found ").append(TypeName(value)));
  }
  // ParseTimestamp writes `out` only after its last check, so a refused text leaves the field
  // unchanged.
  if (std::string why = ParseTimestamp(text, out, context.pool); !why.empty()) return context.Fail(at, why);
  return true;
}

bool DecodeValue(const element& value, RawJSON& out, const Path&, DecodeContext&) {
  out.Text = simdjson::minify(value);
  return true;
}

}  // namespace sophos::json
