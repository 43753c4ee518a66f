#include "internal/accept_backoff.hpp"

#include <ctime>

namespace http {

std::chrono::milliseconds AcceptBackoff::next() {
  using std::chrono::milliseconds;
  pause_ = pause_ == milliseconds(0) ? milliseconds(5) : pause_ * 2;
  if (pause_ > milliseconds(1000)) pause_ = milliseconds(1000);
  return pause_;
}

std::string durationText(std::chrono::milliseconds pause) {
  long long ms = pause.count();
  if (ms < 1000) return std::to_string(ms) + "ms";
  std::string text = std::to_string(ms / 1000);
  if (long long fraction = ms % 1000; fraction != 0) {
    std::string digits = std::to_string(1000 + fraction).substr(1);  // three digits, zeros kept
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + "s";
}

std::string acceptErrorNotice(std::string_view error, std::chrono::milliseconds pause) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(stamp) + "http: Accept error: " + std::string(error) + "; retrying in " +
         durationText(pause) + "\n";
}

}  // namespace http
