/*
 * Checks the answer to a list of arguments: the text for standard output, the text for standard
 * error and the exit status, all returned as values, so no child process is needed. The tests go
 * through answer(), which passes the arguments without a program name and a fixed version line.
 * When all arguments are understood the first decides and the status is 0; a single unknown one
 * gives status 2 and one error line.
 */
#include "config/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kVersionLine = "estate-exporter 1.2.3 (revision abc123-dirty)";

config::CommandLineAnswer answer(const std::vector<const char*>& arguments) {
  return config::answerCommandLine(arguments, kVersionLine);
}

TEST(CommandLine, VersionAndHelpAreAnsweredOnStandardOutputWithStatusZero) {
  config::CommandLineAnswer version = answer({"--version"});
  EXPECT_EQ(version.out, kVersionLine + "\n");
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.exitStatus, 0);

  for (const char* help : {"--help", "-h"}) {
    config::CommandLineAnswer usage = answer({help});
    EXPECT_EQ(usage.exitStatus, 0) << help;
    EXPECT_EQ(usage.err, "") << help;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test: 0
    // when the usage line comes first, npos otherwise.
    EXPECT_EQ(usage.out.rfind("Usage: estate-exporter [--version | --help]\n", 0), 0u) << usage.out;
    // It points at where the settings come from.
    for (const char* needle : {"environment", ".env", "README", "SOPHOS_ID", "LOG_FORMAT", "--version"}) {
      EXPECT_NE(usage.out.find(needle), std::string::npos) << needle;
    }
    EXPECT_EQ(usage.out.back(), '\n');
  }
  // Several understood ones: the first decides.
  EXPECT_EQ(answer({"-h", "--version"}).out, answer({"--help"}).out);
  EXPECT_EQ(answer({"--version", "--help"}).out, kVersionLine + "\n");
}

// The argument named is the first one not understood, wherever it stands: "--help a b" names a,
// and "--version extra" names extra although --version alone would be answered.
TEST(CommandLine, AnyOtherArgumentIsOneLineOnStandardErrorNamingItWithStatusTwo) {
  struct Case {
    std::vector<const char*> arguments;
    std::string named;  // as quoted in the line
  } cases[] = {
      {{"--verbose"}, R"("--verbose")"},
      {{"-v"}, R"("-v")"},
      {{"--version=1"}, R"("--version=1")"},
      {{"version"}, R"("version")"},
      {{"--HELP"}, R"("--HELP")"},
      {{""}, R"("")"},
      {{"--version", "extra"}, R"("extra")"},
      {{"extra", "--help"}, R"("extra")"},
      {{"--help", "a", "b"}, R"("a")"},
      // Whatever it holds, the line stays one line.
      {{"two\nlines\r\x1b[31m"}, R"("two\nlines\r\x1b[31m")"},
  };
  for (const Case& c : cases) {
    config::CommandLineAnswer refused = answer(c.arguments);
    EXPECT_EQ(refused.exitStatus, 2) << c.named;
    EXPECT_EQ(refused.out, "") << c.named;
    EXPECT_EQ(refused.err, "estate-exporter: unknown argument " + c.named +
                               "; the settings are environment variables (estate-exporter --help)\n");
  }
}

TEST(CommandLine, NoArgumentMeansStartingAsBefore) {
  config::CommandLineAnswer none = answer({});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");
  EXPECT_EQ(none.exitStatus, 0);
}

}  // namespace
