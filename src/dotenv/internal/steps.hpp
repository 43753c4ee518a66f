// The loader's inner steps, visible to its tests only.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "dotenv/dotenv.hpp"

namespace dotenv::internal {

// Longest line accepted, in bytes, counting a carriage return that ends it but not the line feed.
inline constexpr std::size_t kMaxLineBytes = 65535;

// The given names, or the single name ".env" when there are none.
std::vector<std::string> filenamesOrDefault(const std::vector<std::string>& filenames);

// Reads one file and, only if all of it parsed, adds its pairs to the environment.
std::string loadFile(const std::string& filename);

// Opens the file read-only and parses it; the open error is returned as it is.
ParseResult readFile(const std::string& filename);

// Splits the stream into lines: LF ends a line, one CR before it (or at the very end of the
// stream) is dropped. Any other CR stays. Fails on an input error or an over-long line.
std::string readLines(std::istream& stream, std::vector<std::string>& lines);

struct ParsedLine {
  std::string name;
  std::string value;
  std::string error;  // empty on success
};

// One significant line: comment removal, separator, key and value. References in the value
// are resolved against envMap, the pairs of the lines before this one.
ParsedLine parseLine(std::string_view line, const EnvMap& envMap);

// The final value of the text after the separator: trimmed, unquoted, unescaped, expanded.
std::string parseValue(std::string_view value, const EnvMap& envMap);

// Replaces the "$NAME" / "${NAME}" references in value with their values in envMap.
std::string expandVariables(std::string_view value, const EnvMap& envMap);

// True for a line that is blank or whose first non-blank character is "#".
bool isIgnoredLine(std::string_view line);

// Drops leading and trailing characters with the Unicode White_Space property.
// Bytes that are not valid UTF-8 are never white space.
std::string_view trimWhiteSpace(std::string_view text);

// Adds the pairs to the process environment, skipping names already present (whatever their
// value) and pairs the environment cannot hold.
void applyToEnvironment(const EnvMap& envMap);

}  // namespace dotenv::internal
