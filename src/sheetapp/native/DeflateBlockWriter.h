#pragma once
// Writes a raw deflate stream from a parse that is already made: the caller says, in order,
// which bytes of the content are literals and which are copies from earlier, and the writer
// chooses each block's codes (a Huffman code of its own, the fixed code, or stored bytes,
// whichever is smallest).
#include "DeflateFormat.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
        const auto* p = reinterpret_cast<const unsigned char*>(content_.data()) + position_;
        for (size_t i = 0; i < n; ++i) {
            symbols_.push_back(p[i]);
            ++literalFrequency_[p[i]];
        }
        position_ += n;
        if (symbols_.size() >= kBlockSymbols)
            writeBlock(false);
    }

    // The next `length` bytes (3-258) as a copy from `distance` bytes back (1-32768).
    void match(uint32_t length, uint32_t distance)
    {
        if (length > content_.size() - position_ || distance > position_) {
            overran_ = true;
            return;
        }
        const int lc = deflate_format::kLengthCodeOf[length];
        const int dc = deflate_format::distanceCode(distance);
        symbols_.push_back(kMatch | length << 16 | (distance - 1));
        ++literalFrequency_[257 + lc];
        ++distanceFrequency_[dc];
        extraBits_ += deflate_format::kLengthExtra[lc] + deflate_format::kDistanceExtra[dc];
        position_ += length;
        if (symbols_.size() >= kBlockSymbols)
            writeBlock(false);
    }
    // Writes the last block. Every byte of the content must have been given.
    void finish();

    size_t position() const { return position_; }
    // A literal or copy was asked for beyond the content's end, or before its beginning: it
    // was not taken, and the stream must not be used.
    bool overran() const { return overran_; }

private:
    static constexpr uint32_t kMatch = 0x80000000u;
    // Symbols gathered before a block is written: as many as zlib gathers, so that a parse zlib
    // made gets blocks of about the same extent.
    static constexpr size_t kBlockSymbols = 16384;

    void writeBlock(bool last);
    // Bits go into out_ through used_: room for a block is made before it is written, and out_
    // is cut to what was written at the end.
    [[gnu::always_inline]] void put(uint64_t bits, int count)
    {
        bits_ |= bits << bitCount_;
        bitCount_ += count;
        if (bitCount_ >= 32) {
            char* at = out_.data() + used_;
            at[0] = static_cast<char>(bits_);
            at[1] = static_cast<char>(bits_ >> 8);
            at[2] = static_cast<char>(bits_ >> 16);
            at[3] = static_cast<char>(bits_ >> 24);
            used_ += 4;
            bits_ >>= 32;
            bitCount_ -= 32;
        }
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
    // The block's symbols: a literal byte (< 256), or kMatch | length << 16 | (distance - 1).
    std::vector<uint32_t> symbols_;
    uint32_t literalFrequency_[286] = {};
    uint32_t distanceFrequency_[30] = {};
    uint64_t extraBits_ = 0;  // the length and distance extra bits of the block
    uint64_t bits_ = 0;
    int bitCount_ = 0;
    bool overran_ = false;
};

} // namespace sheetapp::native
