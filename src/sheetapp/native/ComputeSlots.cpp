#include "ComputeSlots.h"

namespace sheetapp::native {

namespace {
thread_local ComputeSlots* heldByThisThread = nullptr;
}

void ComputeSlots::acquire()
{
    std::unique_lock<std::mutex> guard(lock_);
    freed_.wait(guard, [&] { return free_ > 0; });
    --free_;
}

void ComputeSlots::release(bool forDisk)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++free_;
        waitsForDisk_ += forDisk ? 1 : 0;
    }
    freed_.notify_one();
}

size_t ComputeSlots::waitsForDisk()
{
    std::lock_guard<std::mutex> guard(lock_);
    return waitsForDisk_;
}

ComputeSlots::Held::Held(ComputeSlots& slots) : slots_(slots), outer_(heldByThisThread)
{
    slots_.acquire();
    heldByThisThread = &slots_;
}

ComputeSlots::Held::~Held()
{
    heldByThisThread = outer_;
    slots_.release();
}

// While the thread waits it holds no slot, so that a wait within a wait gives nothing up twice.
WaitingOnDisk::WaitingOnDisk() : slots_(heldByThisThread)
{
    if (slots_) {
        heldByThisThread = nullptr;
        slots_->release(true);
    }
}

WaitingOnDisk::~WaitingOnDisk()
{
    if (slots_) {
        slots_->acquire();
        heldByThisThread = slots_;
    }
}

} // namespace sheetapp::native
