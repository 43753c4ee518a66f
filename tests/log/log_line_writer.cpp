// A tiny program for the logger tests that need a process of their own: whether tags are
// coloured is decided from the real standard output at start, and a fatal line ends the
// process.
//
// Usage: log_line_writer <level name> <what> [json]
//   what = "levels": one line at each of error, warn, info and debug, in that order
//   what = "fatal":  a fatal line, then (never reached) an info line
//   what = "thrown": a task on a thread of its own fails with an exception
//   what = "thrown-unknown": the same with an exception that is not a std::exception
// With "json", lines are written in the JSON format.
#include <stdexcept>
#include <string_view>
#include <thread>

#include "log/log.hpp"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  logging::SetLevel(argv[1]);
  if (argc == 4) {
    if (std::string_view(argv[3]) != "json") return 2;
    logging::SetFormat(logging::Format::Json);
  }
  std::string_view what = argv[2];
  if (what == "levels") {
    logging::Error("an error");
    logging::Warn("a warning");
    logging::Info("a notice");
    logging::Debug("progress");
    return 0;
  }
  if (what == "fatal") {
    logging::Fatalf("giving up after %d tries", 3);
    logging::Info("still running");  // must never be written
  }
  if (what == "thrown" || what == "thrown-unknown") {
    std::thread task([what] {
      logging::RunTask("poller", [what] {
        if (what == "thrown") throw std::runtime_error("no room left");
        throw 42;
      });
    });
    task.join();
    logging::Info("still running");  // must never be written
  }
  return 2;
}
