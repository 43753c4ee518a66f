// Starting a program as a child process with a chosen environment and watching its output.
//
// Standard output and standard error are read by background threads as the program writes,
// so a test can wait for a given line while the program keeps running (a server), or wait
// for the exit and then look at everything it wrote.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

// Long enough never to be reached by a healthy program on a loaded machine; it only keeps a
// broken one from hanging the test run.
inline constexpr std::chrono::milliseconds kPatience = 20s;

struct ProcessOptions {
  std::string program;
  std::vector<std::string> arguments;    // after the program name
  std::vector<std::string> environment;  // "NAME=value" entries: the child's whole environment
  std::string workingDirectory;          // empty: the caller's
  bool stdoutIsTerminal = false;         // standard output on a pseudo-terminal instead of a pipe
  long openFileLimit = 0;                // when positive, the child's limit on open descriptors
};

struct ExitStatus {
  bool exited = false;  // false when ended by a signal
  int code = 0;         // the exit status, or the signal number
};

class Process {
 public:
  // Starts the program; on failure returns null and says why in `error`.
  static std::unique_ptr<Process> start(const ProcessOptions& options, std::string& error);
  ~Process();  // kills the child if it still runs, and reaps it

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // Everything read so far.
  std::string stdoutText() const;
  std::string stderrText() const;

  // Waits for a complete line (ended by a line feed) that contains `needle`; returns it
  // without its line feed. Empty when the stream ends or the time runs out first.
  std::optional<std::string> waitForStdoutLine(std::string_view needle,
                                               std::chrono::milliseconds timeout = kPatience);
  std::optional<std::string> waitForStderrLine(std::string_view needle,
                                               std::chrono::milliseconds timeout = kPatience);
  // Waits until stderr holds at least `count` complete lines containing `needle`.
  std::vector<std::string> waitForStderrLines(std::string_view needle, size_t count,
                                              std::chrono::milliseconds timeout = kPatience);

  // Waits for the child to end and for both streams to be read to their end.
  std::optional<ExitStatus> waitForExit(std::chrono::milliseconds timeout = kPatience);

  void sendSignal(int signal);

 private:
  struct Stream {
    int fd = -1;
    std::string text;
    bool ended = false;
    std::thread reader;
  };

  Process() = default;
  void readUntilEnd(Stream& stream);
  std::vector<std::string> waitForLines(Stream& stream, std::string_view needle, size_t count,
                                        std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Stream out_;
  Stream err_;
};

// The environment entries of this process whose names are listed, as "NAME=value"; a test
// adds them to a child's otherwise empty environment when the child needs them (PATH, TZ).
std::vector<std::string> inheritedEnvironment(const std::vector<std::string>& names);

// A fresh empty directory under the temporary directory, removed with its content on
// destruction. A child run there finds no stray files of the caller (a ".env", for example).
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace testsupport
