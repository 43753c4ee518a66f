#include "internal/retry_after.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "internal/calendar.hpp"

namespace sophos {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDayNames = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                           "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads a text from left to right; every step either consumes what it expects or fails.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  bool literal(std::string_view expected) {
    if (!rest_.starts_with(expected)) return false;
    rest_.remove_prefix(expected.size());
    return true;
  }
  // Exactly `width` decimal digits.
  std::optional<int> number(size_t width) {
    if (rest_.size() < width) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < width; ++i) {
      if (rest_[i] < '0' || rest_[i] > '9') return std::nullopt;
      value = value * 10 + (rest_[i] - '0');
    }
    rest_.remove_prefix(width);
    return value;
  }
  // The position in `names` of the name the text goes on with (names compare exactly: the
  // date's names are case-sensitive).
  template <size_t N>
  std::optional<int> oneOf(const std::array<std::string_view, N>& names) {
    for (size_t i = 0; i < N; ++i) {
      if (literal(names[i])) return static_cast<int>(i);
    }
    return std::nullopt;
  }
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

struct DateFields {
  int year = 0, month = 0, day = 0;  // month 1-12
  int hour = 0, minute = 0, second = 0;
};

// "HH:MM:SS"
bool readTimeOfDay(Cursor& in, DateFields& out) {
  auto hour = in.number(2);
  if (!hour || !in.literal(":")) return false;
  auto minute = in.number(2);
  if (!minute || !in.literal(":")) return false;
  auto second = in.number(2);
  if (!second) return false;
  out.hour = *hour;
  out.minute = *minute;
  out.second = *second;
  return true;
}

// The forms that start with the day's name: "Sun, 06 Nov 1994 08:49:37 GMT" (short names,
// blanks, four-digit year) and the obsolete "Sunday, 06-Nov-94 08:49:37 GMT" (long names,
// hyphens, two-digit year, placed by the caller).
template <size_t N>
std::optional<DateFields> readDayFirstDate(std::string_view text,
                                           const std::array<std::string_view, N>& dayNames,
                                           std::string_view separator, size_t yearDigits) {
  Cursor in(text);
  DateFields out;
  if (!in.oneOf(dayNames) || !in.literal(", ")) return std::nullopt;
  auto day = in.number(2);
  if (!day || !in.literal(separator)) return std::nullopt;
  auto month = in.oneOf(kMonthNames);
  if (!month || !in.literal(separator)) return std::nullopt;
  auto year = in.number(yearDigits);
  if (!year || !in.literal(" ") || !readTimeOfDay(in, out) || !in.literal(" GMT") || !in.done()) {
    return std::nullopt;
  }
  out.year = *year;
  out.month = *month + 1;
  out.day = *day;
  return out;
}

// "Sun Nov  6 08:49:37 1994": the day of the month is two digits or a space and one digit.
std::optional<DateFields> readAsctimeDate(std::string_view text) {
  Cursor in(text);
  DateFields out;
  if (!in.oneOf(kDayNames) || !in.literal(" ")) return std::nullopt;
  auto month = in.oneOf(kMonthNames);
  if (!month || !in.literal(" ")) return std::nullopt;
  std::optional<int> day = in.literal(" ") ? in.number(1) : in.number(2);
  if (!day || !in.literal(" ") || !readTimeOfDay(in, out) || !in.literal(" ")) return std::nullopt;
  auto year = in.number(4);
  if (!year || !in.done()) return std::nullopt;
  out.year = *year;
  out.month = *month + 1;
  out.day = *day;
  return out;
}

// A two-digit year is the one of those digits nearest to `now` that is at most 50 years
// ahead of it.
int placeTwoDigitYear(int twoDigits, system_clock::time_point now) {
  const int current = static_cast<int>(year_month_day(floor<days>(now)).year());
  int year = current / 100 * 100 + twoDigits;
  if (year > current + 50) {
    year -= 100;
  } else if (year <= current - 50) {
    year += 100;
  }
  return year;
}

std::optional<system_clock::time_point> toTimePoint(const DateFields& f) {
  const std::optional<sys_days> date = CivilDay(f.year, f.month, f.day);
  // A leap second (":60") is allowed by the grammar and lands on the next minute's start.
  if (!date || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  return *date + hours(f.hour) + minutes(f.minute) + seconds(f.second);
}

}  // namespace

std::optional<system_clock::time_point> ParseHTTPDate(std::string_view text, system_clock::time_point now) {
  if (auto fields = readDayFirstDate(text, kDayNames, " ", 4)) return toTimePoint(*fields);
  if (auto fields = readDayFirstDate(text, kLongDayNames, "-", 2)) {
    fields->year = placeTwoDigitYear(fields->year, now);
    return toTimePoint(*fields);
  }
  if (auto fields = readAsctimeDate(text)) return toTimePoint(*fields);
  return std::nullopt;
}

std::optional<seconds> RetryDelay(std::string_view value, system_clock::time_point now) {
  if (!value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos) {
    // Any number of digits is a valid delay; one beyond a few decades is simply very long.
    constexpr int64_t kCeiling = int64_t{1} << 40;
    int64_t delay = 0;
    for (char digit : value) delay = std::min(kCeiling, delay * 10 + (digit - '0'));
    return seconds(delay);
  }
  auto date = ParseHTTPDate(value, now);
  if (!date) return std::nullopt;
  if (*date <= now) return seconds(0);
  return ceil<seconds>(*date - now);
}

}  // namespace sophos
