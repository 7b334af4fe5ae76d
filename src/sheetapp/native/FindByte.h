#pragma once
#include <cstring>
#include <string_view>

namespace sheetapp::native {

// The first c in data at or after from, or npos. Markup and cell values are mostly a few bytes
// long: those are looked at one by one, and memchr takes the longer stretches, where its cost of
// setting out pays.
inline size_t findByte(std::string_view data, size_t from, char c)
{
    const size_t near = std::min(data.size(), from + 16);
    for (size_t i = from; i < near; ++i)
        if (data[i] == c)
            return i;
    if (near >= data.size())
        return std::string_view::npos;
    const void* at = std::memchr(data.data() + near, c, data.size() - near);
    return at ? static_cast<size_t>(static_cast<const char*>(at) - data.data()) : std::string_view::npos;
}

} // namespace sheetapp::native
