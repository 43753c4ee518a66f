// What the process's logger writes, caught for a test: the logger writes into a pipe at the
// debug level for the life of the object, then goes back to standard output at info.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "log/log.hpp"
#include "log/testing.hpp"
#include "support/texts.hpp"

namespace testsupport {

class LogCapture {
 public:
  LogCapture() {
    EXPECT_EQ(pipe2(fds_, O_NONBLOCK), 0);
    logging::SetOutputForTesting(fds_[1], false);
    logging::SetLevel("debug");
  }
  ~LogCapture() {
    logging::SetOutputForTesting(STDOUT_FILENO, false);
    logging::SetLevel("info");
    close(fds_[0]);
    close(fds_[1]);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything written so far.
  std::string text() {
    char buf[4096];
    for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) captured_.append(buf, static_cast<size_t>(n));
    return captured_;
  }

 private:
  int fds_[2];
  std::string captured_;
};

}  // namespace testsupport
