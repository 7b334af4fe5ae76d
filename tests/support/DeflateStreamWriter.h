#pragma once
// Writes raw deflate streams symbol by symbol with codes the test chooses, for streams no
// compressor writes on purpose: codes of up to 15 bits, copies of every distance and length at
// a chosen place. What it writes is checked by zlib in the tests, so it is not trusted alone.
#include "sheetapp/native/DeflateFormat.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A token as written: distance 0 for one literal byte (length is the byte), else a copy.
struct WrittenToken {
    uint32_t length;
    uint32_t distance;
};

class DeflateStreamWriter {
public:
    // A whole block with the fixed code.
    void fixedBlock(const std::vector<WrittenToken>& tokens, bool last)
    {
        beginFixedBlock(last);
        write(tokens);
        endBlock();
    }

    // A whole block with a code of its own (see beginDynamicBlock).
    void dynamicBlock(const std::vector<uint8_t>& literalBits, const std::vector<uint8_t>& distanceBits,
                      const std::vector<WrittenToken>& tokens, bool last)
    {
        beginDynamicBlock(literalBits, distanceBits, last);
        write(tokens);
        endBlock();
    }

    void beginFixedBlock(bool last)
    {
        namespace df = sheetapp::native::deflate_format;
        std::vector<uint8_t> literalBits(288), distanceBits(30, df::kFixedDistanceBits);
        for (int s = 0; s < 288; ++s)
            literalBits[s] = df::fixedLiteralLengthBits(s);
        bits(last ? 1 : 0, 1);
        bits(1, 2);
        useCodes(literalBits, distanceBits);
    }

    // 286 literal/length and 30 distance code lengths (0: no code), sent with a code length
    // code of 4 bits for each of the lengths 0-15.
    void beginDynamicBlock(const std::vector<uint8_t>& literalBits, const std::vector<uint8_t>& distanceBits, bool last)
    {
        namespace df = sheetapp::native::deflate_format;
        bits(last ? 1 : 0, 1);
        bits(2, 2);
        bits(static_cast<uint32_t>(literalBits.size() - 257), 5);
        bits(static_cast<uint32_t>(distanceBits.size() - 1), 5);
        bits(df::kCodeLengthSymbols - 4, 4);
        uint8_t codeLengthBits[df::kCodeLengthSymbols] = {};
        for (int s = 0; s < 16; ++s)
            codeLengthBits[s] = 4;
        for (int i = 0; i < df::kCodeLengthSymbols; ++i)
            bits(codeLengthBits[df::kCodeLengthOrder[i]], 3);
        uint16_t codeLengthCodes[df::kCodeLengthSymbols];
        df::canonicalCodes(codeLengthBits, df::kCodeLengthSymbols, codeLengthCodes);
        for (uint8_t len : literalBits)
            bits(codeLengthCodes[len], 4);
        for (uint8_t len : distanceBits)
            bits(codeLengthCodes[len], 4);
        useCodes(literalBits, distanceBits);
    }

    // Tokens in the block begun, with its codes.
    void write(const std::vector<WrittenToken>& tokens)
    {
        namespace df = sheetapp::native::deflate_format;
        for (const WrittenToken& t : tokens) {
            if (t.distance == 0) {
                symbol(static_cast<int>(t.length));
                continue;
            }
            const int lengthCode = df::kLengthCodeOf.at(t.length);
            symbol(257 + lengthCode);
            bits(t.length - df::kLengthBase[lengthCode], df::kLengthExtra[lengthCode]);
            const int distanceCode = df::distanceCode(t.distance);
            bits(distanceCodes_.at(distanceCode), distanceBits_.at(distanceCode));
            bits(t.distance - df::kDistanceBase[distanceCode], df::kDistanceExtra[distanceCode]);
        }
    }

    void endBlock() { symbol(sheetapp::native::deflate_format::kEndOfBlock); }

    // A stored block of these bytes.
    void storedBlock(const std::string& bytes, bool last)
    {
        bits(last ? 1 : 0, 1);
        bits(0, 2);
        if (used_ > 0)
            bits(0, 8 - used_);
        const auto n = static_cast<uint32_t>(bytes.size());
        bits(n, 16);
        bits(~n & 0xffff, 16);
        out_ += bytes;
    }

    // Bits as they are, for codes a block's code lacks.
    void rawBits(uint32_t v, int n) { bits(v, n); }

    // The stream, its last byte padded with zero bits.
    std::string finish()
    {
        if (used_ > 0)
            bits(0, 8 - used_);
        return out_;
    }

private:
    void useCodes(const std::vector<uint8_t>& literalBits, const std::vector<uint8_t>& distanceBits)
    {
        namespace df = sheetapp::native::deflate_format;
        literalBits_ = literalBits;
        distanceBits_ = distanceBits;
        literalCodes_.resize(literalBits.size());
        distanceCodes_.resize(distanceBits.size());
        df::canonicalCodes(literalBits.data(), static_cast<int>(literalBits.size()), literalCodes_.data());
        df::canonicalCodes(distanceBits.data(), static_cast<int>(distanceBits.size()), distanceCodes_.data());
    }

    void symbol(int s) { bits(literalCodes_.at(s), literalBits_.at(s)); }

    // n bits of v, least significant first.
    void bits(uint32_t v, int n)
    {
        for (int i = 0; i < n; ++i) {
            if (used_ == 0)
                out_.push_back('\0');
            out_.back() = static_cast<char>(out_.back() | (((v >> i) & 1) << used_));
            used_ = (used_ + 1) & 7;
        }
    }

    std::string out_;
    int used_ = 0; // bits used of the last byte
    std::vector<uint8_t> literalBits_, distanceBits_;
    std::vector<uint16_t> literalCodes_, distanceCodes_;
};

} // namespace testing_support
