/*
 * Hands out a value-initialized Timings, so its members keep their own defaults.
 */
#include "timings.hpp"

Timings processTimings() { return {}; }
