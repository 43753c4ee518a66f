// The exporter's binary: its command line with the default timings.
#include "app/app.hpp"

int main(int argc, char** argv) { return app::runCommandLine(argc, argv, app::Timings{}); }
