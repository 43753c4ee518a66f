/*
 * Cuts a stream into lines for Parse, reading blocks of 16384 bytes. An unfinished line waits in
 * `current` until a later block brings its line feed, so line length is independent of block size.
 */
#include <array>
#include <cstring>
#include <exception>

#include "internal/steps.hpp"

namespace dotenv::internal {
namespace {

void dropOneTrailingCarriageReturn(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

std::string tooLongError() { return "line longer than " + std::to_string(kMaxLineBytes) + " bytes"; }

}  // namespace

std::string readLines(std::istream& stream, std::vector<std::string>& lines) {
  std::array<char, 16384> buffer;
  std::string current;
  try {
    while (true) {
      stream.read(buffer.data(), buffer.size());
      if (stream.bad()) return "error reading the input";
      const std::size_t got = static_cast<std::size_t>(stream.gcount());
      std::size_t start = 0;
      while (start < got) {
        const void* found = std::memchr(buffer.data() + start, '\n', got - start);
        const std::size_t end = found ? static_cast<const char*>(found) - buffer.data() : got;
        // Testing the limit after each append, not only at a line feed, keeps endless input from
        // growing `current` past 65535 + 16384 bytes.
        current.append(buffer.data() + start, end - start);
        // Checked before the carriage return is dropped: it counts towards the limit.
        if (current.size() > kMaxLineBytes) return tooLongError();
        if (!found) break;
        dropOneTrailingCarriageReturn(current);
        lines.push_back(std::move(current));
        current.clear();
        start = end + 1;
      }
      // The last, short read sets eof and fail together, so its bytes are split before this test.
      if (!stream) break;  // end of the input
    }
  } catch (const std::exception& e) {
    // Only a stream set up to throw gets here.
    return std::string("error reading the input: ") + e.what();
  }
  // A last line needs no line feed: "a\nb" gives two lines, "a\n" just one.
  if (!current.empty()) {
    dropOneTrailingCarriageReturn(current);
    lines.push_back(std::move(current));
  }
  return {};
}

}  // namespace dotenv::internal
