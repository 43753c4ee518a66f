#include "internal/json_timestamp.hpp"

#include <cstdint>
#include <optional>

#include "internal/calendar.hpp"
#include "sophos/text_pool.hpp"

namespace sophos {
namespace {

// Reads `count` decimal digits at `pos`; false when any of them is not a digit.
bool readDigits(std::string_view text, size_t pos, size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Optional fraction at `pos`: a dot and at least one digit; digits past nanoseconds are
// dropped. Moves `pos` past it; gives why it is refused, or empty.
std::string_view readFraction(std::string_view text, size_t& pos, int32_t& nanoseconds) {
  if (pos >= text.size() || text[pos] != '.') return {};
  ++pos;
  const size_t firstDigit = pos;
  int32_t scale = 100000000;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    nanoseconds += (text[pos] - '0') * scale;
    scale /= 10;
    ++pos;
  }
  if (pos == firstDigit) return "expected digits after the decimal point";
  return {};
}

// The zone at `pos`: Z or +hh:mm / -hh:mm, and nothing after it; gives why it is refused, or
// empty.
std::string_view readZone(std::string_view text, size_t pos, int32_t& offsetSeconds) {
  if (pos >= text.size()) return "missing zone (Z or +hh:mm)";
  if (text[pos] == 'Z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int offsetHours = 0, offsetMinutes = 0;
    if (!readDigits(text, pos + 1, 2, offsetHours) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !readDigits(text, pos + 4, 2, offsetMinutes)) {
      return "expected a zone offset as +hh:mm or -hh:mm";
    }
    if (offsetHours > 23) return "zone offset hour out of range";
    if (offsetMinutes > 59) return "zone offset minute out of range";
    offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return "expected Z or a zone offset after the time";
  }
  if (pos != text.size()) return "unexpected text after the zone";
  return {};
}

}  // namespace

std::string ParseTimestamp(std::string_view text, Timestamp& out, TextPool* pool) {
  const auto refuse = [&](std::string_view why) {
    std::string message = "\"";
    message.append(text).append("\" is not an RFC 3339 timestamp: ").append(why);
    return message;
  };

  // Fixed part: YYYY-MM-DDTHH:MM:SS
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!readDigits(text, 0, 4, year) || text.size() < 5 || text[4] != '-' || !readDigits(text, 5, 2, month) ||
      text.size() < 8 || text[7] != '-' || !readDigits(text, 8, 2, day)) {
    return refuse("expected a date as YYYY-MM-DD");
  }
  if (text.size() < 11 || text[10] != 'T') return refuse("expected the letter T after the date");
  if (!readDigits(text, 11, 2, hour) || text.size() < 14 || text[13] != ':' ||
      !readDigits(text, 14, 2, minute) || text.size() < 17 || text[16] != ':' ||
      !readDigits(text, 17, 2, second)) {
    return refuse("expected a time as hh:mm:ss");
  }
  if (month < 1 || month > 12) return refuse("month out of range");
  const std::optional<std::chrono::sys_days> date = CivilDay(year, month, day);
  if (!date) return refuse("day out of range");
  if (hour > 23) return refuse("hour out of range");
  if (minute > 59) return refuse("minute out of range");
  if (second > 59) return refuse("second out of range");

  size_t pos = 19;
  int32_t nanoseconds = 0;
  if (const std::string_view why = readFraction(text, pos, nanoseconds); !why.empty()) return refuse(why);
  int32_t offsetSeconds = 0;
  if (const std::string_view why = readZone(text, pos, offsetSeconds); !why.empty()) return refuse(why);

  const int64_t local =
      int64_t{date->time_since_epoch().count()} * 86400 + hour * 3600 + minute * 60 + second;
  // Decoded timestamps keep their text in the answer's pool.
  out.Text = pool != nullptr ? pool->intern(text) : Text(text);
  out.UnixSeconds = local - offsetSeconds;
  out.Nanoseconds = nanoseconds;
  out.OffsetSeconds = offsetSeconds;
  return {};
}

}  // namespace sophos
