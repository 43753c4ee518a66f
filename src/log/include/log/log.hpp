// The process-wide levelled logger.
//
// Lines go to standard output, unbuffered, one lock per line, in one of two formats:
//   text (the default): "<TAG> YYYY/MM/DD HH:MM <text>\n"  (local time; the tag coloured only
//                       on a terminal)
//   JSON:               {"level":"info","time":"2026-12-15T16:09:05.123+01:00","msg":"<text>"}
//                       and a line feed: one object per message, whatever the text holds
//                       (local time with its offset from UTC; never coloured)
// A message is written when its level's number is at most the current level's number.
// Fatal messages end the process with exit status 1 at every level, level 0 included.
//
// Two ways of giving a message:
//   Infof("listening on %s", port)  - printf-style: %s text, %d integer, %v natural text,
//                                     %q quoted text, %% a percent sign; with no argument
//                                     the format is written unchanged.
//   Info("a", 1, 2, "b")            - a list of values, joined with a space between two
//                                     neighbours only when neither is a text.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace logging {

enum class Level : int { Disable = 0, Fatal = 1, Error = 2, Warn = 3, Info = 4, Debug = 5 };

// Sets the level by name, without regard to letter case but otherwise exactly
// ("disable"/"disabled", "fatal", "error", "warn"/"warning", "info", "debug").
// Any other name, the empty one included, sets Level::Disable.
void SetLevel(std::string_view name);
Level CurrentLevel();
Level LevelFromName(std::string_view name);

// How lines are written; text until set otherwise.
enum class Format { Text, Json };
void SetFormat(Format format);
Format CurrentFormat();

// One argument of a message, kept as the text it stands for.
struct Arg {
  enum class Kind { Text, Integer, Other };
  Kind kind;
  std::string text;
};

Arg MakeArg(std::string_view s);
Arg MakeArg(const char* s);
Arg MakeArg(const std::string& s);
Arg MakeArg(bool b);
Arg MakeArg(double d);
Arg MakeArg(long long i);
Arg MakeArg(unsigned long long i);
template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Arg MakeArg(T i) {
  if constexpr (std::is_signed_v<T>) {
    return MakeArg(static_cast<long long>(i));
  } else {
    return MakeArg(static_cast<unsigned long long>(i));
  }
}
template <class T>
requires std::is_floating_point_v<T> Arg MakeArg(T d) { return MakeArg(static_cast<double>(d)); }

// An error value stands for its message; like any value that is not a text it is set apart
// from a neighbouring non-text by a space when values are joined.
template <class E>
concept HasMessage = requires(const E& e) {
  { e.message() } -> std::convertible_to<std::string>;
};
template <HasMessage E>
requires(!std::is_convertible_v<E, std::string_view>) Arg MakeArg(const E& error) {
  return {Arg::Kind::Other, std::string(error.message())};
}

// The text of a message, as it would be written after the tag and time.
std::string FormatMessage(std::string_view format, const std::vector<Arg>& args);
std::string JoinValues(const std::vector<Arg>& values);

// Writes one line if the level admits it.
void Write(Level level, std::string_view text);
// Writes the line if the level admits it, then ends the process with status 1.
[[noreturn]] void WriteFatal(std::string_view text);

template <class... A>
void Logf(Level level, std::string_view format, const A&... args) {
  if (static_cast<int>(level) > static_cast<int>(CurrentLevel())) return;
  Write(level, FormatMessage(format, {MakeArg(args)...}));
}
template <class... A>
void Log(Level level, const A&... values) {
  if (static_cast<int>(level) > static_cast<int>(CurrentLevel())) return;
  Write(level, JoinValues({MakeArg(values)...}));
}

template <class... A>
[[noreturn]] void Fatalf(std::string_view format, const A&... args) {
  WriteFatal(FormatMessage(format, {MakeArg(args)...}));
}
template <class... A>
[[noreturn]] void Fatal(const A&... values) {
  WriteFatal(JoinValues({MakeArg(values)...}));
}
template <class... A>
void Errorf(std::string_view format, const A&... args) {
  Logf(Level::Error, format, args...);
}
template <class... A>
void Error(const A&... values) {
  Log(Level::Error, values...);
}
template <class... A>
void Warnf(std::string_view format, const A&... args) {
  Logf(Level::Warn, format, args...);
}
template <class... A>
void Warn(const A&... values) {
  Log(Level::Warn, values...);
}
template <class... A>
void Infof(std::string_view format, const A&... args) {
  Logf(Level::Info, format, args...);
}
template <class... A>
void Info(const A&... values) {
  Log(Level::Info, values...);
}
template <class... A>
void Debugf(std::string_view format, const A&... args) {
  Logf(Level::Debug, format, args...);
}
template <class... A>
void Debug(const A&... values) {
  Log(Level::Debug, values...);
}

// The JSON line the logger would write for a message now (the level's name, the time in RFC 3339
// form, the text as a JSON string): for lines written beside the logger in its format.
std::string RenderJsonLineNow(Level level, std::string_view text);

// Runs the body of a background task. An exception that escapes it is an unexpected failure
// of the task: it becomes a fatal line, "<task>: unexpected failure: <what>", and the process
// ends with status 1 as after any fatal failure, rather than aborting with the runtime's own
// message on standard error.
template <class Work>
void RunTask(std::string_view task, Work&& work) noexcept {
  try {
    work();
  } catch (const std::exception& e) {
    Fatalf("%s: unexpected failure: %s", task, std::string_view(e.what()));
  } catch (...) {
    Fatalf("%s: unexpected failure", task);
  }
}

}  // namespace logging
