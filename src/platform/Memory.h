#pragma once
// The allocation policy of the programs: buffers freed after one part or one workbook stay in the
// heap for the next instead of being given back and faulted in again, and worker threads share a
// couple of heaps instead of one per thread.
namespace platform {
// Call first in main, before any thread starts. False when the C library refused a setting.
bool TuneAllocatorForWorkbooks();
}
