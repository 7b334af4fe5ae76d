// The batch's compute slots: no more workers compute at once than there are slots, and a worker
// waiting for the disk lets another take its slot meanwhile, taking one again before it goes on.
#include "sheetapp/native/ComputeSlots.h"
#include "sheetapp/native/SourceFile.h"
#include "support/TestWorkbook.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using sheetapp::native::ComputeSlots;
using sheetapp::native::SourceFile;
using sheetapp::native::WaitingOnDisk;
using namespace std::chrono_literals;

namespace {

// How many workers compute at once, and the most that ever did: each holds its slot for a moment.
struct AtOnce {
    std::atomic<int> inside{0}, most{0};
    void compute(std::chrono::microseconds forHowLong)
    {
        const int now = ++inside;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(forHowLong);
        --inside;
    }
};

} // namespace

TEST(ComputeSlots, NoMoreComputeAtOnceThanThereAreSlots)
{
    ComputeSlots slots(2);
    AtOnce atOnce;
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                const ComputeSlots::Held held(slots);
                atOnce.compute(200us);
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(atOnce.most.load(), 2);
}

TEST(ComputeSlots, AWorkerWaitingForTheDiskLetsAnotherCompute)
{
    ComputeSlots slots(1);
    std::promise<void> waiting, secondDone, release;
    std::atomic<bool> firstBack{false};
    std::thread first([&] {
        const ComputeSlots::Held held(slots);
        {
            const WaitingOnDisk wait;
            waiting.set_value();
            release.get_future().wait();
        }
        firstBack = true; // holds a slot again
    });
    waiting.get_future().wait();
    std::thread second([&] {
        const ComputeSlots::Held held(slots); // the first worker's slot, while it waits
        secondDone.set_value();
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(firstBack.load()) << "the first worker went on without a slot";
    });
    auto done = secondDone.get_future();
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
    release.set_value();
    second.join();
    first.join();
    EXPECT_TRUE(firstBack.load());
}

TEST(ComputeSlots, AThreadWithoutASlotWaitsAsItIs)
{
    ComputeSlots slots(1);
    const ComputeSlots::Held held(slots); // this thread's: a thread without one must not wait for it
    std::promise<bool> taken;
    std::thread third([&] {
        const WaitingOnDisk wait;
        taken.set_value(true);
    });
    EXPECT_EQ(taken.get_future().wait_for(10s), std::future_status::ready);
    third.join();
}

TEST(ComputeSlots, AWaitWithinAWaitGivesTheSlotUpOnce)
{
    ComputeSlots slots(1);
    AtOnce atOnce;
    const ComputeSlots::Held held(slots);
    {
        const WaitingOnDisk outer;
        const WaitingOnDisk inner; // gives nothing more: one slot is free, not two
        std::vector<std::thread> others;
        for (int t = 0; t < 2; ++t)
            others.emplace_back([&] {
                const ComputeSlots::Held slot(slots);
                atOnce.compute(20ms);
            });
        for (auto& o : others)
            o.join();
    }
    EXPECT_EQ(atOnce.most.load(), 1);
}

namespace {

// Drops the file's pages from memory, as time and other programs do; false when the file system
// keeps them (a file system in memory).
bool DropFromMemory(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    const size_t size = static_cast<size_t>(::lseek(fd, 0, SEEK_END));
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    bool dropped = map != MAP_FAILED;
    if (dropped) {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> resident((size + page - 1) / page);
        dropped = ::mincore(map, size, resident.data()) == 0
            && std::none_of(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
        ::munmap(map, size);
    }
    ::close(fd);
    return dropped;
}

} // namespace

// A source in memory is read at once; one the device has to read gives the worker's slot up while
// it is read, as a save does while its file is synced. Either way the bytes are the file's.
TEST(ComputeSlots, AWorkerReadingASourceFromTheDeviceLetsAnotherCompute)
{
    testing_support::TempDir dir;
    const std::filesystem::path path = dir / "source.xlsx";
    std::string bytes(300000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 % 251);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    auto readHoldingASlot = [&](ComputeSlots& slots) {
        const ComputeSlots::Held held(slots);
        const auto source = SourceFile::open(path);
        std::string read(bytes.size(), '\0');
        EXPECT_EQ(source->readAt(0, read.data(), read.size()), bytes.size());
        EXPECT_TRUE(read == bytes);
    };
    ComputeSlots warm(1);
    readHoldingASlot(warm); // just written: in memory
    EXPECT_EQ(warm.waitsForDisk(), 0u);
    if (!DropFromMemory(path))
        GTEST_SKIP() << "the file system keeps " << path << " in memory";
    ComputeSlots cold(1);
    readHoldingASlot(cold);
    EXPECT_GE(cold.waitsForDisk(), 1u);
}
