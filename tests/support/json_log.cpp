/*
 * Splits log text at line feeds and parses each piece with simdjson, and matches times against a
 * fixed pattern. The parser of one line hands its reason for refusing to the caller; the parser of
 * many makes it a test failure and goes on with the next line.
 */
#include "support/json_log.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

namespace testsupport {

std::optional<JsonLogLine> parseJsonLogLine(std::string_view line, std::string* error) {
  auto fail = [error](std::string why) -> std::optional<JsonLogLine> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (line.find('\n') != std::string_view::npos) return fail("holds a line feed");
  // The DOM parser checks the whole text: its syntax and its UTF-8.
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  // simdjson may read past the end of its input, hence the padded copy; the object refers to the
  // parser's memory, not to that copy.
  if (auto status = parser.parse(simdjson::padded_string(line)).get(object); status != simdjson::SUCCESS) {
    return fail(std::string("not a JSON object: ") + simdjson::error_message(status));
  }
  JsonLogLine parsed;
  for (auto [key, value] : object) {
    std::string_view text;
    if (value.get(text) != simdjson::SUCCESS) return fail("member " + std::string(key) + " is not a string");
    // A repeated member is listed each time and its last value wins.
    parsed.keys.emplace_back(key);
    if (key == "level") parsed.level = text;
    if (key == "time") parsed.time = text;
    if (key == "msg") parsed.msg = text;
  }
  return parsed;
}

std::vector<JsonLogLine> parseJsonLogLines(const std::string& text) {
  std::vector<JsonLogLine> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string error;
    const std::string_view line = std::string_view(text).substr(start, end - start);
    if (auto parsed = parseJsonLogLine(line, &error)) {
      lines.push_back(std::move(*parsed));
    } else {
      ADD_FAILURE() << "not a JSON log line (" << error << "): " << line;
    }
  }
  // start is now just past the last line feed: "a\nb" leaves 2 of 3, so "b" is reported, while
  // empty text passes.
  if (start != text.size()) ADD_FAILURE() << "an unfinished line: " << text.substr(start);
  return lines;
}

bool isJsonLogTime(std::string_view time) {
  // Here d stands for any digit, + for either sign and the rest for itself; an offset written as Z
  // fails on length.
  static constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:dd.ddd+dd:dd";
  if (time.size() != kForm.size()) return false;
  for (size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = time[i] >= '0' && time[i] <= '9';
    if (kForm[i] == 'd' ? !digit : kForm[i] == '+' ? time[i] != '+' && time[i] != '-' : time[i] != kForm[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace testsupport
