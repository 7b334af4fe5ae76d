#pragma once
// Limits that keep a hostile or damaged package from exhausting memory or time.
#include <cstdint>

namespace sheetapp::native {

// No part we read may inflate beyond this. A worksheet of a million rows by sixteen columns of
// numbers is about 1 GiB of XML, so 2 GiB leaves room for every real workbook.
inline constexpr uint64_t kMaxInflatedPartBytes = uint64_t{2} << 30;

// Legitimate sheets of empty styled cells compress several hundred times (measured: 350x to
// 700x); a part above this ratio and above kRatioCheckFloorBytes is treated as a zip bomb.
inline constexpr uint64_t kMaxCompressionRatio = 2000;
inline constexpr uint64_t kRatioCheckFloorBytes = uint64_t{64} << 20;

// Shared strings and small parts (workbook, relationships, tables) are read whole.
inline constexpr uint64_t kMaxWholePartBytes = uint64_t{1} << 30;

inline constexpr uint64_t kMaxEntries = 100000;

// A cell holds at most this many characters.
inline constexpr size_t kMaxCellCharacters = 32767;

} // namespace sheetapp::native
