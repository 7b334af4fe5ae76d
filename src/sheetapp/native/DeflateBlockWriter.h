#pragma once
// Writes a raw deflate stream from a parse that is already made: the caller says, in order,
// which bytes of the content are literals and which are copies from earlier, and the writer
// chooses each block's codes (a Huffman code of its own, the fixed code, or stored bytes,
// whichever is smallest).
#include "DeflateFormat.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace sheetapp::native {

class DeflateBlockWriter {
public:
    // content: every byte the stream will produce; out: where the stream is appended.
    DeflateBlockWriter(std::string_view content, std::string& out);

    // The next n bytes of the content, as literals.
    void literals(size_t n)
    {
        if (n > content_.size() - position_) {
            overran_ = true;
            return;
        }
        literalsWithin(n);
    }

    // The next `length` bytes (3-258) as a copy from `distance` bytes back (1-32768).
    void match(uint32_t length, uint32_t distance)
    {
        if (length - deflate_format::kMinMatch > deflate_format::kMaxMatch - deflate_format::kMinMatch
            || distance - 1 >= std::min<size_t>(position_, deflate_format::kWindow) || length > content_.size() - position_) {
            overran_ = true;
            return;
        }
        matchWithin(length, distance);
    }

    // As literals() and match(), for a caller that has made sure the bytes lie within the
    // content, the length is 3-258 and the distance 1-32768 and no more than the bytes given.
    void literalsWithin(size_t n)
    {
        if (count_ + n > capacity_)
            grow(count_ + n);
        const auto* p = reinterpret_cast<const unsigned char*>(content_.data()) + position_;
        uint32_t* to = symbols_.get() + count_;
        for (size_t i = 0; i < n; ++i) {
            to[i] = p[i];
            ++literalFrequency_[p[i]];
        }
        count_ += n;
        position_ += n;
        if (count_ >= kBlockSymbols)
            writeBlock(false);
    }
    void matchWithin(uint32_t length, uint32_t distance)
    {
        const uint32_t dc = static_cast<uint32_t>(deflate_format::tableDistanceCode(distance));
        ++literalFrequency_[257 + deflate_format::kLengthCodeOf[length]];
        ++distanceFrequency_[dc];
        // symbols_ always has room for one more: it is never shorter than a block's symbols.
        symbols_[count_++] = kMatch | dc << kCodeShift | length << kLengthShift | (distance - 1);
        position_ += length;
        if (count_ >= kBlockSymbols)
            writeBlock(false);
    }

    // Writes the last block. Every byte of the content must have been given.
    void finish();

    size_t position() const { return position_; }
    // A literal or copy was asked for beyond the content's end, or before its beginning: it
    // was not taken, and the stream must not be used.
    bool overran() const { return overran_; }

private:
    // A match's symbol: kMatch | distance code << kCodeShift | length << kLengthShift | distance - 1.
    static constexpr uint32_t kMatch = 0x80000000u;
    static constexpr int kCodeShift = 25, kLengthShift = 15;
    // Symbols gathered before a block is written: as many as zlib gathers, so that a parse zlib
    // made gets blocks of about the same extent.
    static constexpr size_t kBlockSymbols = 16384;

    void writeBlock(bool last);
    void grow(size_t capacity);
    // Bits go into a buffer of 64 and are stored 8 bytes at a time, of which only the whole bytes
    // count: up to 56 bits can be put at once, since fewer than 8 are left waiting after each put.
    // Room for a block (and 8 bytes more) is made in out_ before it is written, and out_ is cut to
    // what was written at the end.
    struct BitOut {
        uint64_t bits;
        int count;
        char* at;
        [[gnu::always_inline]] void put(uint64_t value, int n)
        {
            static_assert(std::endian::native == std::endian::little, "the buffer is stored in deflate's bit order");
            bits |= value << count;
            count += n;
            std::memcpy(at, &bits, sizeof bits);
            at += count >> 3;
            bits >>= count & ~7;
            count &= 7;
        }
    };
    void put(uint64_t bits, int count)
    {
        BitOut o{bits_, bitCount_, out_.data() + used_};
        o.put(bits, count);
        bits_ = o.bits;
        bitCount_ = o.count;
        used_ = static_cast<size_t>(o.at - out_.data());
    }
    void makeRoom(size_t bytes)
    {
        if (out_.size() < used_ + bytes)
            out_.resize(used_ + bytes);
    }
    void alignToByte();

    std::string_view content_;
    std::string& out_;
    size_t used_;             // bytes of out_ written
    size_t position_ = 0;     // bytes of the content given so far
    size_t blockBegin_ = 0;   // the first byte of the block being gathered
    // The block's symbols: a literal byte (< 256), or a match as above; count_ of them given,
    // room for capacity_ (never fewer than a block's, so that a match always fits).
    std::unique_ptr<uint32_t[]> symbols_;
    size_t count_ = 0;
    size_t capacity_ = 0;
    uint32_t literalFrequency_[286] = {};
    uint32_t distanceFrequency_[30] = {};
    uint64_t bits_ = 0;
    int bitCount_ = 0;
    bool overran_ = false;
};

} // namespace sheetapp::native
