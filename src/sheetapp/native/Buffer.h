#pragma once
// A fixed-size byte buffer that is not zero-filled: the inflate, deflate and read buffers are
// written before they are read, and clearing megabytes per part showed up in profiles.
#include <cstddef>
#include <memory>

namespace sheetapp::native {

template <typename T = char>
class Buffer {
public:
    explicit Buffer(size_t size) : data_(new T[size]), size_(size) {}
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    size_t size() const { return size_; }

private:
    std::unique_ptr<T[]> data_;
    size_t size_;
};

} // namespace sheetapp::native
