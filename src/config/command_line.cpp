/*
 * Turns the arguments into two texts and an exit status, then writes them out. Deciding and
 * writing are kept apart: answerCommandLine touches no stream, and printCommandLineAnswer sends
 * its result to the two descriptors and hands the status back for the caller to exit with.
 */
#include "config/command_line.hpp"

#include <unistd.h>

#include <cerrno>

#include "log/log.hpp"

namespace config {
namespace {

constexpr std::string_view kUsage =
    "Usage: estate-exporter [--version | --help]\n"
    "\n"
    "Serves a Prometheus metrics page on the firewalls and endpoints of every tenant of a\n"
    "Sophos partner account. It takes no other argument: its settings are environment\n"
    "variables, read once at start, which a .env file in the working directory may supply\n"
    "(a variable already set wins). The main ones:\n"
    "\n"
    "  SOPHOS_ID, SOPHOS_SECRET  the API client's credentials (required)\n"
    "  APP_PORT                  the port of the metrics page (default 8080)\n"
    "  METRICS_PATH              the path of the metrics page (default /metrics)\n"
    "  LOG_LEVEL, LOG_FORMAT     what is logged (default info), and how (text or json)\n"
    "  WEB_CONFIG_FILE           TLS and passwords for the metrics page\n"
    "\n"
    "The README (Settings) lists every setting.\n"
    "\n"
    "  --version   print the version and the source revision, and exit\n"
    "  -h, --help  print this usage, and exit\n";

bool understood(std::string_view argument) {
  return argument == "--version" || argument == "--help" || argument == "-h";
}

// One write may take only part of the bytes: of 100, if 60 go out, the loop goes on with the last
// 40. An interrupted call is tried again; any other failure drops the rest without a report.
void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

CommandLineAnswer answerCommandLine(std::span<const char* const> arguments, std::string_view versionLine) {
  // All arguments are checked before one is obeyed, so `--version foo` prints no version but names
  // foo and gives 2.
  for (const char* argument : arguments) {
    if (!understood(argument)) {
      // Quoted with escapes, so that the line stays one line whatever the argument holds.
      return {"",
              logging::FormatMessage("estate-exporter: unknown argument %q; the settings are environment "
                                     "variables (estate-exporter --help)\n",
                                     {logging::MakeArg(argument)}),
              2};
    }
  }
  // Must come before front(), which needs at least one argument.
  if (arguments.empty()) return {};
  if (std::string_view(arguments.front()) == "--version") return {std::string(versionLine) + "\n", "", 0};
  // Only --help and -h can get this far.
  return {std::string(kUsage), "", 0};
}

int printCommandLineAnswer(const CommandLineAnswer& answer) {
  writeAll(STDOUT_FILENO, answer.out);
  writeAll(STDERR_FILENO, answer.err);
  return answer.exitStatus;
}

}  // namespace config
