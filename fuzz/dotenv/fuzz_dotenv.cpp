// Feeds arbitrary bytes to the .env parser. Besides the sanitizers, it checks properties every
// parsed table must have, whatever the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "dotenv/dotenv.hpp"

namespace {

bool isNarrowWhiteSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

void check(bool condition) {
  if (!condition) std::abort();
}

dotenv::ParseResult parseBytes(std::string_view bytes) {
  std::istringstream stream{std::string(bytes)};
  return dotenv::Parse(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const dotenv::ParseResult result = parseBytes(input);

  for (const auto& [name, value] : result.envMap) {
    // Lines end at LF, and names lose their surrounding narrow white space.
    check(name.find('\n') == std::string::npos);
    check(name.empty() || (!isNarrowWhiteSpace(name.front()) && !isNarrowWhiteSpace(name.back())));
  }

  // Parsing depends on nothing but the bytes.
  const dotenv::ParseResult again = parseBytes(input);
  check(again.error == result.error && again.envMap == result.envMap);

  // CR LF line ends read like LF ones.
  if (input.find('\r') == std::string_view::npos) {
    std::string withCarriageReturns;
    for (char c : input) {
      if (c == '\n') withCarriageReturns.push_back('\r');
      withCarriageReturns.push_back(c);
    }
    const dotenv::ParseResult crlf = parseBytes(withCarriageReturns);
    if (crlf.error.empty() && result.error.empty()) check(crlf.envMap == result.envMap);
  }
  return 0;
}
