/*
 * Tests the parser's building blocks one at a time: pattern compilation, trimming, comment
 * detection, single lines, reference expansion, default file names and line reading. Calling them
 * directly reaches inputs that dotenv::Parse would filter out first, such as an empty line given
 * to parseLine. FailingBuffer supplies the input errors that a string stream cannot produce.
 */
#include <sstream>
#include <streambuf>
#include <string>

#include <gtest/gtest.h>

#include "internal/patterns.hpp"
#include "internal/steps.hpp"

namespace {

using namespace std::string_literals;
using dotenv::EnvMap;
namespace internal = dotenv::internal;

// RE2 does not throw on a bad expression; it reports the problem through ok(), so without this
// check a typo would show up only as text that does not match.
TEST(Patterns, AllCompile) {
  const internal::Patterns& p = internal::patterns();
  for (const RE2* pattern : {&p.exportRegex, &p.singleQuotesRegex, &p.doubleQuotesRegex, &p.escapeRegex,
                             &p.unescapeCharsRegex, &p.expandVarRegex}) {
    EXPECT_TRUE(pattern->ok()) << pattern->pattern() << ": " << pattern->error();
  }
}

TEST(TrimWhiteSpace, UsesTheUnicodeWhiteSpaceSet) {
  const std::string whiteSpace[] = {
      "\t",           "\n",           "\v",           "\f",           "\r",           " ",
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
  };
  for (const std::string& ws : whiteSpace) {
    SCOPED_TRACE(testing::PrintToString(ws));
    // Doubling the character checks that trimming repeats at both ends; the space between x and y
    // must survive.
    EXPECT_EQ(internal::trimWhiteSpace(ws + ws + "x y" + ws + ws), "x y");
    EXPECT_EQ(internal::trimWhiteSpace(ws), "");
  }
}

TEST(TrimWhiteSpace, KeepsEverythingElse) {
  const std::string kept[] = {
      "\xE2\x80\x8B",      // zero width space: not White_Space
      "\xEF\xBB\xBF",      // byte-order mark
      "\xE1\xA0\x8E",      // Mongolian vowel separator: no longer White_Space
      "\xA0",              // a lone continuation byte, not a no-break space
      "\x85",              // likewise, not U+0085
      "\xC2",              // a truncated sequence
      "\xC0\xA0",          // an overlong encoding of a space
      "\xE0\x80\xA0",      // an overlong encoding of a space
      "\xF0\x80\x80\xA0",  // an overlong encoding of a space
      "\x80\x80",          // continuation bytes only
  };
  for (const std::string& k : kept) {
    SCOPED_TRACE(testing::PrintToString(k));
    // The plain spaces outside must go while k stays on both sides, which shows that trimming ran
    // and stopped at k.
    EXPECT_EQ(internal::trimWhiteSpace(" " + k + "x" + k + " "), k + "x" + k);
  }
  // White space behind an invalid byte is not reached.
  EXPECT_EQ(internal::trimWhiteSpace("\xA0 x \xA0"), "\xA0 x \xA0");
  // The last two bytes form a no-break space and are removed; the stray C2 before them then ends
  // the trimming.
  EXPECT_EQ(internal::trimWhiteSpace("x\xC2\xC2\xA0"), "x\xC2");
}

TEST(IsIgnoredLine, BlankAndCommentLines) {
  // The hash must be the first thing after white space. A lone A0 byte or a byte-order mark is not
  // white space, so a hash behind one does not make a comment line.
  const struct {
    std::string line;
    bool ignored;
  } cases[] = {
      {"", true},      {"  \t\r", true},         {"#", true},
      {"  # x", true}, {"\xC2\xA0#x", true},     {"\xE3\x80\x80", true},
      {"A=1", false},  {"A=#1", false},          {"\xA0#", false},
      {"x #", false},  {"\xEF\xBB\xBF#", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(internal::isIgnoredLine(c.line), c.ignored) << testing::PrintToString(c.line);
}

TEST(ParseLine, Errors) {
  EXPECT_EQ(internal::parseLine("", {}).error, "zero length string");
  // With the comment removed nothing is left to split, so the error is the missing separator and
  // not the zero length.
  EXPECT_EQ(internal::parseLine("# only comment", {}).error, "Can't separate key from value");
  const internal::ParsedLine ok = internal::parseLine("export K: v # c", {});
  EXPECT_EQ(ok.error, "");
  EXPECT_EQ(ok.name, "K");
  EXPECT_EQ(ok.value, "v");
}

TEST(ExpandVariables, LooksUpOnlyTheGivenTable) {
  // A backslash directly before the dollar is used up and keeps the reference literal. With two,
  // the first stays and the second is used up, giving \$A. In "$({A})" both openers and the brace
  // are consumed, leaving "1)".
  const EnvMap table = {{"A", "1"}, {"B_2", "two"}, {"EMPTY", ""}};
  const struct {
    std::string value;
    std::string expanded;
  } cases[] = {
      {"$A", "1"},    {"${A}", "1"},      {"$B_2!", "two!"}, {"${EMPTY}x", "x"}, {"$DOTENV_STEPS_SET", ""},
      {"\\$A", "$A"}, {"\\\\$A", "\\$A"}, {"\\x$A", "\\x1"}, {"$ $A", "$ 1"},    {"${a}", "${a}"},
      {"$(A)", "1)"}, {"$({A})", "1)"},   {"a$", "a$"},      {"$A$B_2", "1two"}, {"${A}}", "1}"},
      {"", ""},
  };
  // Set for real so that a fallback to getenv would be noticed; the expected result is still
  // empty. No fixture restores the environment here, so the test unsets it itself.
  setenv("DOTENV_STEPS_SET", "from the environment", 1);
  for (const auto& c : cases) EXPECT_EQ(internal::expandVariables(c.value, table), c.expanded) << c.value;
  unsetenv("DOTENV_STEPS_SET");
}

TEST(FilenamesOrDefault, EmptyListMeansDotEnv) {
  EXPECT_EQ(internal::filenamesOrDefault({}), std::vector<std::string>{".env"});
  const std::vector<std::string> given = {"b.env", "a.env"};
  EXPECT_EQ(internal::filenamesOrDefault(given), given);
}

// A stream buffer that hands out some bytes and then fails like a broken device.
class FailingBuffer : public std::streambuf {
 public:
  explicit FailingBuffer(std::string before) : before_(std::move(before)) {
    // The read area is the string's own storage. Once it is used up, the stream calls underflow
    // for more.
    setg(before_.data(), before_.data(), before_.data() + before_.size());
  }

 protected:
  // An istream catches this, sets badbit, and rethrows only when its exception mask contains
  // badbit, which is why the test below runs with both masks.
  int_type underflow() override { throw std::runtime_error("device error"); }

 private:
  std::string before_;
};

TEST(ReadLines, InputErrorFailsTheWholeParse) {
  for (bool throwing : {false, true}) {
    SCOPED_TRACE(throwing ? "stream set to throw" : "stream with default exception mask");
    FailingBuffer buffer("A=1\nB=2\n");
    std::istream stream(&buffer);
    if (throwing) stream.exceptions(std::ios::badbit);
    dotenv::ParseResult result;
    ASSERT_NO_THROW(result = dotenv::Parse(stream));
    EXPECT_FALSE(result.error.empty());
    // Two complete lines arrived before the error, yet neither may appear in the table.
    EXPECT_TRUE(result.envMap.empty());
  }
}

TEST(ReadLines, SplitsAtLineFeedsOnly) {
  const struct {
    std::string input;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\r", {"a\rb"}},
      {"\r", {""}},
      {"a\n\n", {"a", ""}},
      {"\0\n\0"s, {"\0"s, "\0"s}},
  };
  for (const auto& c : cases) {
    std::istringstream stream(c.input);
    std::vector<std::string> lines;
    EXPECT_EQ(internal::readLines(stream, lines), "");
    EXPECT_EQ(lines, c.lines) << testing::PrintToString(c.input);
  }
}

TEST(ReadLines, LinesLongerThanTheReadChunk) {
  // Lines that straddle the reader's internal chunks come out whole.
  const std::string first(40000, 'a');
  const std::string second(65534, 'b');  // with its CR, the longest line allowed
  std::istringstream stream(first + "\n" + second + "\r\nc");
  std::vector<std::string> lines;
  ASSERT_EQ(internal::readLines(stream, lines), "");
  EXPECT_EQ(lines, (std::vector<std::string>{first, second, "c"}));
}

}  // namespace
