// Small helpers for looking into texts a test caught (log output, pages).
#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

// How many times `needle` occurs in `text`, overlapping ones included.
inline size_t countOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace testsupport
