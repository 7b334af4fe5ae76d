#include "Memory.h"

#include <malloc.h>

namespace platform {

bool TuneAllocatorForWorkbooks()
{
    // Blocks below 64 MiB come from the heap instead of fresh zeroed mappings, and up to 64 MiB of
    // freed memory stays in the heap. glibc's default gives back everything above 128 KiB at the
    // top of a heap on each free, so every part of every workbook faulted its buffers in again
    // (a dozen madvise calls and a hundred page faults per small workbook). Memory beyond that
    // is still returned, so one huge workbook does not keep a run at its peak.
    constexpr int kKeep = 64 << 20;
    bool accepted = mallopt(M_MMAP_THRESHOLD, kKeep) == 1;
    accepted = mallopt(M_TRIM_THRESHOLD, kKeep) == 1 && accepted;
    // Worker threads share two heaps instead of one each: fewer heaps to keep warm.
    accepted = mallopt(M_ARENA_MAX, 2) == 1 && accepted;
    return accepted;
}

} // namespace platform
