#pragma once
// The constants of the deflate format (RFC 1951, section 3.2.5) that both reading a stream's
// parse and writing blocks need.
#include <array>
#include <cstdint>

namespace sheetapp::native::deflate_format {

inline constexpr int kEndOfBlock = 256;
inline constexpr int kLengthCodes = 29;    // symbols 257-285
inline constexpr int kLiteralLengthSymbols = 286;
inline constexpr int kDistanceCodes = 30;
inline constexpr int kCodeLengthSymbols = 19;
inline constexpr int kMaxCodeBits = 15;
inline constexpr int kMaxCodeLengthBits = 7;
inline constexpr uint32_t kMinMatch = 3;
inline constexpr uint32_t kMaxMatch = 258;
inline constexpr uint32_t kWindow = 32768;

inline constexpr uint16_t kLengthBase[kLengthCodes] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t kLengthExtra[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint16_t kDistanceBase[kDistanceCodes] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                           33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t kDistanceExtra[kDistanceCodes] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block's header gives the code-length code's lengths.
inline constexpr uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};

// The length code (0-28, symbol 257 + code) of each match length 3-258.
inline constexpr std::array<uint8_t, kMaxMatch + 1> kLengthCodeOf = [] {
    std::array<uint8_t, kMaxMatch + 1> of{};
    for (int code = 0; code < kLengthCodes; ++code) {
        const uint32_t last = code + 1 < kLengthCodes ? kLengthBase[code + 1] - 1u : kMaxMatch;
        for (uint32_t len = kLengthBase[code]; len <= last; ++len)
            of[len] = static_cast<uint8_t>(code);
    }
    return of;
}();

// The distance code (0-29) of a distance 1-32768.
constexpr int distanceCode(uint32_t distance)
{
    const uint32_t d = distance - 1;
    if (d < 4)
        return static_cast<int>(d);
    const int high = 31 - __builtin_clz(d);
    return 2 * high + static_cast<int>((d >> (high - 1)) & 1);
}

// The codes of a canonical code with these lengths (0: no code), bit-reversed: deflate writes a
// code's most significant bit first into a stream read least significant bit first.
inline void canonicalCodes(const uint8_t* lengths, int n, uint16_t* codes)
{
    std::array<uint32_t, kMaxCodeBits + 2> count{}, next{};
    for (int s = 0; s < n; ++s)
        ++count[lengths[s]];
    count[0] = 0;
    uint32_t code = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    for (int s = 0; s < n; ++s) {
        const int len = lengths[s];
        const uint32_t c = len == 0 ? 0 : next[len]++;
        uint32_t reversed = 0;
        for (int i = 0; i < len; ++i)
            reversed |= ((c >> i) & 1) << (len - 1 - i);
        codes[s] = static_cast<uint16_t>(reversed);
    }
}

// The fixed code's lengths for literal/length symbols (all 288) and distances (all 30, 5 bits).
constexpr uint8_t fixedLiteralLengthBits(int symbol)
{
    return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
}
inline constexpr uint8_t kFixedDistanceBits = 5;

// distanceCode as a table, for the writer's loop over every match: the codes of distances 1-256
// by distance - 1, then those of 257-32768 by (distance - 1) >> 7 (256 + that index), since
// every code above 15 covers a multiple of 128 distances.
inline constexpr std::array<uint8_t, 512> kDistanceCodeTable = [] {
    std::array<uint8_t, 512> table{};
    for (uint32_t d = 1; d <= 256; ++d)
        table[d - 1] = static_cast<uint8_t>(distanceCode(d));
    for (uint32_t i = 2; i < 256; ++i)
        table[256 + i] = static_cast<uint8_t>(distanceCode((i << 7) + 1));
    return table;
}();

constexpr int tableDistanceCode(uint32_t distance)
{
    const uint32_t d = distance - 1;
    return kDistanceCodeTable[d < 256 ? d : 256 + (d >> 7)];
}

static_assert([] {
    for (uint32_t d = 1; d <= kWindow; ++d)
        if (tableDistanceCode(d) != distanceCode(d))
            return false;
    return true;
}());

} // namespace sheetapp::native::deflate_format
