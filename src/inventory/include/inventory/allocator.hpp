// How the exporter's process uses the C library's allocator, in one place: the estate it keeps
// is written by many threads at once and replaced sweep after sweep, and the allocator's
// defaults would keep far more memory for it than it holds.
#pragma once

namespace inventory {

// One arena per core (at least two) instead of up to eight, and large blocks mapped apart:
// call once, at start, before any thread of the exporter's own starts.
void tuneAllocator();

// Hands the memory the allocator holds free back to the system: after a sweep, when the
// answers, parsers and replaced lists of the sweep are gone.
void returnFreeMemory();

}  // namespace inventory
