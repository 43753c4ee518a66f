/*
 * Checks the logger at three distances: by calling its level, formatting and rendering functions
 * with fixed input, by capturing its real output through a pipe, and by starting the small writer
 * program, whose exit status and streams can be inspected from outside. Captured output is cut
 * into lines, stripped of the time where it can't be predicted, and compared with the expected
 * tags and texts. Level, format and output are set through free functions and outlast a test, so
 * the fixture puts level and format back and the capture puts the output back. A capture has to be
 * finished before its text is compared.
 */
#include "log/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "internal/lines.hpp"
#include "log/testing.hpp"
#include "support/json_log.hpp"
#include "support/process.hpp"

namespace {

using testing::ElementsAreArray;

// Collects what the logger writes while it lives, through a pipe drained by a thread so that
// large outputs never block the writer.
class CapturedOutput {
 public:
  // The reader thread starts in the constructor's body, when all members exist, so its lambda may
  // use text_ although text_ is declared after reader_.
  CapturedOutput() {
    // A constructor can't use the ASSERT macros, which return from the function, so a failed pipe
    // is recorded here and the test goes on.
    if (pipe(fds_) != 0) ADD_FAILURE() << "pipe failed";
    logging::SetOutputForTesting(fds_[1], false);
    // From here until the join in finish(), text_ belongs to the reader thread alone, which is why
    // it needs no lock.
    reader_ = std::thread([this] {
      char buffer[8192];
      // read() gives 0 only when the write end is closed and the pipe is empty, so the loop takes
      // everything written before finish() closes that end. An error gives -1 and ends it as well.
      ssize_t n;
      while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) text_.append(buffer, static_cast<size_t>(n));
    });
  }
  // A test that leaves early through an ASSERT still gets its output restored and its thread
  // joined here. Destroying a joinable std::thread would end the whole test program.
  ~CapturedOutput() { finish(); }

  // Ends the capture and returns everything written during it. It may be called again, as the
  // destructor does after a test's own call: the thread is no longer joinable then, so the block
  // is skipped and the same text is returned.
  std::string finish() {
    if (reader_.joinable()) {
      // The order matters. The logger is turned away from the pipe first, so no later line goes to
      // a closed descriptor. Closing the write end then lets the reader see the end of its input;
      // joining before that would wait forever. The read end is closed last, when nobody reads
      // from it any more.
      logging::SetOutputForTesting(STDOUT_FILENO, false);
      close(fds_[1]);
      reader_.join();
      close(fds_[0]);
    }
    return text_;
  }

 private:
  // The read end is at index 0 and the write end at index 1, as pipe() fills them.
  int fds_[2] = {-1, -1};
  std::thread reader_;
  std::string text_;
};

// Splits at line feeds and drops them. Empty lines in the middle are kept: "a\n\nb" gives "a", ""
// and "b", while "a\n" gives just "a" and an empty text gives no line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // After a final line feed, start equals the size and nothing is added, so finished output gets
  // no empty last entry.
  if (start != text.size()) lines.push_back(text.substr(start));  // an unterminated rest
  return lines;
}

// Whether `stamp` has the form "YYYY/MM/DD HH:MM".
bool isStamp(std::string_view stamp) {
  // Each 'd' stands for one digit and the other characters stand for themselves. Only the shape is
  // compared, not the range of the numbers: "2026/99/99 99:99" has the form too.
  static constexpr std::string_view kForm = "dddd/dd/dd dd:dd";
  if (stamp.size() != kForm.size()) return false;
  for (size_t i = 0; i < kForm.size(); ++i) {
    bool digit = stamp[i] >= '0' && stamp[i] <= '9';
    // At a 'd' the character must be a digit; anywhere else it must equal the form's own
    // character.
    if (kForm[i] == 'd' ? !digit : stamp[i] != kForm[i]) return false;
  }
  return true;
}

// The tag and text of each line, with the time left out, after checking the line's form.
// (Checked by hand: the library's regular expressions recurse per character and overflow
// the stack on long lines.)
std::vector<std::string> tagsAndTexts(const std::string& output) {
  // Positions in a line: the tag takes 0 to 5, a space 6, the stamp 7 to 22, another space 23, and
  // the text starts at 24. A line with an empty text is therefore exactly 24 characters long, the
  // shortest accepted.
  std::vector<std::string> result;
  for (const std::string& line : splitLines(output)) {
    // "[TAG] " + "YYYY/MM/DD HH:MM" + " " + text
    bool formed = line.size() >= 24 && line[0] == '[' && line[5] == ']' && line[6] == ' ' &&
                  isStamp(std::string_view(line).substr(7, 16)) && line[23] == ' ';
    // A malformed line fails the test but doesn't stop the loop, so the remaining lines are still
    // compared. The report is cut at 80 characters because some tests write lines of 20000.
    if (!formed) {
      ADD_FAILURE() << "not a log line: \"" << line.substr(0, 80) << '"';
      continue;
    }
    // "[INFO] 2026/01/05 07:03 ready" becomes "[INFO] ready": six characters of tag, one space,
    // then the text from position 7.
    result.push_back(line.substr(0, 6) + " " + line.substr(24));
  }
  return result;
}

// Starts each test at "info" in the text format and restores both afterwards, so that a test that
// changes them can't influence the next one. Tests that only call the rendering functions don't
// need it.
class LoggerTest : public testing::Test {
 protected:
  void SetUp() override { logging::SetLevel("info"); }
  void TearDown() override {
    logging::SetLevel("info");
    logging::SetFormat(logging::Format::Text);
  }
};

// Names are matched without regard to case but otherwise exactly: blanks or a line feed around a
// name make it unknown, and an unknown name silences all four lines just as "disable" does.
TEST_F(LoggerTest, LevelNameDecidesWhichMessagesAreWritten) {
  const std::vector<std::string> all = {"[ERRO] an error", "[WARN] a warning", "[INFO] a notice",
                                        "[DBUG] progress"};
  struct Case {
    std::string name;
    size_t written;  // how many of the four lines, from error down to debug
  } cases[] = {
      {"debug", 4},   {"DEBUG", 4},    {"Info", 3},     {"info", 3},    {"iNfO", 3},
      {"warn", 2},    {"warning", 2},  {"WARNING", 2},  {"error", 1},   {"fatal", 0},
      {"disable", 0}, {"disabled", 0}, {"", 0},         {" info", 0},   {"info ", 0},
      {"info\n", 0},  {"inf", 0},      {"warnings", 0}, {"verbose", 0}, {"trace", 0},
  };
  for (const Case& c : cases) {
    // Start from "debug" so that a name that fails to change the level shows.
    logging::SetLevel("debug");
    // A fresh pipe for each name keeps the output of one case out of the next.
    CapturedOutput captured;
    logging::SetLevel(c.name);
    logging::Error("an error");
    logging::Warn("a warning");
    logging::Info("a notice");
    logging::Debug("progress");
    // A level lets through its own messages and the more severe ones, so the expected lines are
    // always the first ones of `all`. "warn" has written = 2, which leaves the error and the
    // warning.
    std::vector<std::string> expected(all.begin(), all.begin() + static_cast<long>(c.written));
    EXPECT_THAT(tagsAndTexts(captured.finish()), ElementsAreArray(expected)) << '"' << c.name << '"';
  }
}

// Compares the level itself, which the written lines can't fully show: "fatal" and "disable" both
// let none of the four messages through, yet they are different levels.
TEST(LevelNames, MapToLevels) {
  struct Case {
    const char* name;
    logging::Level level;
  } cases[] = {
      {"debug", logging::Level::Debug},     {"DEBUG", logging::Level::Debug},
      {"Info", logging::Level::Info},       {"warn", logging::Level::Warn},
      {"warning", logging::Level::Warn},    {"error", logging::Level::Error},
      {"fatal", logging::Level::Fatal},     {"FaTaL", logging::Level::Fatal},
      {"disable", logging::Level::Disable}, {"disabled", logging::Level::Disable},
      {" info", logging::Level::Disable},   {"", logging::Level::Disable},
      {"verbose", logging::Level::Disable}, {"errors", logging::Level::Disable},
  };
  for (const Case& c : cases) EXPECT_EQ(logging::LevelFromName(c.name), c.level) << '"' << c.name << '"';
}

// The only test of the text format that compares the stamp with the real clock. The minute is read
// on both sides of the call because the line's own reading lies somewhere between.
TEST_F(LoggerTest, LineCarriesTagLocalTimeAndText) {
  // Builds the stamp separately from the logger, with the C library's local time, so both sides
  // must agree on the zone as well as on the form.
  auto localMinute = [] {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M", &local);
    return std::string(stamp);
  };
  std::string before = localMinute();
  CapturedOutput captured;
  logging::Info("ready");
  std::string output = captured.finish();
  std::string after = localMinute();
  // The minute may turn between the two readings; the line must carry one of them.
  EXPECT_TRUE(output == "[INFO] " + before + " ready\n" || output == "[INFO] " + after + " ready\n")
      << output;
}

// Fixed times make the whole line predictable. Year 999 becomes "0999" and 7:03 becomes "07:03",
// so the columns never shift. With colour on, the escape sequence is reset right after the closing
// bracket, before the space, so time and text keep the terminal's own colour.
TEST(RenderLine, PadsEveryFieldAndColoursOnlyTheTag) {
  struct Case {
    logging::Level level;
    logging::LocalMinute time;
    bool colour;
    std::string expected;
  } cases[] = {
      {logging::Level::Info, {2026, 1, 5, 7, 3}, false, "[INFO] 2026/01/05 07:03 text\n"},
      {logging::Level::Debug, {999, 12, 31, 23, 59}, false, "[DBUG] 0999/12/31 23:59 text\n"},
      {logging::Level::Error, {2024, 2, 29, 0, 0}, false, "[ERRO] 2024/02/29 00:00 text\n"},
      {logging::Level::Fatal, {2026, 1, 5, 7, 3}, true, "\x1b[41m[FTAL]\x1b[0m 2026/01/05 07:03 text\n"},
      {logging::Level::Error, {2026, 1, 5, 7, 3}, true, "\x1b[31m[ERRO]\x1b[0m 2026/01/05 07:03 text\n"},
      {logging::Level::Warn, {2026, 1, 5, 7, 3}, true, "\x1b[35m[WARN]\x1b[0m 2026/01/05 07:03 text\n"},
      {logging::Level::Info, {2026, 1, 5, 7, 3}, true, "\x1b[36m[INFO]\x1b[0m 2026/01/05 07:03 text\n"},
      {logging::Level::Debug, {2026, 1, 5, 7, 3}, true, "\x1b[33m[DBUG]\x1b[0m 2026/01/05 07:03 text\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(logging::RenderLine(c.level, c.time, "text", c.colour), c.expected);
}

// The logger adds exactly one line feed and changes nothing else, so a text that already ends in
// one is followed by an empty line. Such messages span several output lines, which is why this
// test doesn't use tagsAndTexts.
TEST_F(LoggerTest, TextIsWrittenUnchangedWhateverItHolds) {
  struct Case {
    std::string text;
    std::string expectedAfterStamp;
  } cases[] = {
      {"two\nlines", "two\nlines\n"},
      {"ends in a line feed\n", "ends in a line feed\n\n"},
      {"", "\n"},
      {"  blanks kept  ", "  blanks kept  \n"},
      {"tab\there\r", "tab\there\r\n"},
  };
  for (const Case& c : cases) {
    CapturedOutput captured;
    logging::Info(c.text);
    std::string output = captured.finish();
    static const std::regex head(R"(\[INFO\] \d{4}/\d{2}/\d{2} \d{2}:\d{2} )");
    std::smatch match;
    // match_continuous ties the match to the start of the output. The match refers into `output`,
    // which therefore has to stay alive while its length is used.
    ASSERT_TRUE(std::regex_search(output, match, head, std::regex_constants::match_continuous)) << output;
    // The head is 24 characters long, and everything after it, the final line feed included, is
    // compared.
    EXPECT_EQ(output.substr(static_cast<size_t>(match.length())), c.expectedAfterStamp);
  }
}

// Without arguments the format is plain text and isn't searched for verbs: "%%" stays doubled and
// a lone "%" at the end is no error. With arguments the same pieces are treated differently, as
// the FormatMessage cases show.
TEST_F(LoggerTest, FormatWithoutArgumentsIsWrittenAsGiven) {
  CapturedOutput captured;
  logging::Infof("100% done, %d left, %s, %%, %");
  logging::Errorf("%v%q");
  EXPECT_THAT(tagsAndTexts(captured.finish()),
              ElementsAreArray({"[INFO] 100% done, %d left, %s, %%, %", "[ERRO] %v%q"}));
}

// An error type known to the logger only by its message() method. It is printed through that
// message but doesn't count as a text when values are joined, so two of them in a row get a space
// between them.
struct FakeError {
  std::string text;
  std::string message() const { return text; }
};

// Mistakes in a format show up in the message instead of being dropped. A verb without a value
// becomes "%!s(MISSING)", a value of the wrong kind "%!d(text)", and left-over values are
// appended. "50%" with one value shows two of these at once: the percent sign has no verb, so the
// value stays unused and follows as "%!(EXTRA 1)".
TEST(FormatMessage, FillsVerbsInOrder) {
  using logging::MakeArg;
  struct Case {
    std::string format;
    std::vector<logging::Arg> args;
    std::string expected;
  } cases[] = {
      {"Failed loading env variable '%v' can't be empty",
       {MakeArg("SOPHOS_ID")},
       "Failed loading env variable 'SOPHOS_ID' can't be empty"},
      {"%s has %d items", {MakeArg("list"), MakeArg(42)}, "list has 42 items"},
      {"%d%% of %v", {MakeArg(-7), MakeArg(2.5)}, "-7% of 2.5"},
      {"%v and %v", {MakeArg(true), MakeArg(18446744073709551615ull)}, "true and 18446744073709551615"},
      {"error: %s", {MakeArg(FakeError{"connection refused"})}, "error: connection refused"},
      {"%q", {MakeArg("say \"hi\"\n")}, R"("say \"hi\"\n")"},
      // Tab and carriage return by letter, the other control bytes and DEL in hex; bytes from 0x80
      // on as they are, UTF-8 or not.
      {"%q", {MakeArg("a\tb\rc\\d\x01\x1b\x7f\a")}, R"("a\tb\rc\\d\x01\x1b\x7f\x07")"},
      {"%q", {MakeArg("caf\xc3\xa9 \xff")}, "\"caf\xc3\xa9 \xff\""},
      {"%s %s", {MakeArg("one")}, "one %!s(MISSING)"},
      {"%s", {MakeArg("one"), MakeArg(2)}, "one%!(EXTRA 2)"},
      {"%d", {MakeArg("text")}, "%!d(text)"},
      {"50%", {MakeArg(1)}, "50%!(NOVERB)%!(EXTRA 1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(logging::FormatMessage(c.format, c.args), c.expected) << c.format;
}

// Follow "a", 1, 2, "b": between "a" and 1 one side is a text, so no space; 1 and 2 are both
// non-texts and get one; 2 and "b" get none. The result is "a1 2b".
TEST_F(LoggerTest, ValuesAreJoinedWithASpaceOnlyBetweenTwoNonTexts) {
  FakeError refused{"refused"};
  CapturedOutput captured;
  logging::Info("a", "b");
  logging::Info(1, 2);
  logging::Info("a", 1, 2, "b");
  logging::Info(1, "a", 2);
  // A single char is a number here, not a text: 'x' is written as 120 and is set apart by a space.
  logging::Info(1.5, true, 'x');
  logging::Info("login failed: ", refused);
  logging::Info(refused, refused, "!");
  logging::Info(std::string("x"), std::string_view("y"), 3u);
  // No values still make a line, with an empty text after the stamp.
  logging::Info();
  EXPECT_THAT(
      tagsAndTexts(captured.finish()),
      ElementsAreArray({"[INFO] ab", "[INFO] 1 2", "[INFO] a1 2b", "[INFO] 1a2", "[INFO] 1.5 true 120",
                        "[INFO] login failed: refused", "[INFO] refused refused!", "[INFO] xy3", "[INFO] "}));
}

// The cases stand on both sides of the change to exponents: 123456 and 0.0001 are written out, 1e6
// and 0.00001 are not. An exponent has a sign and at least two digits, and positive infinity
// carries its sign too.
TEST(NaturalText, FloatsUseShortestDigitsAndExponentOutsideTheUsualRange) {
  struct Case {
    double value;
    const char* expected;
  } cases[] = {
      {0, "0"},
      {1.5, "1.5"},
      {100, "100"},
      {123456, "123456"},
      {1e6, "1e+06"},
      {123456789, "1.23456789e+08"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-2.25e-7, "-2.25e-07"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(logging::MakeArg(c.value).text, c.expected) << c.value;
}

TEST_F(LoggerTest, ConcurrentLinesNeverInterleave) {
  // Lines longer than a pipe writes atomically, so only the lock keeps them whole.
  constexpr int kThreads = 6;
  // Six threads with 40 lines of about 20 kB each write some 4.8 MB, far more than a pipe holds,
  // so the writers depend on the capture's reader emptying it as they go.
  constexpr int kLines = 40;
  std::vector<std::string> texts;
  // Each thread repeats a letter of its own, so a piece of another thread's line shows as a
  // foreign letter.
  for (int t = 0; t < kThreads; ++t) texts.push_back(std::string(20000, static_cast<char>('a' + t)));
  CapturedOutput captured;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it; texts can be taken by reference since the
    // threads are joined before it goes away.
    writers.emplace_back([&texts, t] {
      for (int i = 0; i < kLines; ++i) logging::Info(texts[static_cast<size_t>(t)]);
    });
  }
  // All writers must be done before finish() switches the output back, or their remaining lines
  // would miss the pipe.
  for (std::thread& writer : writers) writer.join();
  std::vector<std::string> lines = tagsAndTexts(captured.finish());
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const std::string& line : lines) {
    std::string text = line.substr(7);
    // A text equals a run of its own first letter only if nothing else got into it. The length
    // check below catches a text that was cut or joined with another of the same letter.
    EXPECT_EQ(text, std::string(text.size(), text.front()));
    EXPECT_EQ(text.size(), 20000u);
  }
}

// --- The JSON format --------------------------------------------------------------------------

TEST(RenderJsonLine, WritesLevelRfc3339TimeWithItsOffsetAndMessage) {
  // The last two fields of each time are the milliseconds and the offset from UTC in minutes. The
  // sign covers hours and minutes together: -150 gives "-02:30". An offset of 0 is written
  // "+00:00", not "Z", and a leap second's 60 is kept.
  struct Case {
    logging::Level level;
    logging::LocalTime time;
    std::string expected;
  } cases[] = {
      {logging::Level::Info,
       {2026, 12, 15, 16, 9, 5, 123, 60},
       R"({"level":"info","time":"2026-12-15T16:09:05.123+01:00","msg":"text"})"},
      {logging::Level::Fatal,
       {2026, 1, 5, 7, 3, 0, 7, 0},
       R"({"level":"fatal","time":"2026-01-05T07:03:00.007+00:00","msg":"text"})"},
      {logging::Level::Error,
       {999, 2, 28, 23, 59, 59, 999, -150},
       R"({"level":"error","time":"0999-02-28T23:59:59.999-02:30","msg":"text"})"},
      {logging::Level::Warn,
       {2024, 2, 29, 0, 0, 60, 0, 345},
       R"({"level":"warn","time":"2024-02-29T00:00:60.000+05:45","msg":"text"})"},
      {logging::Level::Debug,
       {2026, 6, 1, 12, 0, 0, 0, -600},
       R"({"level":"debug","time":"2026-06-01T12:00:00.000-10:00","msg":"text"})"},
  };
  for (const Case& c : cases) {
    const std::string line = logging::RenderJsonLine(c.level, c.time, "text");
    EXPECT_EQ(line, c.expected + "\n");
    // The parser gets the object without the line feed that ends it.
    auto parsed = testsupport::parseJsonLogLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(parsed) << line;
    EXPECT_EQ(parsed->keys, (std::vector<std::string>{"level", "time", "msg"}));
    EXPECT_TRUE(testsupport::isJsonLogTime(parsed->time)) << parsed->time;
  }
}

// Compares both the exact bytes written and what a parser reads back. The two agree with the input
// except where bytes aren't UTF-8: those come back as U+FFFD, one for each bad byte, so a
// three-byte surrogate gives three of them.
TEST(RenderJsonLine, EscapesWhatJsonNeedsAndReplacesBytesThatAreNotUtf8) {
  const logging::LocalTime time{2026, 1, 5, 7, 3, 0, 0, 0};
  const std::string replacement = "\xef\xbf\xbd";  // U+FFFD
  // The text with a NUL needs its length, 13, because a string built from the bare literal would
  // stop at the NUL. Some literals are split so that a hex escape doesn't swallow the letter after
  // it, as in "a\xff" followed by "b".
  struct Case {
    std::string text;
    std::string json;  // the msg member as written
    std::string read;  // what a JSON parser reads from it
  } cases[] = {
      {"two\nlines\n", R"("two\nlines\n")", "two\nlines\n"},
      {"say \"hi\" \\ back/slash", R"("say \"hi\" \\ back/slash")", "say \"hi\" \\ back/slash"},
      {"tab\tcr\rbs\bff\f", R"("tab\tcr\rbs\bff\f")", "tab\tcr\rbs\bff\f"},
      {std::string("nul\0esc\x1b[0m\x1f\x7f", 13),
       R"("nul\u0000esc\u001b[0m\u001f)"
       "\x7f\"",
       std::string("nul\0esc\x1b[0m\x1f\x7f", 13)},
      {"", R"("")", ""},
      // Well-formed UTF-8 stays as it is, line and paragraph separators included.
      {"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\xa8",
       "\"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\xa8\"",
       "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x80\xa8"},
      // Each byte that begins no well-formed character is replaced: a lone byte, a sequence cut
      // short, an overlong form, a surrogate, a code point past U+10FFFF, Latin-1 text.
      {"a\xff"
       "b",
       "\"a" + replacement + "b\"", "a" + replacement + "b"},
      {"cut \xe2\x82", "\"cut " + replacement + replacement + "\"", "cut " + replacement + replacement},
      {"\xc0\xaf", "\"" + replacement + replacement + "\"", replacement + replacement},
      {"\xed\xa0\x80", "\"" + replacement + replacement + replacement + "\"",
       replacement + replacement + replacement},
      {"\xf4\x90\x80\x80", "\"" + replacement + replacement + replacement + replacement + "\"",
       replacement + replacement + replacement + replacement},
      {"na\xefve", "\"na" + replacement + "ve\"", "na" + replacement + "ve"},
  };
  for (const Case& c : cases) {
    const std::string line = logging::RenderJsonLine(logging::Level::Info, time, c.text);
    EXPECT_EQ(line, R"({"level":"info","time":"2026-01-05T07:03:00.000+00:00","msg":)" + c.json + "}\n");
    std::string error;
    auto parsed = testsupport::parseJsonLogLine(line.substr(0, line.size() - 1), &error);
    ASSERT_TRUE(parsed) << error << ": " << line;
    EXPECT_EQ(parsed->msg, c.read);
  }
  // Every control character, one at a time: the line stays one valid line of JSON and reads back.
  for (int c = 0; c < 0x20; ++c) {
    // Building the middle from a count and a character keeps the NUL of the first round, which a C
    // string would lose.
    const std::string text = "<" + std::string(1, static_cast<char>(c)) + ">";
    const std::string line = logging::RenderJsonLine(logging::Level::Info, time, text);
    // The first line feed found must be the last character, so a control character never breaks
    // the line in two.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << c;
    auto parsed = testsupport::parseJsonLogLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(parsed) << c;
    EXPECT_EQ(parsed->msg, text) << c;
  }
}

// Switches level and format while capturing, so each call must follow the settings in force at
// that moment. Five messages pass as JSON and one as text; the notice at "warn" is dropped, which
// gives six lines. Line feeds inside JSON messages are escaped and so don't add to that count.
TEST_F(LoggerTest, JsonFormatWritesEachMessageAsOneObjectUnderTheSameLevelRule) {
  CapturedOutput captured;
  logging::SetFormat(logging::Format::Json);
  logging::SetLevel("warn");
  logging::Error("an error");
  logging::Warnf("%d warnings", 2);
  logging::Info("not written at warn");
  logging::SetLevel("debug");
  logging::Info("two\nlines");
  logging::Debug("ends in a line feed\n");
  logging::Info();
  logging::SetFormat(logging::Format::Text);
  logging::Info("text again");
  const std::vector<std::string> lines = splitLines(captured.finish());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_THAT(tagsAndTexts(lines.back() + "\n"), ElementsAreArray({"[INFO] text again"}));

  struct Expected {
    const char* level;
    std::string msg;
  } expected[] = {
      {"error", "an error"},  {"warn", "2 warnings"},
      {"info", "two\nlines"}, {"debug", "ends in a line feed\n"},
      {"info", ""},
  };
  // Runs over the five JSON lines only; the sixth is the text line checked above.
  for (size_t i = 0; i < std::size(expected); ++i) {
    std::string error;
    auto parsed = testsupport::parseJsonLogLine(lines[i], &error);
    ASSERT_TRUE(parsed) << error << ": " << lines[i];
    EXPECT_EQ(parsed->keys, (std::vector<std::string>{"level", "time", "msg"}));
    EXPECT_EQ(parsed->level, expected[i].level);
    EXPECT_EQ(parsed->msg, expected[i].msg);
    EXPECT_TRUE(testsupport::isJsonLogTime(parsed->time)) << parsed->time;
  }
}

TEST_F(LoggerTest, JsonTimeIsTheLocalTimeWithItsOffset) {
  const std::time_t before = std::time(nullptr);
  CapturedOutput captured;
  logging::SetFormat(logging::Format::Json);
  logging::Info("now");
  const std::vector<std::string> lines = splitLines(captured.finish());
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  auto parsed = testsupport::parseJsonLogLine(lines[0]);
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(testsupport::isJsonLogTime(parsed->time)) << parsed->time;
  // Read back to a point in time: the local fields minus the offset.
  std::tm fields{};
  // The first 19 characters are date and time to the second. The milliseconds are left out, since
  // the clock readings to compare with are whole seconds as well.
  ASSERT_TRUE(strptime(parsed->time.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &fields));
  // The sign stands at 23, the hours at 24 and the minutes at 27. For "-02:30" the offset is -(2 *
  // 3600 + 30 * 60) = -9000 seconds; the sign has to cover both parts.
  const int sign = parsed->time[23] == '-' ? -1 : 1;
  const long offset =
      sign * (std::stol(parsed->time.substr(24, 2)) * 3600 + std::stol(parsed->time.substr(27, 2)) * 60);
  // timegm reads the fields as if they were UTC, so subtracting the offset gives the true time:
  // 16:09:05+01:00 is 15:09:05 UTC.
  const std::time_t written = timegm(&fields) - offset;
  EXPECT_GE(written, before);
  EXPECT_LE(written, after);
  std::tm local{};
  localtime_r(&written, &local);
  // The offset is also compared with the one in force at the written moment, which takes daylight
  // saving time into account.
  EXPECT_EQ(offset, local.tm_gmtoff);
}

// --- Behaviour that needs a process of its own ---------------------------------------------

std::unique_ptr<testsupport::Process> startWriter(const std::string& level, const std::string& what,
                                                  bool terminal, bool json = false,
                                                  const std::string& zone = "") {
  // Starts the writer program with a level and a task. The result is null if it couldn't be
  // started, with the failure already recorded, so callers must check it before use.
  testsupport::ProcessOptions options;
  options.program = LOG_LINE_WRITER;
  options.arguments = {level, what};
  if (json) options.arguments.push_back("json");
  // TZ is passed only when a zone is given.
  if (!zone.empty()) options.environment = {"TZ=" + zone};
  options.stdoutIsTerminal = terminal;
  std::string error;
  auto process = testsupport::Process::start(options, error);
  // An ASSERT isn't possible in a function that returns a value, hence the EXPECT and the callers'
  // own check.
  EXPECT_NE(process, nullptr) << error;
  return process;
}

TEST(LoggerProcess, TagIsColouredOnlyWhenStandardOutputIsATerminal) {
  struct Case {
    bool terminal;
    std::vector<std::string> tags;
  } cases[] = {
      {true,
       {"\x1b[31m[ERRO]\x1b[0m", "\x1b[35m[WARN]\x1b[0m", "\x1b[36m[INFO]\x1b[0m", "\x1b[33m[DBUG]\x1b[0m"}},
      {false, {"[ERRO]", "[WARN]", "[INFO]", "[DBUG]"}},
  };
  const std::vector<std::string> texts = {"an error", "a warning", "a notice", "progress"};
  for (const Case& c : cases) {
    auto writer = startWriter("debug", "levels", c.terminal);
    ASSERT_NE(writer, nullptr);
    auto status = writer->waitForExit();
    ASSERT_TRUE(status && status->exited && status->code == 0);
    std::vector<std::string> lines = splitLines(writer->stdoutText());
    ASSERT_EQ(lines.size(), 4u) << writer->stdoutText();
    for (size_t i = 0; i < lines.size(); ++i) {
      // The tag becomes part of a regular expression, where "[ERRO]" would mean one letter out of
      // a set. Each bracket therefore gets a backslash first, those inside the colour sequences
      // included.
      std::regex expected(std::regex_replace(c.tags[i], std::regex(R"([\[\]])"), R"(\$&)") +
                          R"( \d{4}/\d{2}/\d{2} \d{2}:\d{2} )" + texts[i]);
      EXPECT_TRUE(std::regex_match(lines[i], expected)) << "terminal=" << c.terminal << ": " << lines[i];
    }
  }
}

// Ending the process doesn't depend on the line being written: at "disable" or an unknown level
// the output is empty and the status is still 1. If the fatal call returned, the writer would
// reach its last statement and exit with 2.
TEST(LoggerProcess, FatalEndsTheProcessWithStatusOneAtEveryLevel) {
  struct Case {
    std::string level;
    bool lineWritten;
  } cases[] = {
      {"debug", true}, {"info", true},     {"warn", true},     {"error", true},
      {"fatal", true}, {"disable", false}, {"unknown", false}, {"", false},
  };
  for (const Case& c : cases) {
    auto writer = startWriter(c.level, "fatal", false);
    ASSERT_NE(writer, nullptr);
    auto status = writer->waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited) << c.level;
    EXPECT_EQ(status->code, 1) << c.level;
    std::vector<std::string> expected;
    if (c.lineWritten) expected.push_back("[FTAL] giving up after 3 tries");
    EXPECT_THAT(tagsAndTexts(writer->stdoutText()), ElementsAreArray(expected)) << '"' << c.level << '"';
    EXPECT_EQ(writer->stderrText(), "");
  }
}

// An exception that leaves a thread would normally abort the process by signal. Here it must end
// with a normal exit and status 1, after one line that names the task. A thrown 42 has no message,
// so that line stops after "failure".
TEST(LoggerProcess, ATaskThatThrowsEndsTheProcessThroughAFatalLine) {
  struct Case {
    std::string what;
    std::string line;
  } cases[] = {
      {"thrown", "[FTAL] poller: unexpected failure: no room left"},
      {"thrown-unknown", "[FTAL] poller: unexpected failure"},
  };
  for (const Case& c : cases) {
    auto writer = startWriter("info", c.what, false);
    ASSERT_NE(writer, nullptr);
    auto status = writer->waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited) << c.what;
    EXPECT_EQ(status->code, 1) << c.what;
    EXPECT_THAT(tagsAndTexts(writer->stdoutText()), ElementsAreArray({c.line}));
    // Not the runtime's own abort message.
    EXPECT_EQ(writer->stderrText(), "");
  }
}

TEST(LoggerProcess, JsonLinesAreNeverColouredAndAFatalOneEndsTheProcessAsATextOneDoes) {
  auto levels = startWriter("debug", "levels", /*terminal=*/true, /*json=*/true);
  ASSERT_NE(levels, nullptr);
  auto status = levels->waitForExit();
  ASSERT_TRUE(status && status->exited && status->code == 0);
  // On a terminal a line feed comes back as CR LF.
  std::string output = std::regex_replace(levels->stdoutText(), std::regex("\r\n"), "\n");
  std::vector<std::string> words;
  // Level and message are joined so that one comparison covers both, and the order of the lines
  // too.
  for (const auto& line : testsupport::parseJsonLogLines(output))
    words.push_back(line.level + " " + line.msg);
  EXPECT_THAT(words,
              ElementsAreArray({"error an error", "warn a warning", "info a notice", "debug progress"}));

  struct Case {
    std::string level;
    std::string what;
    std::vector<std::string> lines;
  } cases[] = {
      {"info", "fatal", {"fatal giving up after 3 tries"}},
      {"disable", "fatal", {}},
      {"info", "thrown", {"fatal poller: unexpected failure: no room left"}},
  };
  for (const Case& c : cases) {
    auto writer = startWriter(c.level, c.what, false, true, "");
    ASSERT_NE(writer, nullptr);
    auto ended = writer->waitForExit();
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->exited) << c.what;
    EXPECT_EQ(ended->code, 1) << c.what;
    std::vector<std::string> lines;
    for (const auto& line : testsupport::parseJsonLogLines(writer->stdoutText())) {
      lines.push_back(line.level + " " + line.msg);
    }
    EXPECT_EQ(lines, c.lines) << c.level << " " << c.what;
    EXPECT_EQ(writer->stderrText(), "");
  }
}

// TZ is set for the child process alone, so the test's own zone stays as it is. The sign is the
// reverse of the one in the line: "XYZ-5:45" takes 5:45 off local time to reach UTC and so appears
// as "+05:45".
TEST(LoggerProcess, JsonTimeCarriesTheOffsetOfTheLocalZone) {
  // POSIX zone texts, which need no zone database: the hours to add to local time for UTC.
  struct Case {
    std::string zone;
    std::string offset;
  } cases[] = {{"UTC0", "+00:00"}, {"XYZ3:30", "-03:30"}, {"XYZ-5:45", "+05:45"}, {"XYZ-14", "+14:00"}};
  for (const Case& c : cases) {
    auto writer = startWriter("info", "levels", false, true, c.zone);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->waitForExit());
    const auto lines = testsupport::parseJsonLogLines(writer->stdoutText());
    // The writer sends four messages, but at "info" the debug one is dropped.
    ASSERT_EQ(lines.size(), 3u) << writer->stdoutText();
    for (const auto& line : lines) {
      EXPECT_TRUE(testsupport::isJsonLogTime(line.time)) << line.time;
      EXPECT_TRUE(line.time.ends_with(c.offset)) << c.zone << ": " << line.time;
    }
  }
}

}  // namespace
