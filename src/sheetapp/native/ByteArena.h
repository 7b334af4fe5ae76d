#pragma once
// Bytes appended one after another, for many small texts held for a long time. It grows with
// realloc, which moves a large block's pages instead of copying them: growing never holds an old
// and a new copy at once, and the room not yet written takes address space, not memory.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace sheetapp::native {

class ByteArena {
public:
    ByteArena() = default;
    ByteArena(const ByteArena& other) { append(other.view()); }
    ByteArena(ByteArena&& other) noexcept { swap(other); }
    ByteArena& operator=(ByteArena other) noexcept
    {
        swap(other);
        return *this;
    }
    ~ByteArena() { std::free(data_); }

    void append(std::string_view bytes)
    {
        if (bytes.size() > capacity_ - size_)
            grow(size_ + bytes.size());
        if (!bytes.empty())
            std::memcpy(data_ + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    size_t size() const { return size_; }
    std::string_view view() const { return {data_, size_}; }

private:
    void grow(size_t needed)
    {
        size_t capacity = capacity_ < 4096 ? 4096 : capacity_ + capacity_ / 2;
        if (capacity < needed)
            capacity = needed;
        void* p = std::realloc(data_, capacity);
        if (!p)
            throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        capacity_ = capacity;
    }
    void swap(ByteArena& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

} // namespace sheetapp::native
