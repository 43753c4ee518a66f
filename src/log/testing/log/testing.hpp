// A hook for tests of any module that read what the process logs. Only test code has this
// header on its include path (the estate_log_testing target).
#pragma once

namespace logging {

// Redirects the output to another descriptor and fixes whether tags are coloured.
// Meant for tests; the process writes to standard output, colour decided once at start.
void SetOutputForTesting(int fd, bool colour);

}  // namespace logging
