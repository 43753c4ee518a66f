// Running a piece of the test program in a forked child: for code that ends the process
// (fatal log lines) or changes process-wide state that the test must not keep.
#pragma once

#include <functional>
#include <string>

#include "process.hpp"

namespace testsupport {

struct ChildResult {
  ExitStatus status;
  std::string output;  // what the child wrote on its standard output
  std::string errors;  // what it wrote on its standard error
};

// Forks, runs `body` in the child with standard output and standard error on pipes, and
// ends the child with status 0 if `body` returns. Call it while the test runs no other
// thread of its own.
ChildResult runInChild(const std::function<void()>& body);

}  // namespace testsupport
