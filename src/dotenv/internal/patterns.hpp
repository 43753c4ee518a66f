// The six regular expressions of the loader, compiled once and shared read-only.
#pragma once

#include <re2/re2.h>

namespace dotenv::internal {

struct Patterns {
  Patterns();

  // A whole key part; group 1 drops surrounding narrow white space and one leading "export ".
  const RE2 exportRegex;
  // A whole value enclosed in single quotes; group 1 is what lies between them.
  const RE2 singleQuotesRegex;
  // A whole value enclosed in double quotes; group 1 is what lies between them.
  const RE2 doubleQuotesRegex;
  // A backslash and the character after it.
  const RE2 escapeRegex;
  // A backslash and a following character other than "$" (group 1).
  const RE2 unescapeCharsRegex;
  // A reference: (1) backslash before "$", (2) "$", (3) "(", optional "{", (4) name, optional "}".
  const RE2 expandVarRegex;
};

const Patterns& patterns();

}  // namespace dotenv::internal
