// The command line. The exporter is configured by its environment alone; its arguments only ask
// for its version or its usage, and without any it starts.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace config {

// What a command line with arguments comes to: what goes to standard output and standard
// error, and the exit status. The arguments are those after the program's name.
//   --version    "estate-exporter <version> (revision <revision>)" (the `versionLine` given), 0
//   --help, -h   a short usage that points at the settings, 0
//   anything else, or one of those beside anything else: one line on standard error naming
//   the first argument not understood, 2
// Several of the understood ones: the first decides.
struct CommandLineAnswer {
  std::string out;
  std::string err;
  int exitStatus = 0;
};
CommandLineAnswer answerCommandLine(std::span<const char* const> arguments, std::string_view versionLine);

// Writes the answer out and gives its exit status.
int printCommandLineAnswer(const CommandLineAnswer& answer);

}  // namespace config
