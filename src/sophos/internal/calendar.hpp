// The one calendar conversion of the client: a date of the proleptic Gregorian calendar as
// a day count since 1970-01-01, for the API's timestamps and the service's HTTP dates alike.
#pragma once

#include <chrono>
#include <optional>

namespace sophos {

// The day, or nothing when the calendar has no such date (month 13, February 30th...).
inline std::optional<std::chrono::sys_days> CivilDay(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

}  // namespace sophos
