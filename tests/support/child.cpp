/*
 * Forks a child, gathers what it writes through two pipes until both end, then reaps it and turns
 * its wait status into the result.
 */
#include "child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

ChildResult runInChild(const std::function<void()>& body) {
  ChildResult result;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    result.status = {false, -1};
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    body();
    _exit(0);
  }
  // The parent's copies of the write ends must go, or the reads below would never reach end of
  // file.
  close(out[1]);
  close(err[1]);
  // Both pipes are drained together so that a child writing much to one never blocks.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&result.output, &result.errors};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips a negative descriptor, so the slot stays and i still picks the right text.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int raw = 0;
  if (pid > 0) waitpid(pid, &raw, 0);
  result.status.exited = pid > 0 && WIFEXITED(raw);
  // The exit code, else the signal number, or -1 when fork failed: abort() gives 6 with exited
  // false.
  result.status.code = result.status.exited ? WEXITSTATUS(raw) : (pid > 0 ? WTERMSIG(raw) : -1);
  return result;
}

}  // namespace testsupport
