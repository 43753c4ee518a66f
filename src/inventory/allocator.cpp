#include "inventory/allocator.hpp"

#include <malloc.h>

#include <algorithm>
#include <thread>

namespace inventory {

// The allocator gives threads arenas of their own, up to eight per core, and each arena keeps
// its own scraps between the records it holds. With many tenants swept at once, many arenas
// would each hold a share of the stored estate, which would then take about a fifth more
// memory; one arena per core keeps it as with one tenant at a time.
void limitAllocatorArenas() {
  mallopt(M_ARENA_MAX, static_cast<int>(std::max(2u, std::thread::hardware_concurrency())));
}

// Between sweeps the stored estate stays and everything else a sweep made is free; without a
// trim the allocator would keep that memory, in every arena, until the next sweep reuses it.
void returnFreeMemory() { malloc_trim(0); }

}  // namespace inventory
