#include "DeflateTokens.h"

#include "DeflateFormat.h"

#include <cstring>

namespace sheetapp::native {

namespace df = deflate_format;

namespace {

// Bits are read least significant first, from the caller's bytes in place. A header or a symbol
// may take bits past the stream's end before the caller checks that what was consumed lies within
// it: past the end a peek reads zero bits, never the memory beyond, however far on it is.
class BitReader {
public:
    explicit BitReader(std::string_view stream) : data_(stream.data()), size_(stream.size()), limit_(uint64_t{stream.size()} * 8) {}

    uint64_t peek() const
    {
        const uint64_t at = pos_ >> 3;
        uint64_t v = 0;
        if (at + sizeof v <= size_)
            std::memcpy(&v, data_ + at, sizeof v);
        else if (at < size_)
            std::memcpy(&v, data_ + at, size_ - at);
        return v >> (pos_ & 7); // at least 57 bits
    }
    uint32_t take(int n)
    {
        const uint32_t v = static_cast<uint32_t>(peek() & ((uint64_t{1} << n) - 1));
        pos_ += static_cast<uint64_t>(n);
        return v;
    }
    void skip(int n) { pos_ += static_cast<uint64_t>(n); }
    void alignToByte() { pos_ = (pos_ + 7) & ~uint64_t{7}; }
    uint64_t bytePosition() const { return pos_ >> 3; }
    void skipBytes(uint64_t n) { pos_ += n * 8; }
    const char* bytesHere() const { return data_ + (pos_ >> 3); }
    bool overran() const { return pos_ > limit_; }

private:
    const char* data_;
    uint64_t size_;
    uint64_t limit_;
    uint64_t pos_ = 0;
};

// A canonical Huffman code for reading: codes up to kFastBits long are looked up in one step,
// longer ones (rare by construction) are walked a bit at a time.
class HuffmanDecoder {
public:
    static constexpr int kFastBits = 10;

    // False when the lengths over-subscribe the code. An incomplete code is accepted; reading a
    // code it lacks fails.
    bool build(const uint8_t* lengths, int symbols)
    {
        uint16_t offsets[df::kMaxCodeBits + 2] = {};
        std::memset(count_, 0, sizeof count_);
        for (int s = 0; s < symbols; ++s)
            ++count_[lengths[s]];
        count_[0] = 0;
        int left = 1;
        for (int len = 1; len <= df::kMaxCodeBits; ++len) {
            left = (left << 1) - count_[len];
            if (left < 0)
                return false;
        }
        for (int len = 1; len <= df::kMaxCodeBits; ++len)
            offsets[len + 1] = static_cast<uint16_t>(offsets[len] + count_[len]);
        std::memset(fast_, 0, sizeof fast_);
        uint16_t codes[288];
        df::canonicalCodes(lengths, symbols, codes);
        for (int s = 0; s < symbols; ++s) {
            const int len = lengths[s];
            if (len == 0)
                continue;
            symbols_[offsets[len]++] = static_cast<uint16_t>(s);
            if (len > kFastBits)
                continue;
            for (uint32_t i = codes[s]; i < (1u << kFastBits); i += 1u << len)
                fast_[i] = static_cast<uint16_t>(s << 4 | len);
        }
        return true;
    }

    // The next symbol, or -1 for a code the table lacks.
    int read(BitReader& in) const
    {
        const uint64_t v = in.peek();
        const uint16_t e = fast_[v & ((1u << kFastBits) - 1)];
        if (e != 0) {
            in.skip(e & 15);
            return e >> 4;
        }
        // Canonical order: the codes of each length are consecutive numbers, read most
        // significant bit first.
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= df::kMaxCodeBits; ++len) {
            code |= static_cast<int>((v >> (len - 1)) & 1);
            const int n = count_[len];
            if (code - first < n) {
                in.skip(len);
                return symbols_[index + code - first];
            }
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        return -1;
    }

private:
    uint16_t fast_[1u << kFastBits];
    uint16_t count_[df::kMaxCodeBits + 1];
    uint16_t symbols_[288];
};

struct FixedCodes {
    HuffmanDecoder literals, distances;
    FixedCodes()
    {
        uint8_t lengths[288];
        for (int s = 0; s < 288; ++s)
            lengths[s] = df::fixedLiteralLengthBits(s);
        literals.build(lengths, 288);
        for (int s = 0; s < 30; ++s)
            lengths[s] = df::kFixedDistanceBits;
        distances.build(lengths, 30);
    }
};

bool readDynamicCodes(BitReader& in, HuffmanDecoder& literals, HuffmanDecoder& distances)
{
    const int literalCount = static_cast<int>(in.take(5)) + 257;
    const int distanceCount = static_cast<int>(in.take(5)) + 1;
    const int codeLengthCount = static_cast<int>(in.take(4)) + 4;
    if (literalCount > df::kLiteralLengthSymbols || distanceCount > df::kDistanceCodes)
        return false;
    uint8_t codeLengthBits[df::kCodeLengthSymbols] = {};
    for (int i = 0; i < codeLengthCount; ++i)
        codeLengthBits[df::kCodeLengthOrder[i]] = static_cast<uint8_t>(in.take(3));
    if (in.overran())
        return false;
    HuffmanDecoder codeLengths;
    if (!codeLengths.build(codeLengthBits, df::kCodeLengthSymbols))
        return false;
    uint8_t lengths[df::kLiteralLengthSymbols + df::kDistanceCodes] = {};
    const int total = literalCount + distanceCount;
    for (int i = 0; i < total;) {
        const int sym = codeLengths.read(in);
        if (sym < 0 || in.overran())
            return false;
        if (sym < 16) {
            lengths[i++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint8_t value = 0;
        int repeat;
        if (sym == 16) {
            if (i == 0)
                return false;
            value = lengths[i - 1];
            repeat = 3 + static_cast<int>(in.take(2));
        } else if (sym == 17) {
            repeat = 3 + static_cast<int>(in.take(3));
        } else {
            repeat = 11 + static_cast<int>(in.take(7));
        }
        if (i + repeat > total)
            return false;
        std::memset(lengths + i, value, static_cast<size_t>(repeat));
        i += repeat;
    }
    if (lengths[df::kEndOfBlock] == 0)
        return false;
    return literals.build(lengths, literalCount) && distances.build(lengths + literalCount, distanceCount);
}

// Copies length bytes from distance bytes back to dst, as inflating does: where the two overlap,
// bytes just copied are copied again. Eight bytes at a time while no eight overlap.
inline void copyBack(char* dst, uint32_t distance, uint32_t length)
{
    const char* src = dst - distance;
    uint32_t i = 0;
    if (distance >= 8)
        for (; i + 8 <= length; i += 8)
            std::memcpy(dst + i, src + i, 8);
    for (; i < length; ++i)
        dst[i] = src[i];
}

} // namespace

bool ReadDeflateParse(std::string_view stream, uint64_t expectedSize, DeflateParse& parse, std::string* bytes)
{
    char* out = nullptr;
    if (bytes) {
        bytes->resize(expectedSize);
        out = bytes->data();
    }
    BitReader in(stream);
    static const FixedCodes fixed;
    thread_local HuffmanDecoder dynamicLiterals, dynamicDistances;
    auto& tokens = parse.tokens;
    tokens.clear();
    uint64_t produced = 0;
    parse.storedBytes = 0;
    auto literals = [&](uint32_t n) {
        if (!tokens.empty() && tokens.back().distance == 0 && tokens.back().length <= UINT32_MAX - n)
            tokens.back().length += n;
        else
            tokens.push_back({n, 0});
        produced += n;
    };
    for (bool last = false; !last;) {
        if (in.overran())
            return false;
        last = in.take(1) != 0;
        const uint32_t type = in.take(2);
        if (type == 0) {
            in.alignToByte();
            const uint32_t length = in.take(16);
            const uint32_t complement = in.take(16);
            if (in.overran() || length != (~complement & 0xffff) || in.bytePosition() + length > stream.size()
                || produced + length > expectedSize)
                return false;
            if (out && length > 0)
                std::memcpy(out + produced, in.bytesHere(), length);
            in.skipBytes(length);
            if (length > 0)
                literals(length);
            parse.storedBytes += length;
            continue;
        }
        const HuffmanDecoder* lit = &fixed.literals;
        const HuffmanDecoder* dist = &fixed.distances;
        if (type == 2) {
            if (!readDynamicCodes(in, dynamicLiterals, dynamicDistances))
                return false;
            lit = &dynamicLiterals;
            dist = &dynamicDistances;
        } else if (type != 1) {
            return false;
        }
        // Literals are counted in a run and added as one token when something else comes.
        uint32_t run = 0;
        for (;;) {
            const int sym = lit->read(in);
            if (in.overran())
                return false;
            if (sym < df::kEndOfBlock) {
                if (sym < 0 || produced + run >= expectedSize)
                    return false;
                if (out)
                    out[produced + run] = static_cast<char>(sym);
                ++run;
                continue;
            }
            if (run > 0) {
                literals(run);
                run = 0;
            }
            if (sym == df::kEndOfBlock)
                break;
            const int lengthCode = sym - 257;
            if (lengthCode >= df::kLengthCodes)
                return false;
            const uint32_t length = df::kLengthBase[lengthCode] + in.take(df::kLengthExtra[lengthCode]);
            const int distanceCode = dist->read(in);
            if (distanceCode < 0 || distanceCode >= df::kDistanceCodes)
                return false;
            const uint32_t distance = df::kDistanceBase[distanceCode] + in.take(df::kDistanceExtra[distanceCode]);
            if (distance > produced || produced + length > expectedSize || in.overran())
                return false;
            if (out)
                copyBack(out + produced, distance, length);
            tokens.push_back({length, distance});
            produced += length;
        }
        if (produced > expectedSize)
            return false;
    }
    parse.size = produced;
    return !in.overran() && produced == expectedSize;
}

} // namespace sheetapp::native
