/*
 * Forks and executes a program, then gathers what it writes into strings that tests can wait on.
 * `start` gives each read end to its own thread running `readUntilEnd`, which appends under
 * `mutex_` and signals `changed_`; the waiting methods sleep on that condition and scan the text
 * again. `status_` is filled once, when `waitForExit` reaps the child, and from then on neither
 * `sendSignal` nor the destructor touches the pid. `pid_` and `status_` are used without the lock,
 * which covers only the streams' text and end flags.
 */
#include "process.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace testsupport {
namespace {

// Call it right after the failing call, before a `close` can overwrite `errno`. With ENOENT,
// "open" becomes "open: No such file or directory".
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The pointers lead into the strings of `texts`, so that vector must outlive the result and stay
// unchanged: growing it could move the strings. The final null is how `execve` finds the end of
// the array.
std::vector<char*> nullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::unique_ptr<Process> Process::start(const ProcessOptions& options, std::string& error) {
  // Everything the child needs is prepared before the fork: between fork and exec only
  // async-signal-safe calls are allowed.
  std::vector<std::string> argumentTexts{options.program};
  argumentTexts.insert(argumentTexts.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> environmentTexts = options.environment;
  std::vector<char*> argv = nullTerminated(argumentTexts);
  std::vector<char*> envp = nullTerminated(environmentTexts);

  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if (options.stdoutIsTerminal) {
    // The terminal passes bytes through unchanged (no "\r" added before each "\n").
    termios attributes{};
    cfmakeraw(&attributes);
    // Index 0 is the side the parent reads and index 1 the side the child writes, the same layout
    // as `pipe2`, so the code below treats both cases alike.
    if (openpty(&outPipe[0], &outPipe[1], nullptr, &attributes, nullptr) != 0) {
      error = errnoText("openpty");
      return nullptr;
    }
    // `openpty` takes no close-on-exec flag, so it is set afterwards.
    fcntl(outPipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(outPipe[1], F_SETFD, FD_CLOEXEC);
  } else if (pipe2(outPipe, O_CLOEXEC) != 0) {
    error = errnoText("pipe");
    return nullptr;
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    error = errnoText("pipe");
    close(outPipe[0]);
    close(outPipe[1]);
    return nullptr;
  }

  pid_t pid = fork();
  if (pid < 0) {
    error = errnoText("fork");
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    return nullptr;
  }
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    // The copies made by `dup2` do not inherit close-on-exec, so they survive `execve` while the
    // original descriptors close.
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    // `start` has already succeeded for the parent by now, so a failed setup shows up only as exit
    // code 126 from `waitForExit`, and a failed `execve` as 127. `_exit` skips the exit handlers
    // and stdio buffers copied from the parent.
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) _exit(126);
    if (options.openFileLimit > 0) {
      // Soft and hard limit are both lowered, so an unprivileged program cannot raise its limit
      // again.
      rlimit limit{static_cast<rlim_t>(options.openFileLimit), static_cast<rlim_t>(options.openFileLimit)};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    // There is no search through PATH, and a relative program path is resolved after the `chdir`
    // above.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }

  // The parent must drop its write ends: while one stays open, the readers never see the end of
  // the stream.
  close(outPipe[1]);
  close(errPipe[1]);
  std::unique_ptr<Process> process(new Process());
  process->pid_ = pid;
  process->out_.fd = outPipe[0];
  process->err_.fd = errPipe[0];
  // The raw pointer stays valid because the object cannot be copied or moved and its destructor
  // joins both threads. The descriptors are set before the threads that read them start.
  Process* self = process.get();
  process->out_.reader = std::thread([self] { self->readUntilEnd(self->out_); });
  process->err_.reader = std::thread([self] { self->readUntilEnd(self->err_); });
  return process;
}

// Killing comes before joining, since a reader blocks for as long as the child holds its output
// open.
Process::~Process() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int raw = 0;
    waitpid(pid_, &raw, 0);
  }
  for (Stream* stream : {&out_, &err_}) {
    // Join before closing, so that no thread is still reading a descriptor whose number could be
    // reused.
    if (stream->reader.joinable()) stream->reader.join();
    if (stream->fd >= 0) close(stream->fd);
  }
}

void Process::readUntilEnd(Stream& stream) {
  char buffer[4096];
  while (true) {
    // The read happens without the lock, so a silent child does not block callers asking for the
    // text so far.
    ssize_t n = read(stream.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A pseudo-terminal reports EIO once the child's side is closed: that is the end too.
    if (n <= 0) break;
    std::lock_guard guard(mutex_);
    stream.text.append(buffer, static_cast<size_t>(n));
    changed_.notify_all();
  }
  std::lock_guard guard(mutex_);
  stream.ended = true;
  changed_.notify_all();
}

// Returns a copy, because the reader may reallocate the text as soon as the lock is released.
std::string Process::stdoutText() const {
  std::lock_guard guard(mutex_);
  return out_.text;
}

std::string Process::stderrText() const {
  std::lock_guard guard(mutex_);
  return err_.text;
}

std::vector<std::string> Process::waitForLines(Stream& stream, std::string_view needle, size_t count,
                                               std::chrono::milliseconds timeout) {
  std::vector<std::string> found;
  // Runs with the lock held and scans from the beginning each time. An unfinished last line does
  // not count: in "ready 1\nready 2" only "ready 1" matches "ready". Matches are copied, as the
  // views would not survive later appends.
  auto collect = [&] {
    found.clear();
    size_t start = 0;
    for (size_t end; (end = stream.text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line(stream.text.data() + start, end - start);
      if (line.find(needle) != std::string_view::npos) found.emplace_back(line);
    }
    return found.size() >= count || stream.ended;
  };
  std::unique_lock lock(mutex_);
  // On a timeout `found` still holds the matches so far, possibly fewer than `count`.
  changed_.wait_for(lock, timeout, collect);
  return found;
}

std::optional<std::string> Process::waitForStdoutLine(std::string_view needle,
                                                      std::chrono::milliseconds timeout) {
  // The search covers the whole output, so a repeated call with the same needle returns the same
  // first line again.
  std::vector<std::string> lines = waitForLines(out_, needle, 1, timeout);
  if (lines.empty()) return std::nullopt;
  return lines.front();
}

std::optional<std::string> Process::waitForStderrLine(std::string_view needle,
                                                      std::chrono::milliseconds timeout) {
  std::vector<std::string> lines = waitForLines(err_, needle, 1, timeout);
  if (lines.empty()) return std::nullopt;
  return lines.front();
}

std::vector<std::string> Process::waitForStderrLines(std::string_view needle, size_t count,
                                                     std::chrono::milliseconds timeout) {
  return waitForLines(err_, needle, count, timeout);
}

std::optional<ExitStatus> Process::waitForExit(std::chrono::milliseconds timeout) {
  // A reaped child cannot be waited for twice, so later calls answer from the stored status.
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int raw = 0;
  while (true) {
    // `waitpid` has no timeout, hence the polling. The deadline is checked after the attempt, so
    // even a zero timeout looks once.
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  ExitStatus status;
  status.exited = WIFEXITED(raw);
  // An exit with 3 gives `exited` true and code 3; death by SIGKILL gives `exited` false and code
  // 9.
  status.code = status.exited ? WEXITSTATUS(raw) : WTERMSIG(raw);
  status_ = status;
  // The child is gone; its output ends as soon as any grandchildren holding the pipes are gone.
  std::unique_lock lock(mutex_);
  // Uses what is left of the same deadline. The status is returned even if a stream has not ended
  // by then.
  changed_.wait_until(lock, deadline, [this] { return out_.ended && err_.ended; });
  return status_;
}

void Process::sendSignal(int signal) {
  // Once the child is reaped, the system may give its pid to another process.
  if (pid_ > 0 && !status_) kill(pid_, signal);
}

std::vector<std::string> inheritedEnvironment(const std::vector<std::string>& names) {
  std::vector<std::string> entries;
  for (const std::string& name : names) {
    // Unset names are left out, while a variable set to nothing yields "NAME=".
    if (const char* value = std::getenv(name.c_str())) entries.push_back(name + "=" + value);
  }
  return entries;
}

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "estate-test-XXXXXX").string();
  // `mkdtemp` replaces the six X characters in place. On failure `path_` stays empty, and the
  // destructor then removes nothing.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The overload with an error code reports failure without throwing a filesystem error out of the
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace testsupport
