/*
 * Checks how long to pause after failed accepts, how that pause is written as text, and the notice
 * that joins it to an error message. The pause test compares texts made by durationText, so it
 * depends on that formatting too. The notice takes its form from the logger's format setting,
 * which these tests share.
 */
#include "internal/accept_backoff.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "log/log.hpp"
#include "support/json_log.hpp"

namespace {

using namespace std::chrono_literals;

TEST(AcceptBackoff, DoublesFromFiveMillisecondsUpToOneSecondAndStartsAgainAfterReset) {
  http::AcceptBackoff backoff;
  std::vector<std::string> pauses;
  // The eighth pause is 5ms doubled seven times, 640ms; the ninth would be 1280ms and is held at
  // 1s.
  for (int i = 0; i < 11; ++i) pauses.push_back(http::durationText(backoff.next()));
  EXPECT_EQ(pauses, (std::vector<std::string>{"5ms", "10ms", "20ms", "40ms", "80ms", "160ms", "320ms",
                                              "640ms", "1s", "1s", "1s"}));
  backoff.reset();
  EXPECT_EQ(backoff.next(), 5ms);
  EXPECT_EQ(backoff.next(), 10ms);
}

TEST(DurationText, WritesMillisecondsAndSeconds) {
  EXPECT_EQ(http::durationText(0ms), "0ms");
  EXPECT_EQ(http::durationText(999ms), "999ms");
  EXPECT_EQ(http::durationText(1000ms), "1s");
  EXPECT_EQ(http::durationText(1500ms), "1.5s");
  // Trailing zeros go but the inner one stays: 50ms past two seconds is .05, not .5.
  EXPECT_EQ(http::durationText(2050ms), "2.05s");
}

TEST(AcceptErrorNotice, CarriesTimeWithSecondsErrorAndPause) {
  std::string notice = http::acceptErrorNotice("accept tcp [::]:8080: Too many open files", 20ms);
  // The raw string holds a line break, so the notice must end with one to match.
  static const std::regex expected(
      R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} http: Accept error: accept tcp \[::\]:8080: Too many open files; retrying in 20ms
)");
  EXPECT_TRUE(std::regex_match(notice, expected)) << notice;
}

TEST(AcceptErrorNotice, TakesTheJsonFormatWhenTheLoggerWritesJson) {
  logging::SetFormat(logging::Format::Json);
  const std::string notice = http::acceptErrorNotice("accept tcp [::]:8080: Too many open files", 1500ms);
  // The format goes back before the assertions, since a failed ASSERT leaves the test and later
  // tests would get JSON.
  logging::SetFormat(logging::Format::Text);
  ASSERT_EQ(notice.find('\n'), notice.size() - 1) << notice;
  std::string error;
  auto parsed = testsupport::parseJsonLogLine(notice.substr(0, notice.size() - 1), &error);
  ASSERT_TRUE(parsed) << error << ": " << notice;
  EXPECT_EQ(parsed->level, "error");
  EXPECT_TRUE(testsupport::isJsonLogTime(parsed->time)) << parsed->time;
  EXPECT_EQ(parsed->msg, "http: Accept error: accept tcp [::]:8080: Too many open files; retrying in 1.5s");
}

}  // namespace
