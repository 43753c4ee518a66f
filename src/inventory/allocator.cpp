#include "inventory/allocator.hpp"

#include <malloc.h>

#include <algorithm>
#include <thread>

namespace inventory {

// The allocator gives threads arenas of their own, up to eight per core, and each arena keeps
// its own scraps between the records it holds. With many tenants swept at once, many arenas
// would each hold a share of the stored estate, which would then take about a fifth more
// memory; one arena per core keeps it as with one tenant at a time.
//
// Blocks of 2 MiB and more (a large parser's buffers) are mapped apart and handed back to the
// system as soon as they are freed, only their written pages ever resident. By default the
// allocator raises that size each time such a block is freed, up to 32 MiB, and places the
// next ones among the small allocations: a sweep then leaves holes of several MiB that stay
// resident until the next trim, or for good where a small allocation that stays sits above
// them. Smaller blocks (the answers' bodies, up to a MiB or so) stay among the others, where
// the next answer reuses the pages they had instead of faulting fresh ones in.
void tuneAllocator() {
  mallopt(M_ARENA_MAX, static_cast<int>(std::max(2u, std::thread::hardware_concurrency())));
  constexpr int kMappedBlock = 2 * 1024 * 1024;
  mallopt(M_MMAP_THRESHOLD, kMappedBlock);
  // Fixing that size also fixes how much free memory at the top of the heap is kept rather
  // than handed back at once, at 128 KiB: each answer freed there would be handed back and
  // faulted in again by the next. Twice the mapped size, as the allocator's own rule sets it;
  // the trim after a sweep hands back all of it.
  mallopt(M_TRIM_THRESHOLD, 2 * kMappedBlock);
}

// Between sweeps the stored estate stays and everything else a sweep made is free; without a
// trim the allocator would keep that memory, in every arena, until the next sweep reuses it.
void returnFreeMemory() { malloc_trim(0); }

}  // namespace inventory
