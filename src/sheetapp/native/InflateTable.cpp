#include "InflateTable.h"

#include "DeflateFormat.h"

#include <cstring>

namespace sheetapp::native::inflate_table {

namespace df = deflate_format;

namespace {

constexpr uint32_t based(uint32_t base, uint32_t extraBits) { return kBase | base << 16 | extraBits; }

// One more than a code of len bits held bit-reversed (as the stream gives it, first bit lowest):
// the carry runs from bit len - 1 downwards. Zero after the last code of that length.
inline uint32_t nextReversed(uint32_t code, int len)
{
    uint32_t bit = 1u << (len - 1);
    while (code & bit)
        bit >>= 1;
    return bit ? (code & (bit - 1)) | bit : 0;
}

} // namespace

// Symbols 286 and 287 have codes in the fixed code but no meaning: reading one refuses the stream.
const std::array<uint32_t, 288> kLiteralLengthMeanings = [] {
    std::array<uint32_t, 288> m{};
    for (uint32_t s = 0; s < 256; ++s)
        m[s] = kLiteral | s << 16;
    m[df::kEndOfBlock] = kEnd;
    for (int c = 0; c < df::kLengthCodes; ++c)
        m[257 + c] = based(df::kLengthBase[c], df::kLengthExtra[c]);
    return m;
}();

const std::array<uint32_t, 30> kDistanceMeanings = [] {
    std::array<uint32_t, 30> m{};
    for (int c = 0; c < df::kDistanceCodes; ++c)
        m[c] = based(df::kDistanceBase[c], df::kDistanceExtra[c]);
    return m;
}();

// A code length symbol is its own value; its repeat bits are read by the caller.
const std::array<uint32_t, 19> kCodeLengthMeanings = [] {
    std::array<uint32_t, 19> m{};
    for (uint32_t s = 0; s < 19; ++s)
        m[s] = based(s, 0);
    return m;
}();

bool BuildTable(const uint8_t* lengths, int symbols, Meanings meanings, int rootBits, uint32_t* table)
{
    int count[df::kMaxCodeBits + 1] = {};
    for (int s = 0; s < symbols; ++s)
        ++count[lengths[s]];
    count[0] = 0;
    int left = 1; // codes of the current length still free
    for (int len = 1; len <= df::kMaxCodeBits; ++len) {
        left = (left << 1) - count[len];
        if (left < 0)
            return false;
    }
    const bool complete = left == 0;

    // The symbols in canonical order: by code length, then by symbol.
    int offset[df::kMaxCodeBits + 2] = {};
    for (int len = 1; len <= df::kMaxCodeBits; ++len)
        offset[len + 1] = offset[len] + count[len];
    uint16_t sorted[288];
    for (int s = 0; s < symbols; ++s)
        if (lengths[s] != 0)
            sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);

    const uint32_t rootSize = 1u << rootBits;
    // A complete code fills every entry; an incomplete one leaves some as codes the table lacks.
    if (!complete)
        std::memset(table, 0, rootSize * sizeof *table);

    uint32_t code = 0; // the next code, bit-reversed
    int i = 0;
    // Codes up to the root's length: each fills every root entry whose low bits are the code.
    for (int len = 1; len <= rootBits && len <= df::kMaxCodeBits; ++len) {
        for (int n = count[len]; n > 0; --n, ++i) {
            const uint32_t entry = meanings[sorted[i]] + (static_cast<uint32_t>(len) | static_cast<uint32_t>(len) << 8);
            for (uint32_t at = code; at < rootSize; at += 1u << len)
                table[at] = entry;
            code = nextReversed(code, len);
        }
    }
    // Longer codes: those that share their first rootBits bits are consecutive in canonical
    // order and share a subtable, indexed by the bits that follow. Its size is the least that
    // holds them: grown a bit at a time while the codes of the lengths it reaches do not fill it.
    int remaining[df::kMaxCodeBits + 1];
    std::memcpy(remaining, count, sizeof remaining);
    uint32_t next = rootSize;
    uint32_t prefix = rootSize; // none yet
    uint32_t subStart = 0;
    int subBits = 0;
    for (int len = rootBits + 1; len <= df::kMaxCodeBits; ++len) {
        for (; remaining[len] > 0; --remaining[len], ++i) {
            const uint32_t mask = rootSize - 1;
            if ((code & mask) != prefix) {
                prefix = code & mask;
                subBits = len - rootBits;
                for (int room = 1 << subBits; rootBits + subBits < df::kMaxCodeBits; ++subBits, room <<= 1) {
                    room -= remaining[rootBits + subBits];
                    if (room <= 0)
                        break;
                }
                subStart = next;
                next += 1u << subBits;
                if (!complete)
                    std::memset(table + subStart, 0, (size_t{1} << subBits) * sizeof *table);
                table[prefix] = kSubtable | static_cast<uint32_t>(subBits) << 8 | subStart << 16;
            }
            const uint32_t entry = meanings[sorted[i]] + (static_cast<uint32_t>(len) | static_cast<uint32_t>(len) << 8);
            for (uint32_t at = code >> rootBits; at < (1u << subBits); at += 1u << (len - rootBits))
                table[subStart + at] = entry;
            code = nextReversed(code, len);
        }
    }
    return true;
}

} // namespace sheetapp::native::inflate_table
