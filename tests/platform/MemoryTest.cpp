// The allocator as the programs set it up: a part's buffers, freed, stay in the heap for the next
// part instead of going back to the system and being faulted in again.
#include "platform/Memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace {

TEST(Memory, BuffersOfAPartStayInTheHeapWhenFreed)
{
    // In a fresh process, as a program starts: the settings apply to the whole process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool accepted = platform::TuneAllocatorForWorkbooks();
            const size_t size = size_t{8} << 20; // an inflated piece of a large sheet
            // Called through volatile pointers: the compiler may not drop an allocation it can see unused.
            void* (*volatile allocate)(size_t) = std::malloc;
            void (*volatile release)(void*) = std::free;
            const struct mallinfo2 before = mallinfo2();
            char* buffer = static_cast<char*>(allocate(size));
            std::memset(buffer, 1, size);
            const struct mallinfo2 held = mallinfo2();
            release(buffer);
            const struct mallinfo2 after = mallinfo2();
            const bool fromTheHeap = held.hblkhd == before.hblkhd; // not a mapping of its own
            const bool kept = after.arena == held.arena;           // not trimmed off the heap
            std::exit(accepted && fromTheHeap && kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
