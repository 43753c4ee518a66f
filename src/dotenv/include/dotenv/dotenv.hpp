// Loader for ".env" files: lines of name and value that seed the process environment.
//
// A file holds lines such as
//   export NAME=value      NAME: value      NAME="two\nlines"      NAME='$literal'
//   OTHER=${NAME}/suffix   # a comment
// Variables already present in the environment always win over the file, and a file that
// cannot be read or holds a malformed line changes nothing at all.
//
// Errors are values: an empty error text means success.
#pragma once

#include <istream>
#include <string>
#include <unordered_map>
#include <vector>

namespace dotenv {

// Name to value, both raw byte strings.
using EnvMap = std::unordered_map<std::string, std::string>;

struct ParseResult {
  EnvMap envMap;
  std::string error;  // empty on success
};

// Loads each file in turn (".env" in the working directory when the list is empty) and adds
// its pairs to the process environment, leaving every variable that is already set alone.
// The first failing file ends the loop: its text is returned and it changes nothing, while
// the files before it stay applied. Call it before any other thread reads the environment.
[[nodiscard]] std::string Load(const std::vector<std::string>& filenames);

// Reads the whole stream and turns its lines into a table. On an error the table holds the
// pairs of the lines before the failing one (nothing at all after a read failure).
[[nodiscard]] ParseResult Parse(std::istream& stream);

}  // namespace dotenv
