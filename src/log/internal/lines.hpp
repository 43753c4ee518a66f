// The lines the logger writes, one per message, in its two formats.
#pragma once

#include <string>
#include <string_view>

#include "log/log.hpp"

namespace logging {

// The whole line for a message, in the text format.
// `local` holds year, month, day, hour and minute of the local time.
struct LocalMinute {
  int year, month, day, hour, minute;
};
std::string RenderLine(Level level, const LocalMinute& local, std::string_view text, bool colour);

// The local time of a JSON line, to the millisecond, with its offset from UTC in minutes.
struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
  int utcOffsetMinutes;
};
// The JSON line for a message: the level's name ("fatal", "error", "warn", "info", "debug"),
// the time in RFC 3339 form, and the text as a JSON string. Control characters are escaped
// and bytes that are not well-formed UTF-8 become U+FFFD, so that the line is always valid
// JSON in valid UTF-8.
std::string RenderJsonLine(Level level, const LocalTime& local, std::string_view text);

}  // namespace logging
