// How the inventory reads the service's values for the page, in one place: a health or status
// text, a text the service may leave out, an instant.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace inventory {

// A health or status text ("health.overall", "health.threats.status"...): "bad", "good" and
// "suspicious" compared exactly; anything else, the empty text included, is unknown. In the
// order of the samples that count them.
enum class StatusReading : std::uint8_t { Bad, Good, Suspicious, Unknown };
inline constexpr std::array<std::string_view, 4> kStatusNames = {"bad", "good", "suspicious", "unknown"};
StatusReading readStatus(std::string_view text);

// The label value of a text the service may leave out: the text as sent, or "unknown" when it
// is missing or empty.
inline constexpr std::string_view kUnknown = "unknown";
std::string_view labelOrUnknown(std::string_view text);

// Unix seconds, with the fraction, of an instant given as whole seconds and nanoseconds.
double unixSeconds(std::int64_t seconds, std::int32_t nanoseconds);
// Unix seconds, with the fraction, of a point of the wall clock.
double unixSeconds(std::chrono::system_clock::time_point at);

}  // namespace inventory
