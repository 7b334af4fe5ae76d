// The batch's compute slots: no more workers compute at once than there are slots, and a worker
// waiting for the disk lets another take its slot meanwhile, taking one again before it goes on.
#include "sheetapp/native/ComputeSlots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using sheetapp::native::ComputeSlots;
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
