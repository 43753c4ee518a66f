// The exporter as a library: its command line and its run, with the timings given. The
// exporter's binary calls them with the default timings, the test copy with short ones.
#pragma once

#include "app/timings.hpp"

namespace app {

// Arguments only ask for the version or the usage: their answer is printed and its exit status
// returned. Without any, the exporter runs (and never returns); an unexpected failure anywhere
// on the calling thread is then a fatal line, like every other one.
int runCommandLine(int argc, char** argv, const Timings& timings);

// Start-up in a fixed order, then HTTP serving for the life of the process: it serves until it
// is killed or a fatal line ends it, so it never returns.
void run(const Timings& timings);

}  // namespace app
