#include "text/token.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
// The separators of HTTP and the other visible ASCII characters that are not in a token.
constexpr std::string_view kSeparators = "\"(),/:;<=>?@[\\]{} \t";

TEST(TokenChar, LettersDigitsAndTheFifteenSymbolsOnly) {
  for (char c : kSymbols) EXPECT_TRUE(text::isTokenChar(c)) << c;
  for (char c : kSeparators) EXPECT_FALSE(text::isTokenChar(c)) << c;
  for (char c : std::string_view("azAZ09mQ5")) EXPECT_TRUE(text::isTokenChar(c)) << c;
  // Every byte: only the 52 letters, 10 digits and 15 symbols are token characters; control
  // bytes, DEL and every byte from 0x80 on are not.
  int tokens = 0;
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    if (text::isTokenChar(c)) {
      ++tokens;
      EXPECT_TRUE(byte > 0x20 && byte < 0x7f) << byte;
    }
  }
  EXPECT_EQ(tokens, 52 + 10 + 15);
}

TEST(Token, IsOneOrMoreTokenCharacters) {
  struct Case {
    std::string text;
    bool token;
  } cases[] = {
      {"Content-Type", true},
      {"X-Partner-ID", true},
      {"GET", true},
      {"a", true},
      {"!#$%&'*+-.^_`|~", true},
      {"", false},
      {"Content Type", false},
      {"Name:", false},
      {"caf\xc3\xa9", false},
      {"tab\t", false},
      {std::string("nul\0", 4), false},
  };
  for (const Case& c : cases) EXPECT_EQ(text::isToken(c.text), c.token) << c.text;
}

}  // namespace
