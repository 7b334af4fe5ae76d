#pragma once
// The allocation policy of the programs: large buffers stay in the heap for reuse instead of
// being mapped as fresh zeroed pages for every part of every workbook, and worker threads share
// a couple of heaps instead of one per thread.
namespace platform {
void TuneAllocatorForWorkbooks();
}
