/*
 * Feeds small texts through dotenv::Parse and compares both the returned table and the error
 * string. Most tests are tables of cases handed to expectParses, which goes through parseText; the
 * line length test has its own loop because it does not pin the error text. Together the cases fix
 * the order of the steps: line ends are cut first, then comments are removed, the key is split
 * off, quotes and escapes are handled, and references are expanded from the pairs stored so far.
 */
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "dotenv/dotenv.hpp"

namespace {

using namespace std::string_literals;
using dotenv::EnvMap;

// Compared in full, so a change to the parser's wording breaks these cases.
constexpr const char* kNoSeparator = "Can't separate key from value";

dotenv::ParseResult parseText(const std::string& text) {
  std::istringstream stream(text);
  return dotenv::Parse(stream);
}

// One input with its full outcome. Cases that should succeed leave out the error and get the empty
// default.
struct ParseCase {
  const char* label;
  std::string input;
  EnvMap expected;         // the whole table, also on failure
  std::string error = {};  // empty when the parse succeeds
};

// The checks are EXPECT, not ASSERT, so one failing case does not hide the rest; the trace adds
// the case's label to the failure message.
void expectParses(const std::vector<ParseCase>& cases) {
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    const dotenv::ParseResult result = parseText(c.input);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.envMap, c.expected);
  }
}

TEST(Parse, KeysAndExportPrefix) {
  // Some byte strings are split into two literals because a hex escape takes in every hex digit
  // that follows: without the split, the B of "B=2" would be read as part of \xA0. Vertical tab
  // and no-break space stay in the name, while blanks and tabs around it go.
  expectParses({
      {"export prefix", "export A=1", {{"A", "1"}}},
      {"export needs white space after it", "exportA=1", {{"exportA", "1"}}},
      {"export with tabs and spaces", "  export \t B = 2", {{"B", "2"}}},
      {"only one export is removed", "export  export A=1", {{"export A", "1"}}},
      {"export alone before the separator leaves an empty name", "export =1", {{"", "1"}}},
      {"export as the whole key", " export=1", {{"export", "1"}}},
      {"a bare export has no separator", "export", {}, kNoSeparator},
      {"names are not restricted",
       "MY KEY=1\na.b-c=2\nlower=3",
       {{"MY KEY", "1"}, {"a.b-c", "2"}, {"lower", "3"}}},
      {"the key is trimmed of narrow white space only",
       "\vA=1\n\xC2\xA0"
       "B=2",
       {{"\vA", "1"},
        {"\xC2\xA0"
         "B",
         "2"}}},
      {"bytes that are not UTF-8 in a name",
       "  \xFF"
       "K\t=1\nexport \xC0=2",
       {{"\xFF"
         "K",
         "1"},
        {"\xC0", "2"}}},
      {"a byte-order mark stays in the first name",
       "\xEF\xBB\xBF"
       "A=1",
       {{"\xEF\xBB\xBF"
         "A",
         "1"}}},
  });
}

TEST(Parse, Separators) {
  // Whichever of '=' and ':' comes first splits the line, and later ones belong to the value:
  // A:B=C gives A and "B=C". Comments go before the split, so "A#=1" is reduced to "A" and has no
  // separator.
  expectParses({
      {"colon with spaces", "A : 1", {{"A", "1"}}},
      {"colon after the equals sign is part of the value", "ADDR=host:8080", {{"ADDR", "host:8080"}}},
      {"colon before the equals sign separates", "A:B=C", {{"A", "B=C"}}},
      {"surrounding blanks", "  A = some value  ", {{"A", "some value"}}},
      {"second equals sign kept", "A==b", {{"A", "=b"}}},
      {"colon separator with a URL value", "URL: http://x:1/", {{"URL", "http://x:1/"}}},
      {"empty value", "A=", {{"A", ""}}},
      {"no separator at all", "JUSTTEXT", {}, kNoSeparator},
      {"the separator hidden in a comment does not count", "A#=1", {}, kNoSeparator},
  });
}

TEST(Parse, CommentsAndQuotes) {
  // A hash inside a quoted stretch is not a comment. In 1#x#'y#z' the unquoted x is dropped with
  // one hash, and the quoted part stays with the hash before it, giving 1#'y#z'. An unpaired
  // apostrophe is enough to keep a comment, as in "x # it's". Quotes come off only as a matching
  // outer pair, so a value that is a single quote character is left alone.
  expectParses({
      {"comment right after the value", "A=x#y", {{"A", "x"}}},
      {"comment after blanks", "A=x # y", {{"A", "x"}}},
      {"a quoted stretch keeps its hashes", "A=1#x#'y#z'", {{"A", "1#'y#z'"}}},
      {"a lone apostrophe after the hash keeps the comment", "A=x # it's", {{"A", "x # it's"}}},
      {"a lone apostrophe before the hash", "A=it's #1", {{"A", "it's #1"}}},
      {"a bare colour is a comment", "COLOR=#ff0000", {{"COLOR", ""}}},
      {"a double-quoted colour", "COLOR=\"#ff0000\"", {{"COLOR", "#ff0000"}}},
      {"a single-quoted colour", "COLOR='#ff0000'", {{"COLOR", "#ff0000"}}},
      {"comment after a quoted value with a hash", "A=\"x#y\" # note", {{"A", "x#y"}}},
      {"comment and blank lines", "# one\n\n   # two\n\t\nA=1\n#B=2", {{"A", "1"}}},
      {"a comment line may start with wide white space", "\xE3\x80\x80# c\nA=1", {{"A", "1"}}},
      {"empty single quotes", "A=''", {{"A", ""}}},
      {"empty double quotes", "A=\"\"", {{"A", ""}}},
      {"an opening quote alone", "A='x\nB=\"y", {{"A", "'x"}, {"B", "\"y"}}},
      {"one-character values stay as they are", "A='\nB=\"\nC=$", {{"A", "'"}, {"B", "\""}, {"C", "$"}}},
      {"outermost quotes only", "A='a'b'", {{"A", "a'b"}}},
      {"quotes inside surrounding blanks", "A= 'x y' ", {{"A", "x y"}}},
      {"wide white space around the value", "A=\xE3\x80\x80v\xE2\x80\xA8\v", {{"A", "v"}}},
      {"quotes around bytes that are not UTF-8",
       "A='\xFF'\nB=\"\\\xFF\\n\xFE\"",
       {{"A", "\xFF"}, {"B", "\xFF\n\xFE"}}},
      {"bytes that are not UTF-8 are not trimmed", "A=\xA0v\xC2", {{"A", "\xA0v\xC2"}}},
  });
}

TEST(Parse, Escapes) {
  // Only \n and \r become control characters; any other escape just loses its backslash, so \t
  // turns into a plain t. For the input backslash, backslash, n the result is backslash, n and not
  // a line feed.
  expectParses({
      {"double quotes: control escapes, then backslash removal",
       R"(A="a\nb\rc\td\\e\"f")",
       {{"A", "a\nb\rctd\\e\"f"}}},
      {"the two passes run in order", R"(A="\\n")", {{"A", "\\n"}}},
      {"a trailing backslash stays", R"(A="x\")", {{"A", "x\\"}}},
      {"bare values keep their backslashes", R"(A=a\nb\\c\"d)", {{"A", R"(a\nb\\c\"d)"}}},
      {"single quotes keep their backslashes", R"(A='a\nb')", {{"A", R"(a\nb)"}}},
  });
}

TEST(Parse, References) {
  // Both braces are optional and independent: "${A" and "$A}" give 1 just like "${A}". With no
  // name after the dollar, as in "$", "$$" or "${}", the text stays as it is. An undefined name
  // gives an empty string, not an error. An opening parenthesis is swallowed but the closing one
  // is not, hence "1)". Expansion happens before the new pair is stored, so A=${A}y after A=x
  // gives xy.
  expectParses({
      {"reference forms after A=1",
       "A=1\nB=${A}x\nC=\\$A\nC2=\\${A}\nD='$A'\nE=$a\nF=$A}\nG=$\nH=$$\nI=${A\nJ=${}\nK=$UNDEFINED\nL=$A$A",
       {{"A", "1"},
        {"B", "1x"},
        {"C", "$A"},
        {"C2", "${A}"},
        {"D", "$A"},
        {"E", "$a"},
        {"F", "1"},
        {"G", "$"},
        {"H", "$$"},
        {"I", "1"},
        {"J", "${}"},
        {"K", ""},
        {"L", "11"}}},
      {"the name is the longest run of capitals, digits and underscores",
       "A=1\nA_=2\nB=x$A_y$A-",
       {{"A", "1"}, {"A_", "2"}, {"B", "x2y1-"}}},
      {"a parenthesis after the dollar is consumed and the name looked up",
       "A=1\nM=$(A)",
       {{"A", "1"}, {"M", "1)"}}},
      {"double-quoted values expand, escaped dollars do not",
       "A=1\nB=\"$A \\$A\"",
       {{"A", "1"}, {"B", "1 $A"}}},
      {"a backslash not before a dollar stays", "A=1\nP=x\\y$A", {{"A", "1"}, {"P", "x\\y1"}}},
      {"later lines see the earlier value", "A=1\nB=$A\nA=2", {{"A", "2"}, {"B", "1"}}},
      {"a reference before the definition is empty", "B=$A\nA=1", {{"B", ""}, {"A", "1"}}},
      {"a redefinition can use the old value", "A=x\nA=${A}y", {{"A", "xy"}}},
  });
}

TEST(Parse, LineEndsAndFailures) {
  // One CR is dropped directly before LF or at the end of input, and this happens before quotes
  // are looked at: otherwise A='1' followed by CR would keep its quotes. A CR elsewhere is
  // ordinary data. After a bad line the table still holds the earlier pairs, so callers must check
  // the error and not whether the table is empty.
  expectParses({
      {"CR LF line ends", "A=1\r\nB='2'\r\n", {{"A", "1"}, {"B", "2"}}},
      {"final CR without LF", "A='1'\r", {{"A", "1"}}},
      {"no LF at the end", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
      {"CR alone does not end a line", "A=1\rB=2\r", {{"A", "1\rB=2"}}},
      {"only the CR directly before LF is dropped", "A=\"x\r\"\r\n", {{"A", "x\r"}}},
      {"empty input", "", {}},
      {"only line feeds", "\n\n\n", {}},
      {"a bad line stops the parse, keeping what came before", "A=1\nBAD\nC=3", {{"A", "1"}}, kNoSeparator},
      {"lines after a bad one are not looked at", "BAD\nA=1\nB:", {}, kNoSeparator},
  });
}

TEST(Parse, LineLengthLimit) {
  // The limit counts the bytes before the LF, including a CR: 2 for the prefix, 65532 x's and the
  // CR make exactly 65535 and pass, while 65533 x's with a CR make 65536 and fail.
  const std::size_t limit = 65535;
  const std::string prefix = "A=";
  const std::string fits(limit - prefix.size(), 'x');
  const std::string over(limit - prefix.size() + 1, 'x');
  const std::string fitsWithCR(limit - prefix.size() - 1, 'x');
  struct LengthCase {
    const char* label;
    std::string input;
    std::string expectedValue;  // empty when the parse must fail
  } cases[] = {
      {"longest line with LF", prefix + fits + "\n", fits},
      {"longest line without LF", prefix + fits, fits},
      {"longest line with CR LF", prefix + fitsWithCR + "\r\n", fitsWithCR},
      {"one byte over with LF", prefix + over + "\n", ""},
      {"one byte over without LF", prefix + over, ""},
      {"the CR before LF counts", prefix + fits + "\r\n", ""},
      {"a final CR counts", prefix + fits + "\r", ""},
      {"an over-long line later in the file", "B=1\n" + prefix + over + "\nC=3\n", ""},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.label);
    const dotenv::ParseResult result = parseText(c.input);
    // An empty expected value doubles as the mark for failure, so this table cannot hold a case
    // that parses to an empty value.
    if (c.expectedValue.empty()) {
      EXPECT_FALSE(result.error.empty());
      // This holds even for the case where B=1 comes before the long line, because all lines are
      // read before the first is parsed.
      EXPECT_TRUE(result.envMap.empty()) << "no line is parsed after a read failure";
    } else {
      EXPECT_EQ(result.error, "");
      // The extra parentheses keep the macro from taking the comma inside the braces as the start
      // of another argument.
      EXPECT_EQ(result.envMap, (EnvMap{{"A", c.expectedValue}}));
    }
  }
}

}  // namespace
