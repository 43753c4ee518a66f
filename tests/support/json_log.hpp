// Reading the exporter's JSON log lines with a JSON parser, as a log pipeline would.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct JsonLogLine {
  std::vector<std::string> keys;  // the object's member names, in order
  std::string level;
  std::string time;
  std::string msg;
};

// `line` (without its line feed) parsed as one JSON object whose members are all strings,
// in valid UTF-8; empty, with the reason in `error`, when it is anything else.
std::optional<JsonLogLine> parseJsonLogLine(std::string_view line, std::string* error = nullptr);

// Every line of `text` parsed so; a line that is not such an object fails the running test.
std::vector<JsonLogLine> parseJsonLogLines(const std::string& text);

// Whether `time` is an RFC 3339 time as the logger writes it: "2026-12-15T16:09:05.123+01:00",
// with milliseconds and a numeric offset from UTC.
bool isJsonLogTime(std::string_view time);

}  // namespace testsupport
