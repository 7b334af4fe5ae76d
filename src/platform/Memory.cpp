#include "Memory.h"

#include <malloc.h>

namespace platform {

void TuneAllocatorForWorkbooks()
{
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_ARENA_MAX, 2);
}

} // namespace platform
