#include "internal/patterns.hpp"

namespace dotenv::internal {
namespace {

// Every byte is one character: a byte that is not valid UTF-8 is then still matched by "."
// instead of making the whole pattern fail, and values pass through byte for byte.
// Matching is leftmost-first, "^" and "$" hold only at the ends of the text, "." stops at LF.
RE2::Options byteOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

}  // namespace

Patterns::Patterns()
    : exportRegex(R"re(^\s*(?:export\s+)?(.*?)\s*$)re", byteOptions()),
      singleQuotesRegex(R"re(\A'(.*)'\z)re", byteOptions()),
      doubleQuotesRegex(R"re(\A"(.*)"\z)re", byteOptions()),
      escapeRegex(R"re(\\.)re", byteOptions()),
      unescapeCharsRegex(R"re(\\([^$]))re", byteOptions()),
      expandVarRegex(R"re((\\)?(\$)(\()?\{?([A-Z0-9_]+)?\}?)re", byteOptions()) {}

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

}  // namespace dotenv::internal
