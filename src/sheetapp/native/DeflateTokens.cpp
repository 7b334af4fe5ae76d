#include "DeflateTokens.h"

#include "DeflateFormat.h"
#include "InflateTable.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace sheetapp::native {

namespace df = deflate_format;
namespace it = inflate_table;

namespace {

// Bits are read least significant first, from the caller's bytes in place, into a 64-bit buffer.
// While 8 bytes remain it is topped up by one unaligned load of a word; nearer the end a byte at a
// time, and past the end with zero bytes that are only counted: memory beyond the stream's last
// byte is never read. A header or a symbol may take such zero bits before the caller checks that
// what was consumed lies within the stream (overran()).
class BitBuffer {
public:
    explicit BitBuffer(std::string_view stream)
        : begin_(reinterpret_cast<const unsigned char*>(stream.data())), next_(begin_), end_(begin_ + stream.size())
    {
    }

    size_t bytesLeft() const { return static_cast<size_t>(end_ - next_); }

    // Afterwards at least 56 bits are held: a length and a distance with their extra bits.
    void refill()
    {
        if (bytesLeft() >= 8)
            refillFromWord();
        else
            refillByBytes();
    }
    // Only while 8 bytes remain. The bytes that do not fit whole stay in the buffer above its
    // count, where the next load puts the same bits again.
    void refillFromWord()
    {
        uint64_t word;
        std::memcpy(&word, next_, sizeof word);
        if constexpr (std::endian::native == std::endian::big)
            word = __builtin_bswap64(word);
        bits_ |= word << count_;
        next_ += (63 - count_) >> 3;
        count_ |= 56;
    }
    void refillByBytes()
    {
        for (; count_ < 56; count_ += 8) {
            if (next_ < end_)
                bits_ |= uint64_t{*next_++} << count_;
            else
                ++pastEnd_;
        }
    }

    uint64_t bits() const { return bits_; }
    unsigned count() const { return count_; }
    void consume(unsigned n)
    {
        bits_ >>= n;
        count_ -= n;
    }
    // n <= 16 bits.
    uint32_t take(unsigned n)
    {
        if (count_ < n)
            refill();
        const uint32_t v = static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
        consume(n);
        return v;
    }

    // Whether bits past the stream's end were consumed: the zero bytes counted past it are the
    // buffer's highest, so some were taken when fewer bits are left than they brought.
    bool overran() const { return count_ < pastEnd_ * 8; }
    // The position of the next bit in the stream (the counted zero bytes are part of the
    // buffer's count); only while !overran().
    uint64_t bitPosition() const { return (uint64_t(next_ - begin_) + pastEnd_) * 8 - count_; }
    const unsigned char* data() const { return begin_; }
    uint64_t size() const { return static_cast<uint64_t>(end_ - begin_); }
    // Goes on reading at this byte, which lies within the stream or at its end.
    void restartAt(uint64_t byte)
    {
        next_ = begin_ + byte;
        bits_ = 0;
        count_ = 0;
        pastEnd_ = 0;
    }

private:
    const unsigned char* begin_;
    const unsigned char* next_;
    const unsigned char* end_;
    uint64_t bits_ = 0;   // above count_: zero or the bits of the bytes at next_
    unsigned count_ = 0;  // 0-63
    uint64_t pastEnd_ = 0;
};

using LiteralLengthTable = it::Table<10, 288>;
using DistanceTable = it::Table<8, 30>;
using CodeLengthTable = it::Table<df::kMaxCodeLengthBits, df::kCodeLengthSymbols, df::kMaxCodeLengthBits>;

struct FixedCodes {
    LiteralLengthTable literals;
    DistanceTable distances;
    FixedCodes()
    {
        uint8_t lengths[288];
        for (int s = 0; s < 288; ++s)
            lengths[s] = df::fixedLiteralLengthBits(s);
        literals.build(lengths, 288, it::kLiteralLengthMeanings.data());
        for (int s = 0; s < df::kDistanceCodes; ++s)
            lengths[s] = df::kFixedDistanceBits;
        distances.build(lengths, df::kDistanceCodes, it::kDistanceMeanings.data());
    }
};

bool readDynamicCodes(BitBuffer& in, LiteralLengthTable& literals, DistanceTable& distances)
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
    CodeLengthTable codeLengths;
    if (!codeLengths.build(codeLengthBits, df::kCodeLengthSymbols, it::kCodeLengthMeanings.data()))
        return false;
    uint8_t lengths[df::kLiteralLengthSymbols + df::kDistanceCodes] = {};
    const int total = literalCount + distanceCount;
    for (int i = 0; i < total;) {
        if (in.count() < df::kMaxCodeLengthBits + 7)
            in.refill();
        const uint32_t e = codeLengths.lookup(in.bits());
        in.consume(it::takenBits(e));
        if (!(e & it::kBase) || in.overran())
            return false;
        const uint32_t sym = e >> 16;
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
        if (i + repeat > total || in.overran())
            return false;
        std::memset(lengths + i, value, static_cast<size_t>(repeat));
        i += repeat;
    }
    if (lengths[df::kEndOfBlock] == 0)
        return false;
    return literals.build(lengths, literalCount, it::kLiteralLengthMeanings.data())
        && distances.build(lengths + literalCount, distanceCount, it::kDistanceMeanings.data());
}

// Copies length bytes from distance bytes back to dst exactly, as inflating does: where the two
// overlap, bytes just copied are copied again.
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

// The same in wide steps, writing up to 15 bytes past the copy's end: only where the output has
// room for them. The steps never reach bytes not yet copied.
inline void copyBackWide(char* dst, uint32_t distance, uint32_t length)
{
    const char* src = dst - distance;
    char* const end = dst + length;
    if (distance >= 16) {
        do {
            std::memcpy(dst, src, 16);
            dst += 16;
            src += 16;
        } while (dst < end);
    } else if (distance >= 8) {
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
    } else if (distance == 1) {
        const uint64_t run = uint64_t{0x0101010101010101} * static_cast<unsigned char>(*src);
        do {
            std::memcpy(dst, &run, 8);
            dst += 8;
        } while (dst < end);
    } else {
        do
            *dst++ = *src++;
        while (dst < end);
    }
}

// Reads a whole stream into a parse and, with out, its bytes.
class ParseReader {
public:
    ParseReader(std::string_view stream, uint64_t expectedSize, DeflateParse& parse, char* out)
        : in_(stream), expected_(expectedSize), parse_(parse), out_(out)
    {
    }

    bool read()
    {
        static const FixedCodes fixed;
        thread_local LiteralLengthTable dynamicLiterals;
        thread_local DistanceTable dynamicDistances;
        // Room for about one token per two bytes of stream, what sheets take (more is made when
        // that runs out).
        parse_.tokens.clear();
        parse_.tokens.reserve(in_.size() / 2 + 16);
        parse_.storedBytes = 0;
        bool read = true;
        for (bool last = false; read && !last;) {
            last = in_.take(1) != 0;
            const uint32_t type = in_.take(2);
            if (in_.overran())
                read = false;
            else if (type == 0)
                read = storedBlock();
            else if (type == 1)
                read = huffmanBlock(fixed.literals, fixed.distances);
            else if (type == 2)
                read = readDynamicCodes(in_, dynamicLiterals, dynamicDistances)
                    && huffmanBlock(dynamicLiterals, dynamicDistances);
            else
                read = false;
        }
        if (read)
            endLiterals();
        flushTokens();
        // A stream mostly stored has few tokens: the room made for a compressed one is given back.
        if (parse_.tokens.capacity() / 4 > parse_.tokens.size() + 1024)
            parse_.tokens.shrink_to_fit();
        parse_.size = produced_;
        return read && !in_.overran() && produced_ == expected_;
    }

private:
    enum class Step { kGoOn, kEndOfBlock, kRefused, kNearAnEnd };

    // Far from the stream's end and the output's, a step needs no check but the distance's: two
    // refills from words, and at most three literals or a copy of 258 bytes whose wide steps
    // write 15 more.
    static constexpr size_t kFarFromStreamEnd = 16;
    static constexpr uint64_t kFarFromOutputEnd = df::kMaxMatch + 32;

    bool storedBlock()
    {
        const uint64_t at = (in_.bitPosition() + 7) >> 3;
        const uint64_t size = in_.size();
        if (at + 4 > size)
            return false;
        const unsigned char* header = in_.data() + at;
        const uint32_t length = header[0] | header[1] << 8;
        const uint32_t complement = header[2] | header[3] << 8;
        if (length != (~complement & 0xffff) || at + 4 + length > size || length > expected_ - produced_)
            return false;
        if (out_ && length > 0)
            std::memcpy(out_ + produced_, header + 4, length);
        produced_ += length;
        parse_.storedBytes += length;
        in_.restartAt(at + 4 + length);
        return true;
    }

    bool huffmanBlock(const LiteralLengthTable& literals, const DistanceTable& distances)
    {
        return out_ ? huffmanBlock<true>(literals, distances) : huffmanBlock<false>(literals, distances);
    }

    template <bool kWrite>
    bool huffmanBlock(const LiteralLengthTable& literals, const DistanceTable& distances)
    {
        for (;;) {
            Step step = fastSteps<kWrite>(literals, distances);
            if (step == Step::kNearAnEnd)
                step = carefulStep<kWrite>(literals, distances);
            if (step != Step::kGoOn)
                return step == Step::kEndOfBlock;
        }
    }

    template <bool kWrite>
    Step fastSteps(const LiteralLengthTable& literals, const DistanceTable& distances);
    template <bool kWrite>
    Step carefulStep(const LiteralLengthTable& literals, const DistanceTable& distances);

    // Literal bytes are not counted one by one: the bytes produced since the last token (covered)
    // are literals, added as one token when a copy comes or the stream ends.
    void endLiterals()
    {
        for (uint64_t n = produced_ - covered_; n > 0;) {
            const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
            addToken({run, 0});
            n -= run;
        }
        covered_ = produced_;
    }
    // Tokens are written through a pointer the compiler keeps in a register, into a small
    // buffer that is appended to the parse's whenever it fills: no store into the vector's own
    // bookkeeping per token, and no zeroing of room made ahead.
    void addToken(DeflateToken t)
    {
        if (token_ == std::end(tokenBuffer_))
            flushTokens();
        *token_++ = t;
    }
    void flushTokens()
    {
        parse_.tokens.insert(parse_.tokens.end(), tokenBuffer_, token_);
        token_ = tokenBuffer_;
    }

    BitBuffer in_;
    const uint64_t expected_;
    DeflateParse& parse_;
    char* const out_;
    uint64_t produced_ = 0;
    uint64_t covered_ = 0; // bytes the tokens describe
    DeflateToken tokenBuffer_[256];
    DeflateToken* token_ = tokenBuffer_;
};

// Symbols until the end of the block or until the stream or the output comes near its end. The
// state is held in locals, which the stores through out cannot change: the compiler keeps them
// in registers.
template <bool kWrite>
ParseReader::Step ParseReader::fastSteps(const LiteralLengthTable& literals, const DistanceTable& distances)
{
    // A literal run stays under 2^31 bytes within these steps, so it fits a token: what runs
    // longer (only in outputs beyond 2 GiB) goes on in careful steps.
    const uint64_t fastEnd = std::min(expected_ - std::min(expected_, kFarFromOutputEnd), covered_ + (uint64_t{1} << 31));
    if (in_.bytesLeft() < kFarFromStreamEnd || produced_ >= fastEnd)
        return Step::kNearAnEnd;
    BitBuffer in = in_;
    uint64_t produced = produced_;
    uint64_t covered = covered_;
    DeflateToken* token = token_;
    char* const out = out_;
    const DeflateToken* const tokenRoomEnd = std::end(tokenBuffer_) - 1; // two tokens below it
    const auto literal = [&](uint32_t entry) {
        if constexpr (kWrite)
            out[produced] = static_cast<char>(entry >> 16);
        ++produced;
        in.consume(it::takenBits(entry));
    };
    Step step = Step::kNearAnEnd;
    do {
        in.refillFromWord();
        uint32_t e = literals.lookup(in.bits());
        if (e & it::kLiteral) {
            // Up to three literals from one refill (15 bits each at most).
            literal(e);
            e = literals.lookup(in.bits());
            if (e & it::kLiteral) {
                literal(e);
                e = literals.lookup(in.bits());
                if (e & it::kLiteral) {
                    literal(e);
                    continue;
                }
            }
            in.refillFromWord();
        }
        if (e & it::kBase) [[likely]] {
            const uint32_t length = it::valueOf(e, in.bits());
            in.consume(it::takenBits(e));
            const uint32_t d = distances.lookup(in.bits());
            const uint32_t distance = it::valueOf(d, in.bits());
            in.consume(it::takenBits(d));
            if (!(d & it::kBase) || distance > produced) [[unlikely]] {
                step = Step::kRefused;
                break;
            }
            if constexpr (kWrite)
                copyBackWide(out + produced, distance, length);
            if (token >= tokenRoomEnd) [[unlikely]] {
                token_ = token;
                flushTokens();
                token = token_;
            }
            if (produced > covered)
                *token++ = {static_cast<uint32_t>(produced - covered), 0};
            *token++ = {length, distance};
            produced += length;
            covered = produced;
            continue;
        }
        in.consume(it::takenBits(e));
        step = e & it::kEnd ? Step::kEndOfBlock : Step::kRefused;
        break;
    } while (in.bytesLeft() >= kFarFromStreamEnd && produced < fastEnd);
    in_ = in;
    produced_ = produced;
    covered_ = covered;
    token_ = token;
    return step;
}

// One symbol, each bound checked, near the stream's end (past which the buffer holds counted
// zero bits) or the output's.
template <bool kWrite>
ParseReader::Step ParseReader::carefulStep(const LiteralLengthTable& literals, const DistanceTable& distances)
{
    in_.refill();
    const uint64_t bits = in_.bits();
    const uint32_t e = literals.lookup(bits);
    in_.consume(it::takenBits(e));
    if (in_.overran())
        return Step::kRefused;
    if (e & it::kLiteral) {
        if (produced_ >= expected_)
            return Step::kRefused;
        if constexpr (kWrite)
            out_[produced_] = static_cast<char>(e >> 16);
        ++produced_;
        return Step::kGoOn;
    }
    if (!(e & it::kBase))
        return e & it::kEnd ? Step::kEndOfBlock : Step::kRefused;
    const uint32_t length = it::valueOf(e, bits);
    const uint32_t d = distances.lookup(in_.bits());
    const uint32_t distance = it::valueOf(d, in_.bits());
    in_.consume(it::takenBits(d));
    if (in_.overran() || !(d & it::kBase) || distance > produced_ || length > expected_ - produced_)
        return Step::kRefused;
    if constexpr (kWrite)
        copyBack(out_ + produced_, distance, length);
    endLiterals();
    addToken({length, distance});
    produced_ += length;
    covered_ = produced_;
    return Step::kGoOn;
}

} // namespace

bool ReadDeflateParse(std::string_view stream, uint64_t expectedSize, DeflateParse& parse, std::string* bytes)
{
    char* out = nullptr;
    if (bytes) {
        bytes->resize(expectedSize);
        out = bytes->data();
    }
    return ParseReader(stream, expectedSize, parse, out).read();
}

} // namespace sheetapp::native
