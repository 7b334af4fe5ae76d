#pragma once
// Buffers and engine states that one thread's parts use one after another. They are taken from
// the thread's spares and given back when the part is done, so a run of many small workbooks
// allocates them once per thread instead of once per part (and never faults them in again).
#include <memory>
#include <vector>

namespace sheetapp::native {

template <typename T>
class Reused {
public:
    Reused() : item_(take()) {}
    ~Reused() { giveBack(std::move(item_)); }
    Reused(const Reused&) = delete;
    Reused& operator=(const Reused&) = delete;

    T& operator*() { return *item_; }
    T* operator->() { return item_.get(); }

private:
    // Parts open at once on one thread (a sheet and its shared strings, a copy being checked):
    // a few, never many.
    static constexpr size_t kSpares = 4;
    static std::vector<std::unique_ptr<T>>& spares()
    {
        thread_local std::vector<std::unique_ptr<T>> kept;
        return kept;
    }
    static std::unique_ptr<T> take()
    {
        auto& kept = spares();
        if (kept.empty())
            return std::make_unique<T>();
        std::unique_ptr<T> item = std::move(kept.back());
        kept.pop_back();
        return item;
    }
    static void giveBack(std::unique_ptr<T> item)
    {
        auto& kept = spares();
        if (kept.size() < kSpares)
            kept.push_back(std::move(item));
    }

    std::unique_ptr<T> item_;
};

} // namespace sheetapp::native
