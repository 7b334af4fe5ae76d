#pragma once
// A batch runs more workers than it lets compute at once. A worker holds a slot while it works on
// a workbook and gives it up while it waits for the disk to take a saved file (the wait is the
// device's, not the processor's), so that another worker computes meanwhile.
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace sheetapp::native {

class ComputeSlots {
public:
    explicit ComputeSlots(size_t count) : free_(count) {}
    ComputeSlots(const ComputeSlots&) = delete;
    ComputeSlots& operator=(const ComputeSlots&) = delete;

    // How many times a worker gave its slot up to wait for the disk.
    size_t waitsForDisk();

    // One slot, held by the calling thread while this lives.
    class Held {
    public:
        explicit Held(ComputeSlots& slots);
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        ComputeSlots& slots_;
        ComputeSlots* outer_;
    };

private:
    friend class WaitingOnDisk;
    void acquire();
    void release(bool forDisk = false);

    std::mutex lock_;
    std::condition_variable freed_;
    size_t free_;
    size_t waitsForDisk_ = 0;
};

// Around a wait for the disk (a saved file synced, a source not in memory read): the calling
// thread's slot, if it holds one, is given up for the wait and taken again after it. A thread
// without a slot (the window's run) waits as it is.
class WaitingOnDisk {
public:
    WaitingOnDisk();
    ~WaitingOnDisk();
    WaitingOnDisk(const WaitingOnDisk&) = delete;
    WaitingOnDisk& operator=(const WaitingOnDisk&) = delete;

private:
    ComputeSlots* slots_;
};

} // namespace sheetapp::native
