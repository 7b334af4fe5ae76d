#pragma once
// Reads a raw deflate stream as the compressor wrote it: not its bytes but its parse, the run of
// literals and back-references (LZ77 tokens) that produce them. A part we rewrite in a few
// places can then be compressed again by keeping that parse wherever its bytes are unchanged
// (Redeflate.h), instead of searching every byte for matches anew.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sheetapp::native {

// distance 0: `length` literal bytes; otherwise a copy of `length` bytes (3-258) from `distance`
// bytes back (1-32768).
struct DeflateToken {
    uint32_t length;
    uint32_t distance;
};

struct DeflateParse {
    std::vector<DeflateToken> tokens;
    uint64_t size = 0;         // bytes the tokens produce
    uint64_t storedBytes = 0;  // of them, bytes the compressor stored without compressing
};

// Reads a whole stream; false when it is not a complete, valid deflate stream producing exactly
// expectedSize bytes (the caller then compresses afresh). Bits after the final block are ignored.
// With bytes, the stream is also inflated into it: one pass gives a part and its parse.
bool ReadDeflateParse(std::string_view stream, uint64_t expectedSize, DeflateParse& parse,
                      std::string* bytes = nullptr);

} // namespace sheetapp::native
