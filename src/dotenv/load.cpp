/*
 * Takes each file through open, parse and apply before the next is opened. Since applying skips
 * names already present, a name set by an earlier file keeps that value when a later file repeats
 * it.
 */
#include <cerrno>
#include <cstring>
#include <fstream>

#include "internal/steps.hpp"

namespace dotenv::internal {

std::vector<std::string> filenamesOrDefault(const std::vector<std::string>& filenames) {
  if (filenames.empty()) return {".env"};
  return filenames;
}

ParseResult readFile(const std::string& filename) {
  // Cleared so that a leftover errno is not reported as the reason for this open.
  errno = 0;
  std::ifstream file(filename, std::ios::in | std::ios::binary);
  if (!file.is_open()) {
    const int openErrno = errno;
    return {{}, "open " + filename + ": " + (openErrno != 0 ? std::strerror(openErrno) : "cannot open file")};
  }
  return Parse(file);  // the file closes when it goes out of scope, whatever Parse returned
}

std::string loadFile(const std::string& filename) {
  const ParseResult parsed = readFile(filename);
  // Parse may return a partly filled table with its error, so this return must precede applying.
  if (!parsed.error.empty()) return parsed.error;
  applyToEnvironment(parsed.envMap);
  return {};
}

}  // namespace dotenv::internal

namespace dotenv {

std::string Load(const std::vector<std::string>& filenames) {
  for (const std::string& filename : internal::filenamesOrDefault(filenames)) {
    std::string error = internal::loadFile(filename);
    if (!error.empty()) return error;
  }
  return {};
}

}  // namespace dotenv
