// A tiny program for the logger tests that need a process of their own: whether tags are
// coloured is decided from the real standard output at start, and a fatal line ends the
// process.
//
// Usage: log_line_writer <level name> <what>
//   what = "levels": one line at each of error, warn, info and debug, in that order
//   what = "fatal":  a fatal line, then (never reached) an info line
#include <string_view>

#include "log/log.hpp"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  logging::SetLevel(argv[1]);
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
  return 2;
}
