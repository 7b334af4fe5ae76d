#pragma once
// Tables that decode a deflate stream's canonical Huffman codes in one lookup, two for the rare
// codes longer than the table's root. An entry says at once what a code means (a literal byte, a
// match length or distance with the count of extra bits after it, the end of a block) and how
// many bits it takes, so that the reader's inner loop does no arithmetic on symbols.
#include <array>
#include <cstddef>
#include <cstdint>

namespace sheetapp::native::inflate_table {

// An entry (32 bits):
//   bits 0-4    the bits to take from the stream: the code and, after it, its extra bits
//   bits 8-11   the code's own length (the extra bits begin there); for a subtable link, the
//               count of bits past the root that index the subtable
//   bits 12-15  what it is: one of the flags below, or none for a symbol the format forbids
//   bits 16-31  the literal byte, the length or distance base, a code length symbol, or the
//               subtable's first entry
// A zero entry is a code the table lacks (an incomplete code).
inline constexpr uint32_t kLiteral = 0x1000;
inline constexpr uint32_t kBase = 0x2000; // base + extra bits: a match length, a distance, a code length symbol
inline constexpr uint32_t kEnd = 0x4000;
inline constexpr uint32_t kSubtable = 0x8000;

inline constexpr unsigned takenBits(uint32_t entry) { return entry & 31; }

// The value an entry decodes to from the bits that begin with its code: the base plus the extra
// bits that follow the code.
inline uint32_t valueOf(uint32_t entry, uint64_t bits)
{
    const uint64_t taken = bits & ((uint64_t{1} << takenBits(entry)) - 1);
    return (entry >> 16) + static_cast<uint32_t>(taken >> ((entry >> 8) & 15));
}

// What each symbol of an alphabet means, without the code's length (the table adds it): the
// count of extra bits in bits 0-4, the flag and the value.
using Meanings = const uint32_t*;
extern const std::array<uint32_t, 288> kLiteralLengthMeanings;
extern const std::array<uint32_t, 30> kDistanceMeanings;
extern const std::array<uint32_t, 19> kCodeLengthMeanings;

// Fills table (root entries, then subtables) for the code of these lengths. False when the
// lengths over-subscribe the code; an incomplete code is accepted, its missing codes left zero.
bool BuildTable(const uint8_t* lengths, int symbols, Meanings meanings, int rootBits, uint32_t* table);

// A table for an alphabet of up to Symbols symbols with codes of up to MaxBits bits. Each long
// code's subtable holds at most 2^(MaxBits - RootBits) entries, and there are no more subtables
// than long codes, so the array's size holds any code, complete or not.
template <int RootBits, int Symbols, int MaxBits = 15>
class Table {
public:
    bool build(const uint8_t* lengths, int symbols, Meanings meanings)
    {
        static_assert((sizeof entries_ / sizeof entries_[0]) <= 0x10000, "a subtable's first entry must fit in 16 bits");
        return BuildTable(lengths, symbols, meanings, RootBits, entries_.data());
    }

    // The entry of the code at the start of bits, which hold at least the longest code's bits.
    uint32_t lookup(uint64_t bits) const
    {
        uint32_t e = entries_[bits & ((1u << RootBits) - 1)];
        if (e & kSubtable) [[unlikely]]
            e = entries_[(e >> 16) + ((bits >> RootBits) & ((1u << ((e >> 8) & 15)) - 1))];
        return e;
    }

private:
    static constexpr std::size_t kSubtableEntries = MaxBits > RootBits ? std::size_t{Symbols} << (MaxBits - RootBits) : 0;
    std::array<uint32_t, (std::size_t{1} << RootBits) + kSubtableEntries> entries_;
};

} // namespace sheetapp::native::inflate_table
