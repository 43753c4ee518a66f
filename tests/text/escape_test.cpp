#include "text/escape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kReplacement = "\xef\xbf\xbd";  // U+FFFD

// One text written in each style: the styles differ in which bytes they escape and how.
struct Row {
  std::string in;
  std::string json, quotedBytes, quotedText, protoText, help, labelValue;
};

TEST(Escape, EachStyleEscapesItsOwnBytesItsOwnWay) {
  const Row rows[] = {
      {"plain text, nothing to escape", "plain text, nothing to escape", "plain text, nothing to escape",
       "plain text, nothing to escape", "plain text, nothing to escape", "plain text, nothing to escape",
       "plain text, nothing to escape"},
      // The quote and the backslash: the help text leaves the quote alone.
      {R"(say "hi" \ back)", R"(say \"hi\" \\ back)", R"(say \"hi\" \\ back)", R"(say \"hi\" \\ back)",
       R"(say \"hi\" \\ back)", R"(say "hi" \\ back)", R"(say \"hi\" \\ back)"},
      // Line feed everywhere; carriage return and tab by letter except on the text page.
      {"l1\nl2\r\t", R"(l1\nl2\r\t)", R"(l1\nl2\r\t)", R"(l1\nl2\r\t)", R"(l1\nl2\r\t)", "l1\\nl2\r\t",
       "l1\\nl2\r\t"},
      // Bell, backspace, form feed, vertical tab: by letter, in hex, in \u form or in octal.
      {"\a\b\f\v", R"(\u0007\b\f\u000b)", R"(\x07\x08\x0c\x0b)", R"(\a\b\f\v)", R"(\007\010\014\013)",
       "\a\b\f\v", "\a\b\f\v"},
      // NUL, ESC and DEL: DEL is no control byte in JSON.
      {std::string("\0\x1b\x7f", 3), "\\u0000\\u001b\x7f", R"(\x00\x1b\x7f)", R"(\x00\x1b\x7f)",
       R"(\000\033\177)", std::string("\0\x1b\x7f", 3), std::string("\0\x1b\x7f", 3)},
      // Well-formed UTF-8 stays; a lone byte, a cut sequence and an overlong form are replaced
      // in JSON, written in hex in a quoted text, and kept as they are by the others.
      {"caf\xc3\xa9 \xe2\x82\xac|\xff|\xe2\x82|\xc0\xaf",
       "caf\xc3\xa9 \xe2\x82\xac|" + kReplacement + "|" + kReplacement + kReplacement + "|" + kReplacement +
           kReplacement,
       "caf\xc3\xa9 \xe2\x82\xac|\xff|\xe2\x82|\xc0\xaf",
       "caf\xc3\xa9 \xe2\x82\xac|\\xff|\\xe2\\x82|\\xc0\\xaf",
       "caf\xc3\xa9 \xe2\x82\xac|\xff|\xe2\x82|\xc0\xaf", "caf\xc3\xa9 \xe2\x82\xac|\xff|\xe2\x82|\xc0\xaf",
       "caf\xc3\xa9 \xe2\x82\xac|\xff|\xe2\x82|\xc0\xaf"},
      // A four-byte character, a surrogate and a code point past U+10FFFF.
      {"\xf0\x9f\x98\x80\xed\xa0\x80\xf4\x90\x80\x80",
       "\xf0\x9f\x98\x80" + kReplacement + kReplacement + kReplacement + kReplacement + kReplacement +
           kReplacement + kReplacement,
       "\xf0\x9f\x98\x80\xed\xa0\x80\xf4\x90\x80\x80", "\xf0\x9f\x98\x80\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80",
       "\xf0\x9f\x98\x80\xed\xa0\x80\xf4\x90\x80\x80", "\xf0\x9f\x98\x80\xed\xa0\x80\xf4\x90\x80\x80",
       "\xf0\x9f\x98\x80\xed\xa0\x80\xf4\x90\x80\x80"},
      {"", "", "", "", "", "", ""},
  };
  for (const Row& row : rows) {
    const auto escaped = [&](const text::EscapeStyle& style) {
      std::string out = "kept:";
      text::appendEscaped(out, row.in, style);
      return out.substr(5);
    };
    EXPECT_EQ(escaped(text::kJsonString), row.json) << row.in;
    EXPECT_EQ(escaped(text::kQuotedBytes), row.quotedBytes) << row.in;
    EXPECT_EQ(escaped(text::kQuotedText), row.quotedText) << row.in;
    EXPECT_EQ(escaped(text::kProtoTextString), row.protoText) << row.in;
    EXPECT_EQ(escaped(text::kExpositionHelp), row.help) << row.in;
    EXPECT_EQ(escaped(text::kExpositionLabelValue), row.labelValue) << row.in;
    // Quoted: the same between double quotes, after what the string held.
    std::string out = "x=";
    text::appendQuoted(out, row.in, text::kJsonString);
    EXPECT_EQ(out, "x=\"" + row.json + "\"");
    EXPECT_EQ(text::quoted(row.in, text::kQuotedText), "\"" + row.quotedText + "\"");
  }
}

TEST(Escape, HandsOverRunsOfKeptBytesWholeAndEachEscapeOnItsOwn) {
  std::vector<std::string> pieces;
  text::escape("abc\ndef\"\"caf\xc3\xa9", text::kExpositionLabelValue,
               [&](std::string_view piece) { pieces.emplace_back(piece); });
  EXPECT_EQ(pieces, (std::vector<std::string>{"abc", "\\n", "def", "\\\"", "\\\"", "caf\xc3\xa9"}));

  // Written straight into a buffer, as a page writer would, the bytes are the same.
  const std::string in = "a\\b\nc\x01\xff";
  char buffer[64];
  char* end = buffer;
  text::escape(in, text::kQuotedText, [&](std::string_view piece) {
    for (char c : piece) *end++ = c;
  });
  std::string appended;
  text::appendEscaped(appended, in, text::kQuotedText);
  EXPECT_EQ(std::string(buffer, end), appended);
  EXPECT_EQ(appended, R"(a\\b\nc\x01\xff)");
}

}  // namespace
