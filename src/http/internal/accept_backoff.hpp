// The pause between attempts when accepting a connection fails for a passing reason (no
// descriptor free, for example): 5 ms, doubled after each further failure in a row up to
// 1 s, and back to 5 ms once an accept succeeds.
#pragma once

#include <chrono>
#include <string>

namespace http {

class AcceptBackoff {
 public:
  std::chrono::milliseconds next();
  void reset() { pause_ = std::chrono::milliseconds(0); }

 private:
  std::chrono::milliseconds pause_{0};
};

// "5ms", "640ms", "1s".
std::string durationText(std::chrono::milliseconds pause);

// The notice written on standard error before pausing:
// "YYYY/MM/DD HH:MM:SS http: Accept error: <error>; retrying in <pause>\n" in local time, or,
// when the logger writes JSON, that message as a JSON line of level "error".
std::string acceptErrorNotice(std::string_view error, std::chrono::milliseconds pause);

}  // namespace http
