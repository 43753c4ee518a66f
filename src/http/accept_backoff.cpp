#include "internal/accept_backoff.hpp"

#include <ctime>

#include "log/log.hpp"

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
  const std::string message =
      "http: Accept error: " + std::string(error) + "; retrying in " + durationText(pause);
  // A log pipeline that reads JSON lines reads standard error too (a container's log holds
  // both streams), so this line takes the logger's format, although it is no levelled
  // message and is written whatever the level.
  if (logging::CurrentFormat() == logging::Format::Json) {
    return logging::RenderJsonLineNow(logging::Level::Error, message);
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(stamp) + message + "\n";
}

}  // namespace http
