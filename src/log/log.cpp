#include "log/log.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "internal/lines.hpp"
#include "log/testing.hpp"
#include "text/ascii.hpp"
#include "text/escape.hpp"

namespace logging {
namespace {

struct LevelInfo {
  std::string_view name;
  std::string_view alias;
  std::string_view tag;
  int colour;
};

constexpr LevelInfo kLevels[] = {
    {"disable", "disabled", "", 0},    {"fatal", "", "[FTAL]", 41}, {"error", "", "[ERRO]", 31},
    {"warn", "warning", "[WARN]", 35}, {"info", "", "[INFO]", 36},  {"debug", "", "[DBUG]", 33},
};

// Compares a level name given by the user with one of the known (lower-case ASCII) names,
// without regard to letter case. The only non-ASCII case form of a letter in those names is
// the long s, and it appears only in names of level 0, where it makes no difference.
bool matchesName(std::string_view given, std::string_view known) {
  return text::sameIgnoringCase(given, known);
}

bool stdoutIsTerminal() {
  termios attributes{};
  return tcgetattr(STDOUT_FILENO, &attributes) == 0;
}

// Everything below is guarded by the one line lock.
struct State {
  std::mutex lock;
  Level level = Level::Info;
  Format format = Format::Text;
  int fd = STDOUT_FILENO;
  bool colour = stdoutIsTerminal();
};

// Process-wide on purpose: every thread writes to the one output, whoever started it, and a
// fatal line may come from anywhere.
State& state() {
  static State s;
  return s;
}

// Whether standard output is a terminal is decided once, at start, not at the first line.
[[maybe_unused]] const bool kDecidedAtStart = (state(), true);

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

LocalMinute now() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

LocalTime preciseNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  return {local.tm_year + 1900,
          local.tm_mon + 1,
          local.tm_mday,
          local.tm_hour,
          local.tm_min,
          local.tm_sec,
          static_cast<int>(now.tv_nsec / 1000000),
          static_cast<int>(local.tm_gmtoff / 60)};
}

}  // namespace

Level LevelFromName(std::string_view name) {
  for (int i = 0; i < 6; ++i) {
    const LevelInfo& info = kLevels[i];
    if (matchesName(name, info.name) || (!info.alias.empty() && matchesName(name, info.alias))) {
      return static_cast<Level>(i);
    }
  }
  return Level::Disable;
}

void SetLevel(std::string_view name) {
  Level level = LevelFromName(name);
  std::lock_guard guard(state().lock);
  state().level = level;
}

Level CurrentLevel() {
  std::lock_guard guard(state().lock);
  return state().level;
}

void SetFormat(Format format) {
  std::lock_guard guard(state().lock);
  state().format = format;
}

Format CurrentFormat() {
  std::lock_guard guard(state().lock);
  return state().format;
}

Arg MakeArg(std::string_view s) { return {Arg::Kind::Text, std::string(s)}; }
Arg MakeArg(const char* s) { return {Arg::Kind::Text, s ? std::string(s) : std::string()}; }
Arg MakeArg(const std::string& s) { return {Arg::Kind::Text, s}; }
Arg MakeArg(bool b) { return {Arg::Kind::Other, b ? "true" : "false"}; }
Arg MakeArg(long long i) { return {Arg::Kind::Integer, std::to_string(i)}; }
Arg MakeArg(unsigned long long i) { return {Arg::Kind::Integer, std::to_string(i)}; }
// The natural text of a floating-point number: the shortest digits that read back to the same
// value, in exponent form when the exponent is below -4 or at least 6 ("1e+06", "1.5e-05"),
// otherwise plain ("123456", "0.001"); "+Inf", "-Inf" and "NaN" for the special values.
Arg MakeArg(double d) {
  if (std::isnan(d)) return {Arg::Kind::Other, "NaN"};
  if (std::isinf(d)) return {Arg::Kind::Other, d > 0 ? "+Inf" : "-Inf"};
  char buf[64];
  auto scientific = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(scientific.ptr - buf));
  int exponent = std::atoi(std::string(text.substr(text.find('e') + 1)).c_str());
  if (exponent < -4 || exponent >= 6) return {Arg::Kind::Other, std::string(text)};
  auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return {Arg::Kind::Other, std::string(buf, fixed.ptr)};
}

std::string FormatMessage(std::string_view format, const std::vector<Arg>& args) {
  if (args.empty()) return std::string(format);
  std::string out;
  out.reserve(format.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 == format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next == args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const Arg& arg = args[next++];
    switch (verb) {
      case 'd':
        if (arg.kind == Arg::Kind::Integer) {
          out += arg.text;
        } else {
          out += "%!d(" + arg.text + ")";
        }
        break;
      case 'q':
        text::appendQuoted(out, arg.text, text::kQuotedBytes);
        break;
      default:
        out += arg.text;
        break;  // %s, %v and anything else: the natural text
    }
  }
  if (next < args.size()) {
    out += "%!(EXTRA";
    for (; next < args.size(); ++next) out += " " + args[next].text;
    out += ")";
  }
  return out;
}

std::string JoinValues(const std::vector<Arg>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0 && values[i - 1].kind != Arg::Kind::Text && values[i].kind != Arg::Kind::Text) out += ' ';
    out += values[i].text;
  }
  return out;
}

std::string RenderLine(Level level, const LocalMinute& t, std::string_view text, bool colour) {
  const LevelInfo& info = kLevels[static_cast<int>(level)];
  std::string line;
  line.reserve(text.size() + 40);
  if (colour) {
    line += "\x1b[" + std::to_string(info.colour) + "m";
    line += info.tag;
    line += "\x1b[0m";
  } else {
    line += info.tag;
  }
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, " %04d/%02d/%02d %02d:%02d ", t.year, t.month, t.day, t.hour, t.minute);
  line += stamp;
  line += text;
  line += '\n';
  return line;
}

std::string RenderJsonLine(Level level, const LocalTime& t, std::string_view text) {
  std::string line = "{\"level\":\"";
  line.reserve(text.size() + 80);
  line += kLevels[static_cast<int>(level)].name;
  // RFC 3339: the local date and time, then the offset from UTC (+00:00 in UTC itself).
  const int offset = t.utcOffsetMinutes < 0 ? -t.utcOffsetMinutes : t.utcOffsetMinutes;
  char stamp[128];
  std::snprintf(stamp, sizeof stamp,
                "\",\"time\":\"%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d\",\"msg\":", t.year, t.month,
                t.day, t.hour, t.minute, t.second, t.millisecond, t.utcOffsetMinutes < 0 ? '-' : '+',
                offset / 60, offset % 60);
  line += stamp;
  text::appendQuoted(line, text, text::kJsonString);
  line += "}\n";
  return line;
}

std::string RenderJsonLineNow(Level level, std::string_view text) {
  return RenderJsonLine(level, preciseNow(), text);
}

void Write(Level level, std::string_view text) {
  if (level == Level::Disable) return;
  State& s = state();
  std::lock_guard guard(s.lock);
  if (static_cast<int>(level) > static_cast<int>(s.level)) return;
  if (s.format == Format::Json) {
    writeAll(s.fd, RenderJsonLine(level, preciseNow(), text));
  } else {
    writeAll(s.fd, RenderLine(level, now(), text, s.colour));
  }
}

void WriteFatal(std::string_view text) {
  Write(Level::Fatal, text);
  // The line is complete on the descriptor already; nothing else is flushed or run.
  std::_Exit(1);
}

void SetOutputForTesting(int fd, bool colour) {
  std::lock_guard guard(state().lock);
  state().fd = fd;
  state().colour = colour;
}

}  // namespace logging
