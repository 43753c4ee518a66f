/*
 * Turns reported texts and times into the form the metrics use, with an unknown value for whatever
 * is empty or not recognised.
 */
#include "inventory/readings.hpp"

namespace inventory {

// The match is exact, so "Good" or an empty text reads as Unknown.
StatusReading readStatus(std::string_view text) {
  if (text == "bad") return StatusReading::Bad;
  if (text == "good") return StatusReading::Good;
  if (text == "suspicious") return StatusReading::Suspicious;
  return StatusReading::Unknown;
}

std::string_view labelOrUnknown(std::string_view text) { return text.empty() ? kUnknown : text; }

// For example, 10 seconds and 500000000 nanoseconds give 10.5.
double unixSeconds(std::int64_t seconds, std::int32_t nanoseconds) {
  return static_cast<double>(seconds) + static_cast<double>(nanoseconds) / 1e9;
}

double unixSeconds(std::chrono::system_clock::time_point at) {
  return std::chrono::duration<double>(at.time_since_epoch()).count();
}

}  // namespace inventory
